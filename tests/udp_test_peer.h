// A loopback peer for the tests: a real TUDPServer on 127.0.0.1 with a free
// port that records what it receives and lets the test wait for it.
#pragma once

#include "comm/udp_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct TDatagram {
    std::vector<std::uint8_t> Bytes;
    std::string PeerIP;
    int PeerPort = 0;
};

// Bounded waits: long enough for a loaded machine, short enough to fail fast.
inline constexpr std::chrono::seconds TestWaitLimit{5};

// Binds the endpoint's only binding to 127.0.0.1 with a system-chosen port.
inline int OpenOnLoopback(TUDPServer& server) {
    server.ClearBindings();
    TSocketHandle& binding = server.AddBinding();
    binding.IP = "127.0.0.1";
    binding.Port = 0;
    return server.Binding().Port;
}

class TUDPTestPeer {
public:
    // Called on the listener thread after a datagram was recorded.
    using TReply = std::function<void(TUDPTestPeer& peer, const TDatagram& datagram)>;

    explicit TUDPTestPeer(TReply reply = nullptr)
        : FReply(std::move(reply)),
          FServer(0, false,
                  [this](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                         int peerPort) { Record(data, size, peerIP, peerPort); }) {
        FPort = OpenOnLoopback(FServer);
    }

    int Port() const { return FPort; }
    TUDPServer& Server() { return FServer; }

    void Send(int port, const std::vector<std::uint8_t>& bytes,
              const std::string& host = "127.0.0.1") {
        FServer.SendBuffer(host, port, bytes.data(), bytes.size());
    }

    // True when at least count datagrams arrived within the wait limit.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(FLock);
        return FArrived.wait_for(lock, TestWaitLimit, [&] { return FReceived.size() >= count; });
    }

    // True when at least count datagrams arrived, however long they take in
    // all: the wait fails only when the next one is later than the limit. For
    // long exchanges, whose total time depends on the machine's speed.
    bool WaitForEach(std::size_t count) {
        std::unique_lock lock(FLock);
        while (FReceived.size() < count) {
            const std::size_t arrived = FReceived.size();
            if (!FArrived.wait_for(lock, TestWaitLimit, [&] { return FReceived.size() > arrived; }))
                return false;
        }
        return true;
    }

    std::vector<TDatagram> Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }

private:
    void Record(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                int peerPort) {
        TDatagram datagram{std::vector<std::uint8_t>(data, data + size), peerIP, peerPort};
        {
            std::lock_guard lock(FLock);
            FReceived.push_back(datagram);
        }
        FArrived.notify_all();
        if (FReply)
            FReply(*this, datagram);
    }

    TReply FReply;
    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<TDatagram> FReceived;
    // Last: it is closed, and its listener joined, before the fields above go.
    TUDPServer FServer;
    int FPort = 0;
};
