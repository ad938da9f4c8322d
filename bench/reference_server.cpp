// The least a push server can do, as a yardstick for the real program: one
// thread, one socket, one cycle at a time. poll() for a push, check it, send
// the write-data request (value 1 at address 1047) to its sender, poll() up
// to 1000 ms for the reply (any accepted frame, whoever sent it, as the
// program takes it), and listen again. No display, no log, no other thread.
// Runs until it is stopped by a signal.
//   bench_reference_server [--port N]     (binds 127.0.0.1, default port 8443)

#include "comm/frame_codec.h"
#include "tools/sim_options.h"

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::int32_t OwnNAD = 3;
constexpr std::uint16_t WriteAddress = 1047;
constexpr int ReplyTimeoutMs = 1000;
// The same receive buffer the program asks for, so bursts meet the same room.
constexpr int ReceiveBuffer = 16 * 1024 * 1024;

struct TDatagram {
    std::array<std::uint8_t, 65536> Bytes{};
    std::size_t Size = 0;
    sockaddr_in Sender{};
};

// The checks the program makes: a whole frame (magic, length, checksum), an
// acknowledge code 1 to 127 and a reserved byte of 0, with the program's own
// parser. The frame must start the datagram: the benchmarks send nothing
// else, so the program's search for the magic is left out. Source NAD when
// accepted.
bool Accepted(const TDatagram& datagram, std::string& text, std::int32_t& source) {
    text.clear();
    BytesToHexText(datagram.Bytes.data(), datagram.Size, text);
    std::int32_t destination = 0;
    std::uint8_t ackCode = 0;
    std::uint8_t reserved = 0;
    std::string data;
    try {
        if (!ParseFrameText(text, source, destination, ackCode, reserved, data)) {
            return false;
        }
    } catch (const EConvertError&) {
        return false;
    }
    return static_cast<std::int8_t>(ackCode) > 0 && reserved == 0;
}

// Waits up to timeoutMs (-1: for ever) for a datagram and takes it.
bool Receive(int socket, int timeoutMs, TDatagram& datagram) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1) {
        return false;
    }
    socklen_t senderSize = sizeof datagram.Sender;
    const ssize_t size = recvfrom(socket, datagram.Bytes.data(), datagram.Bytes.size(), 0,
                                  reinterpret_cast<sockaddr*>(&datagram.Sender), &senderSize);
    datagram.Size = size > 0 ? static_cast<std::size_t>(size) : 0;
    return size >= 0;
}

void SendWriteRequest(int socket, std::int32_t nad, const sockaddr_in& to) {
    std::uint8_t frame[MaxFrameSize] = {WriteAddress & 0xFF, WriteAddress >> 8, 2, 0, 1, 0};
    std::uint16_t length = 6;
    BuildFrame(OwnNAD, nad, WriteDataCommand, 0, 0, frame, length);
    sendto(socket, frame, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Until an accepted frame arrives or the time-out has passed.
void AwaitReply(int socket, TDatagram& datagram, std::string& text) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ReplyTimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        // Rounded up, so the wait never ends early.
        const int timeoutMs = static_cast<int>(left.count()) + 1;
        std::int32_t source = 0;
        if (left.count() < 0 || !Receive(socket, timeoutMs, datagram)) {
            if (TClock::now() >= deadline) {
                return;
            }
            continue;
        }
        if (Accepted(datagram, text, source)) {
            return;
        }
    }
}

int OpenSocket(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    int size = ReceiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        port = static_cast<int>(options.Integer("port", 8443, 1, 65535));
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_reference_server: " << error.what() << "\n";
        return 2;
    }
    const int fd = OpenSocket(port);
    if (fd < 0) {
        std::cerr << "bench_reference_server: cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    TDatagram datagram;
    std::string text;
    for (;;) {
        std::int32_t source = 0;
        if (!Receive(fd, -1, datagram) || !Accepted(datagram, text, source)) {
            continue;
        }
        SendWriteRequest(fd, source, datagram.Sender);
        AwaitReply(fd, datagram, text);
    }
}
