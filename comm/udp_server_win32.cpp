// The UDP endpoint's sockets on Windows: WinSock 2, one socket per binding, a
// loopback socket to wake the listener, and a WSAPoll loop over both.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // WSAPoll, inet_pton and inet_ntop
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "comm/udp_socket_set.h"

#include <array>
#include <limits>

namespace {

// Room for a burst of thousands of pushes while the listener is busy in a
// handler: the kernel charges each queued datagram about a kilobyte of
// bookkeeping, however small it is, and ten thousand full-size frames need
// about 16 MiB.
constexpr int WantedReceiveBuffer = 16 * 1024 * 1024;

std::string ErrorText(const char* what) {
    const int error = WSAGetLastError();
    return std::string(what) + ": WinSock error " + std::to_string(error);
}

SOCKET AsSocket(std::intptr_t id) {
    return static_cast<SOCKET>(id);
}

sockaddr_in MakeAddress(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A port outside 0..65535 is not rejected: its low 16 bits are bound.
    address.sin_port = htons(static_cast<u_short>(port));
    if (ip.empty())
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        throw EUDPError("not an IPv4 address: \"" + ip + "\"");
    return address;
}

void SetOption(SOCKET socket, int level, int name, int value) {
    if (setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
        throw EUDPError(ErrorText("setsockopt"));
}

int BoundPort(SOCKET socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw EUDPError(ErrorText("getsockname"));
    return ntohs(address.sin_port);
}

// Non-blocking, so the listener can empty the queue after one wake-up.
// SO_EXCLUSIVEADDRUSE: a port that another socket holds must fail the bind.
SOCKET OpenSocket(const std::string& ip, int port, bool broadcast) {
    const sockaddr_in address = MakeAddress(ip, port);
    const SOCKET result = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (result == INVALID_SOCKET)
        throw EUDPError(ErrorText("socket"));
    try {
        SetOption(result, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
        if (broadcast)
            SetOption(result, SOL_SOCKET, SO_BROADCAST, 1);
        SetOption(result, SOL_SOCKET, SO_RCVBUF, WantedReceiveBuffer);
        u_long nonBlocking = 1;
        if (ioctlsocket(result, FIONBIO, &nonBlocking) != 0)
            throw EUDPError(ErrorText("ioctlsocket"));
        if (bind(result, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw EUDPError(ErrorText("bind"));
    } catch (...) {
        closesocket(result);
        throw;
    }
    return result;
}

// Delivers every datagram queued on the socket, so one wake-up empties the queue.
void DrainSocket(SOCKET socket, const TUDPServer::TReadEvent& onRead,
                 const std::atomic<bool>& stopping) {
    std::array<std::uint8_t, TUDPServer::MaxDatagramSize> buffer;
    while (!stopping) {
        sockaddr_in sender{};
        int senderSize = sizeof sender;
        const int length = recvfrom(socket, reinterpret_cast<char*>(buffer.data()),
                                    static_cast<int>(buffer.size()), 0,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (length == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // WSAEMSGSIZE: a datagram longer than the buffer, dropped rather
            // than delivered cut short. WSAECONNRESET: an earlier send met a
            // closed port; it says nothing about this socket's queue.
            if (error == WSAEMSGSIZE || error == WSAECONNRESET)
                continue;
            return; // WSAEWOULDBLOCK: the queue is empty
        }
        char senderIP[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, senderIP, sizeof senderIP);
        try {
            onRead(buffer.data(), static_cast<std::size_t>(length), senderIP,
                   ntohs(sender.sin_port));
        } catch (...) {
            // The handler's failure ends that datagram only.
        }
    }
}

} // namespace

TUDPSocketSet::TUDPSocketSet() {
    WSADATA data;
    FStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TUDPSocketSet::~TUDPSocketSet() {
    Close();
    if (FStarted)
        WSACleanup();
}

std::vector<TSocketHandle> TUDPSocketSet::Open(const std::vector<TSocketHandle>& bindings,
                                               bool broadcast) {
    if (!FStarted)
        throw EUDPError("WinSock 2.2 is not available");
    std::vector<TSocketHandle> bound;
    try {
        for (const TSocketHandle& binding : bindings) {
            FSockets.push_back(
                static_cast<TSocketId>(OpenSocket(binding.IP, binding.Port, broadcast)));
            bound.push_back(TSocketHandle{binding.IP, BoundPort(AsSocket(FSockets.back()))});
        }
        FWakeUp = static_cast<TSocketId>(OpenSocket("127.0.0.1", 0, false));
    } catch (...) {
        Close();
        throw;
    }
    FStopping = false;
    return bound;
}

void TUDPSocketSet::Close() {
    for (const TSocketId id : FSockets)
        closesocket(AsSocket(id));
    FSockets.clear();
    if (FWakeUp != NoSocket)
        closesocket(AsSocket(FWakeUp));
    FWakeUp = NoSocket;
}

void TUDPSocketSet::Listen(const TUDPServer::TReadEvent& onRead) {
    std::vector<WSAPOLLFD> polled;
    for (const TSocketId id : FSockets)
        polled.push_back(WSAPOLLFD{AsSocket(id), POLLRDNORM, 0});
    polled.push_back(WSAPOLLFD{AsSocket(FWakeUp), POLLRDNORM, 0});

    while (!FStopping) {
        if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), -1) == SOCKET_ERROR)
            return;
        for (std::size_t i = 0; i + 1 < polled.size() && !FStopping; ++i) {
            if (polled[i].revents != 0)
                DrainSocket(polled[i].fd, onRead, FStopping);
        }
    }
}

void TUDPSocketSet::RequestStop() {
    FStopping = true;
    // One byte to the wake-up socket's own loopback address makes WSAPoll return.
    sockaddr_in self{};
    int size = sizeof self;
    const SOCKET wakeUp = AsSocket(FWakeUp);
    if (getsockname(wakeUp, reinterpret_cast<sockaddr*>(&self), &size) == 0) {
        const char byte = 0;
        sendto(wakeUp, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), size);
    }
}

void TUDPSocketSet::Send(const std::string& host, int port, const std::uint8_t* data,
                         std::size_t count) {
    if (FSockets.empty())
        throw EUDPError("the endpoint is not open");
    if (host.empty())
        throw EUDPError("no target address");
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw EUDPError("sendto: datagram too long");
    const sockaddr_in target = MakeAddress(host, port);
    const SOCKET socket = AsSocket(FSockets.front());
    int sent = sendto(socket, reinterpret_cast<const char*>(data), static_cast<int>(count), 0,
                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // The socket is non-blocking for the listener; a full send buffer gets a
    // bounded wait for room instead of failing at once.
    if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        WSAPOLLFD writable{socket, POLLWRNORM, 0};
        if (WSAPoll(&writable, 1, 1000) == 1)
            sent = sendto(socket, reinterpret_cast<const char*>(data), static_cast<int>(count), 0,
                          reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    if (sent == SOCKET_ERROR)
        throw EUDPError(ErrorText("sendto"));
    if (static_cast<std::size_t>(sent) != count)
        throw EUDPError("sendto: datagram sent in part");
}
