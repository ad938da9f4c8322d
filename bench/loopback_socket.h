// A plain UDP socket on 127.0.0.1 for the benchmarks' controllers: no thread
// of its own, so a controller's timing is its caller's alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// Where a datagram came from, to answer it there.
struct TUDPPeer {
    std::uint32_t Address = 0; // network byte order
    std::uint16_t Port = 0;    // network byte order
};

class TLoopbackSocket {
public:
    // Binds 127.0.0.1 at a port the system picks; throws std::runtime_error.
    TLoopbackSocket();
    ~TLoopbackSocket();
    TLoopbackSocket(const TLoopbackSocket&) = delete;
    TLoopbackSocket& operator=(const TLoopbackSocket&) = delete;
    TLoopbackSocket(TLoopbackSocket&& other) noexcept;
    TLoopbackSocket& operator=(TLoopbackSocket&&) = delete;

    int Handle() const { return FHandle; }

    // A failed send is not reported: it shows as a push without a request.
    void SendTo(const std::vector<std::uint8_t>& bytes, int port) const;
    void SendTo(const std::vector<std::uint8_t>& bytes, const TUDPPeer& peer) const;
    // The next waiting datagram into buffer, without waiting; false when none waits.
    bool Receive(std::vector<std::uint8_t>& buffer, std::size_t& size, TUDPPeer& sender) const;

private:
    int FHandle = -1;
};

struct pollfd;

// Waits until one of the sockets (their poll entries) has a datagram, at most
// for the time given, and marks which. False when none has one by then.
bool WaitReadable(pollfd* sockets, std::size_t count, std::chrono::steady_clock::duration wait);
bool WaitReadable(const TLoopbackSocket& socket, std::chrono::steady_clock::duration wait);
