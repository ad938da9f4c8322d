// The operating system's side of TUDPServer: one socket per binding, the
// listener's wait over all of them and the wake-up that ends it. Implemented by
// udp_server_posix.cpp and udp_server_win32.cpp; used only by udp_server.cpp.
#pragma once

#include "comm/udp_server.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TUDPSocketSet {
public:
    TUDPSocketSet();
    ~TUDPSocketSet();
    TUDPSocketSet(const TUDPSocketSet&) = delete;
    TUDPSocketSet& operator=(const TUDPSocketSet&) = delete;

    // Binds one socket per binding and returns the bindings with the ports read
    // back from their sockets. Throws EUDPError; then nothing stays open.
    std::vector<TSocketHandle> Open(const std::vector<TSocketHandle>& bindings, bool broadcast);
    // Only after Listen has returned (or never ran).
    void Close();

    // The listener thread's body: delivers every datagram to onRead until
    // RequestStop is called.
    void Listen(const TUDPServer::TReadEvent& onRead);
    // Any thread: makes Listen return after the datagram it is delivering.
    void RequestStop();

    // From the first socket, so that replies come from the bound port.
    void Send(const std::string& host, int port, const std::uint8_t* data, std::size_t count);

private:
    // A file descriptor on Linux, a SOCKET on Windows; -1 when closed.
    using TSocketId = std::intptr_t;
    static constexpr TSocketId NoSocket = -1;

    std::vector<TSocketId> FSockets;
    TSocketId FWakeUp = NoSocket;
    std::atomic<bool> FStopping = false;
    // Windows: the socket library was started for this endpoint (unused on Linux).
    [[maybe_unused]] bool FStarted = false;
};
