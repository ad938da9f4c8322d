// The platform-independent part of the UDP endpoint: bindings, opening and
// closing, and the one listener thread. The sockets are in TUDPSocketSet.
#include "comm/udp_server.h"

#include "comm/udp_socket_set.h"

#include <system_error>
#include <thread>
#include <utility>

struct TUDPServer::TImpl {
    int FDefaultPort = 0;
    bool FBroadcast = false;
    TReadEvent FOnRead;
    std::vector<TSocketHandle> FBindings;
    // The bindings as bound, ports read back; empty while closed.
    std::vector<TSocketHandle> FBound;
    TUDPSocketSet FSockets;
    std::thread FListener;
};

TUDPServer::TUDPServer(int defaultPort, bool broadcast, TReadEvent onRead)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->FDefaultPort = defaultPort;
    FImpl->FBroadcast = broadcast;
    FImpl->FOnRead = std::move(onRead);
}

TUDPServer::~TUDPServer() {
    SetActive(false);
}

int TUDPServer::DefaultPort() const {
    return FImpl->FDefaultPort;
}

void TUDPServer::ClearBindings() {
    FImpl->FBindings.clear();
}

TSocketHandle& TUDPServer::AddBinding() {
    return FImpl->FBindings.emplace_back(TSocketHandle{"", FImpl->FDefaultPort});
}

const std::vector<TSocketHandle>& TUDPServer::Bindings() const {
    return FImpl->FBindings;
}

TSocketHandle TUDPServer::Binding() {
    if (!Active()) {
        if (FImpl->FBindings.empty())
            AddBinding();
        // Set before the listener starts: its handler may send, which reads it.
        FImpl->FBound = FImpl->FSockets.Open(FImpl->FBindings, FImpl->FBroadcast);
        try {
            FImpl->FListener =
                std::thread([impl = FImpl.get()] { impl->FSockets.Listen(impl->FOnRead); });
        } catch (const std::system_error& error) {
            FImpl->FSockets.Close();
            FImpl->FBound.clear();
            throw EUDPError(std::string("cannot start the listener: ") + error.what());
        }
    }
    return FImpl->FBound.front();
}

std::optional<TSocketHandle> TUDPServer::CurrentBinding() const {
    if (!Active())
        return std::nullopt;
    return FImpl->FBound.front();
}

bool TUDPServer::Active() const {
    return !FImpl->FBound.empty();
}

void TUDPServer::SetActive(bool active) {
    if (active) {
        Binding();
        return;
    }
    if (!Active())
        return;
    // Stop order: flag and wake the listener, wait for it, and only then close
    // the sockets it polls.
    FImpl->FSockets.RequestStop();
    FImpl->FListener.join();
    FImpl->FSockets.Close();
    FImpl->FBound.clear();
}

void TUDPServer::SendBuffer(const std::string& host, int port, const std::uint8_t* data,
                            std::size_t count) {
    Binding();
    FImpl->FSockets.Send(host, port, data, count);
}
