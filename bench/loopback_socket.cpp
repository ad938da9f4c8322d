/*
 * Wraps a non-blocking IPv4 UDP socket and the ppoll call that waits on it. Peers stay in network
 * byte order throughout, so the sender that Receive fills in can go straight back into SendTo.
 * Waiting and reading are separate steps: a caller blocks in WaitReadable, then calls Receive
 * until it returns false.
 */
#include "bench/loopback_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Address(const TUDPPeer& peer) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = peer.Address;
    address.sin_port = peer.Port;
    return address;
}

TUDPPeer Loopback(int port) {
    return TUDPPeer{htonl(INADDR_LOOPBACK), htons(static_cast<std::uint16_t>(port))};
}

} // namespace

TLoopbackSocket::TLoopbackSocket() {
    FHandle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in local = Address(Loopback(0));
    if (FHandle < 0 ||
        bind(FHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The destructor does not run for a constructor that throws, so a socket that was opened
        // but not bound is closed here.
        if (FHandle >= 0) {
            close(FHandle);
        }
        throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
}

TLoopbackSocket::~TLoopbackSocket() {
    if (FHandle >= 0) {
        close(FHandle);
    }
}

TLoopbackSocket::TLoopbackSocket(TLoopbackSocket&& other) noexcept : FHandle(other.FHandle) {
    // Leaves the source without a handle, so its destructor does not close the descriptor now
    // owned here.
    other.FHandle = -1;
}

void TLoopbackSocket::SendTo(const std::vector<std::uint8_t>& bytes, int port) const {
    SendTo(bytes, Loopback(port));
}

void TLoopbackSocket::SendTo(const std::vector<std::uint8_t>& bytes, const TUDPPeer& peer) const {
    const sockaddr_in to = Address(peer);
    sendto(FHandle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

bool TLoopbackSocket::Receive(std::vector<std::uint8_t>& buffer, std::size_t& size,
                              TUDPPeer& sender) const {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t received = recvfrom(FHandle, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (received < 0) {
        return false;
    }
    // An empty datagram gives size 0 and still returns true. The buffer keeps its length, so bytes
    // past size may be left from an earlier datagram.
    size = static_cast<std::size_t>(received);
    sender = TUDPPeer{from.sin_addr.s_addr, from.sin_port};
    return true;
}

bool WaitReadable(pollfd* sockets, std::size_t count, std::chrono::steady_clock::duration wait) {
    // A deadline already passed gives a negative wait; it becomes 0, which makes ppoll check once
    // and return.
    const auto nanoseconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    // 1.5 s splits into 1 s and 500,000,000 ns, so short waits are not rounded to the milliseconds
    // of poll.
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    return ppoll(sockets, count, &timeout, nullptr) > 0;
}

bool WaitReadable(const TLoopbackSocket& socket, std::chrono::steady_clock::duration wait) {
    pollfd ready{socket.Handle(), POLLIN, 0};
    return WaitReadable(&ready, 1, wait);
}
