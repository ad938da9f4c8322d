// The UDP endpoint's sockets on Linux: one socket per binding, an eventfd to
// wake the listener, and a poll() loop over both.
#include "comm/udp_socket_set.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

// Room for a burst of thousands of pushes while the listener is busy in a
// handler: the kernel charges each queued datagram about a kilobyte of
// bookkeeping, however small it is, and ten thousand full-size frames need
// about 16 MiB.
constexpr int WantedReceiveBuffer = 16 * 1024 * 1024;

// Reads errno before anything else can change it.
std::string ErrorText(const char* what) {
    const int error = errno;
    return std::string(what) + ": " + std::strerror(error);
}

sockaddr_in MakeAddress(const std::string& ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A port outside 0..65535 is not rejected: its low 16 bits are bound.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (ip.empty())
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        throw EUDPError("not an IPv4 address: \"" + ip + "\"");
    return address;
}

void SetOption(int fd, int level, int name, int value) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw EUDPError(ErrorText("setsockopt"));
}

void EnlargeReceiveBuffer(int fd) {
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, WantedReceiveBuffer);
    int granted = 0;
    socklen_t size = sizeof granted;
    // Linux reports twice the size it granted (it counts its bookkeeping), so
    // less than twice the wish means the system limit capped it. Only root may
    // go past that limit; for anyone else the capped size has to do.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 &&
        granted < 2 * WantedReceiveBuffer) {
        int value = WantedReceiveBuffer;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value);
    }
}

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw EUDPError(ErrorText("getsockname"));
    return ntohs(address.sin_port);
}

// No SO_REUSEADDR: a port that another socket holds must fail the bind.
int OpenSocket(const TSocketHandle& binding, bool broadcast) {
    const sockaddr_in address = MakeAddress(binding.IP, binding.Port);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw EUDPError(ErrorText("socket"));
    try {
        if (broadcast)
            SetOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
        EnlargeReceiveBuffer(fd);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw EUDPError(ErrorText("bind"));
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}

// Delivers every datagram queued on fd, so one poll wake-up empties the queue.
void DrainSocket(int fd, const TUDPServer::TReadEvent& onRead, const std::atomic<bool>& stopping) {
    std::array<std::uint8_t, TUDPServer::MaxDatagramSize> buffer;
    while (!stopping) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        // MSG_TRUNC returns the datagram's real length, so an oversized one is
        // recognised and dropped instead of being delivered cut short.
        const ssize_t length = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: the queue is empty; anything else: try again after poll
        }
        if (static_cast<std::size_t>(length) > buffer.size())
            continue;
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

TUDPSocketSet::TUDPSocketSet() = default;

TUDPSocketSet::~TUDPSocketSet() {
    Close();
}

std::vector<TSocketHandle> TUDPSocketSet::Open(const std::vector<TSocketHandle>& bindings,
                                               bool broadcast) {
    std::vector<TSocketHandle> bound;
    try {
        for (const TSocketHandle& binding : bindings) {
            FSockets.push_back(OpenSocket(binding, broadcast));
            bound.push_back(
                TSocketHandle{binding.IP, BoundPort(static_cast<int>(FSockets.back()))});
        }
        FWakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FWakeUp < 0)
            throw EUDPError(ErrorText("eventfd"));
    } catch (...) {
        Close();
        throw;
    }
    FStopping = false;
    return bound;
}

void TUDPSocketSet::Close() {
    for (const TSocketId fd : FSockets)
        close(static_cast<int>(fd));
    FSockets.clear();
    if (FWakeUp != NoSocket)
        close(static_cast<int>(FWakeUp));
    FWakeUp = NoSocket;
}

void TUDPSocketSet::Listen(const TUDPServer::TReadEvent& onRead) {
    std::vector<pollfd> polled;
    for (const TSocketId fd : FSockets)
        polled.push_back(pollfd{static_cast<int>(fd), POLLIN, 0});
    polled.push_back(pollfd{static_cast<int>(FWakeUp), POLLIN, 0});

    while (!FStopping) {
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (std::size_t i = 0; i + 1 < polled.size() && !FStopping; ++i) {
            if (polled[i].revents != 0)
                DrainSocket(polled[i].fd, onRead, FStopping);
        }
    }
}

void TUDPSocketSet::RequestStop() {
    FStopping = true;
    const std::uint64_t one = 1;
    // The eventfd counter only grows, so the write cannot fail for lack of room.
    [[maybe_unused]] const ssize_t written = write(static_cast<int>(FWakeUp), &one, sizeof one);
}

void TUDPSocketSet::Send(const std::string& host, int port, const std::uint8_t* data,
                         std::size_t count) {
    if (FSockets.empty())
        throw EUDPError("the endpoint is not open");
    if (host.empty())
        throw EUDPError("no target address");
    const sockaddr_in target = MakeAddress(host, port);
    ssize_t sent;
    do {
        sent = sendto(static_cast<int>(FSockets.front()), data, count, 0,
                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        throw EUDPError(ErrorText("sendto"));
    if (static_cast<std::size_t>(sent) != count)
        throw EUDPError("sendto: datagram sent in part");
}
