// The UDP endpoint: bindings, one listener thread over all bound sockets, and
// sending from the endpoint's own socket. The operating system calls live in
// udp_server_posix.cpp / udp_server_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class EUDPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One binding: a local address and port. An empty IP means every local address.
struct TSocketHandle {
    std::string IP;
    int Port = 0;
};

class TUDPServer {
public:
    // Called on the listener thread once per datagram, in arrival order, never
    // two at a time. Anything it throws is absorbed.
    using TReadEvent = std::function<void(const std::uint8_t* data, std::size_t size,
                                          const std::string& peerIP, int peerPort)>;

    static constexpr std::size_t MaxDatagramSize = 8192;

    TUDPServer(int defaultPort, bool broadcast, TReadEvent onRead);
    ~TUDPServer();
    TUDPServer(const TUDPServer&) = delete;
    TUDPServer& operator=(const TUDPServer&) = delete;

    int DefaultPort() const;

    // Bindings may only be changed while the endpoint is closed.
    void ClearBindings();
    // A new binding on every local address at the default port. The reference
    // stays valid until the next AddBinding or ClearBindings.
    TSocketHandle& AddBinding();
    const std::vector<TSocketHandle>& Bindings() const;

    // Opens a closed endpoint (no bindings: one on every local address at the
    // default port) and returns the first binding with the port read back from
    // its socket. Throws EUDPError when a bind fails; the endpoint stays closed.
    TSocketHandle Binding();
    // The first binding of an open endpoint, without opening; nothing when closed.
    std::optional<TSocketHandle> CurrentBinding() const;

    bool Active() const;
    // false: wakes and joins the listener thread, then closes the sockets.
    // true: the same as reading Binding().
    void SetActive(bool active);

    // Sends one datagram from the first bound socket, opening the endpoint
    // first when it is closed. Throws EUDPError when it cannot be sent whole.
    void SendBuffer(const std::string& host, int port, const std::uint8_t* data, std::size_t count);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
