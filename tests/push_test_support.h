// What the push service's tests and the window's tests share: a fake adapter
// table of loopback adapters, controllers on 127.0.0.1, and the frames they
// exchange with the server.
#pragma once

#include "comm/frame_codec.h"
#include "net/adapter_table.h"
#include "udp_test_peer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

inline constexpr std::int32_t ServerNAD = 3;

// Loopback adapters only, so rebinding never leaves 127.0.0.0/8.
inline const TAdapterTableEntry Loopback{"lo", "Loopback", "127.0.0.1", "255.0.0.0"};
inline const TAdapterTableEntry SecondLoopback{"lo:2", "Second loopback", "127.0.0.2", "255.0.0.0"};

// Installs a table and host address for the life of the object.
class TFakeAdapters {
public:
    explicit TFakeAdapters(std::vector<TAdapterTableEntry> entries = {Loopback, SecondLoopback},
                           std::string hostAddress = "127.0.0.1") {
        Set(std::move(entries), std::move(hostAddress));
        InstallAdapterTableSource(
            TAdapterTableSource{[this](std::vector<TAdapterTableEntry>& table) {
                                    std::lock_guard lock(FLock);
                                    table = FEntries;
                                    return true;
                                },
                                [this] {
                                    std::lock_guard lock(FLock);
                                    return FHostAddress;
                                }});
    }
    ~TFakeAdapters() { RestoreSystemAdapterTableSource(); }
    TFakeAdapters(const TFakeAdapters&) = delete;
    TFakeAdapters& operator=(const TFakeAdapters&) = delete;

    void Set(std::vector<TAdapterTableEntry> entries, std::string hostAddress = "127.0.0.1") {
        std::lock_guard lock(FLock);
        FEntries = std::move(entries);
        FHostAddress = std::move(hostAddress);
    }

private:
    std::mutex FLock;
    std::vector<TAdapterTableEntry> FEntries;
    std::string FHostAddress;
};

inline TBytes Frame(std::int32_t source, std::int32_t destination, std::uint8_t command,
                    std::uint8_t ackCode, TBytes payload = {}) {
    TBytes buffer(MaxFrameSize, 0);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    auto length = static_cast<std::uint16_t>(payload.size());
    if (!BuildFrame(source, destination, command, ackCode, 0, buffer.data(), length))
        throw std::logic_error("cannot build the test frame");
    buffer.resize(length);
    return buffer;
}

// A push as a controller sends it.
inline TBytes PushFrame(std::int32_t nad) {
    return Frame(nad, 0, 1, 1);
}

// The one request the server answers a push from nad with: value 1 (01 00)
// at address 1047 (17 04), two bytes, from NAD 3 to the controller.
inline TBytes ExpectedRequest(std::int32_t nad) {
    return Frame(ServerNAD, nad, WriteDataCommand, 0, {0x17, 0x04, 0x02, 0x00, 0x01, 0x00});
}

// A controller on 127.0.0.1: pushes to the server and answers each request
// with its acknowledge code, or stays silent.
class TController {
public:
    explicit TController(std::int32_t nad, std::optional<std::uint8_t> reply = 1)
        : FNAD(nad), FReply(reply),
          FPeer([this](TUDPTestPeer& peer, const TDatagram& datagram) { Answer(peer, datagram); }) {
    }

    int Port() const { return FPeer.Port(); }
    std::int32_t NAD() const { return FNAD; }

    void Push(int serverPort, const std::string& serverIP = "127.0.0.1") {
        FPeer.Send(serverPort, PushFrame(FNAD), serverIP);
    }
    bool WaitForRequests(std::size_t count) { return FPeer.WaitFor(count); }
    std::vector<TDatagram> Requests() { return FPeer.Received(); }

    // Runs on the controller's own thread when a request arrives, before its reply.
    void OnRequest(std::function<void(const TDatagram&)> action) {
        std::lock_guard lock(FActionLock);
        FOnRequest = std::move(action);
    }

private:
    void Answer(TUDPTestPeer& peer, const TDatagram& datagram) {
        std::function<void(const TDatagram&)> action;
        {
            std::lock_guard lock(FActionLock);
            action = FOnRequest;
        }
        if (action)
            action(datagram);
        if (FReply)
            peer.Send(datagram.PeerPort, Frame(FNAD, ServerNAD, WriteDataCommand, *FReply));
    }

    const std::int32_t FNAD;
    const std::optional<std::uint8_t> FReply;
    std::mutex FActionLock;
    std::function<void(const TDatagram&)> FOnRequest;
    // Last: its listener ends before the fields it uses go.
    TUDPTestPeer FPeer;
};

// Holds a UDP port on 127.0.0.1 so the server cannot bind it.
class TPortHolder {
public:
    explicit TPortHolder(int port = 0)
        : FServer(port, false, [](const std::uint8_t*, std::size_t, const std::string&, int) {}) {
        FServer.AddBinding() = TSocketHandle{"127.0.0.1", port};
        FPort = FServer.Binding().Port;
    }
    int Port() const { return FPort; }

private:
    TUDPServer FServer;
    int FPort = 0;
};
