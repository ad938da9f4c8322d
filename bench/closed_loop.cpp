#include "bench/closed_loop.h"

#include "tools/sim_frames.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::size_t LargestDatagram = 65536;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// True when a datagram waits, within the time given (none: look only).
bool Readable(int socket, TClock::duration wait) {
    const auto nanoseconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    pollfd ready{socket, POLLIN, 0};
    return ppoll(&ready, 1, &timeout, nullptr) == 1;
}

} // namespace

void TClosedLoopResult::Add(const TClosedLoopResult& more) {
    Cycles += more.Cycles;
    Seconds += more.Seconds;
    Latencies.insert(Latencies.end(), more.Latencies.begin(), more.Latencies.end());
    Resends += more.Resends;
    LateAnswers += more.LateAnswers;
    LostPushes += more.LostPushes;
    Unexpected += more.Unexpected;
    GivenUp += more.GivenUp;
}

TClosedLoopController::TClosedLoopController(int serverPort)
    : FServerPort(serverPort), FReceived(LargestDatagram) {
    FSocket = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = LoopbackAddress(0);
    if (FSocket < 0 ||
        bind(FSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (FSocket >= 0) {
            close(FSocket);
        }
        throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
}

TClosedLoopController::~TClosedLoopController() {
    close(FSocket);
}

void TClosedLoopController::Send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
    // A failed send shows as a resend or a push given up.
    sendto(FSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

bool TClosedLoopController::Matches(const std::vector<std::uint8_t>& expected,
                                    std::size_t size) const {
    return size == expected.size() &&
           std::equal(expected.begin(), expected.end(), FReceived.begin());
}

void TClosedLoopController::Cycle(std::int32_t nad, const TClosedLoopPlan& plan,
                                  TClosedLoopResult& result) {
    TSimPushSettings settings;
    settings.Nad = nad;
    const TSimBytes push = BuildPushFrame(settings);
    settings.Nad = nad + ResendNadOffset;
    const TSimBytes resend = BuildPushFrame(settings);
    const TSimBytes expected = BuildExpectedRequest(nad);
    const TSimBytes expectedForResend = BuildExpectedRequest(settings.Nad);
    const TSimBytes ack = BuildReplyFrame(nad, 1);
    const TSimBytes ackForResend = BuildReplyFrame(settings.Nad, 1);
    const sockaddr_in server = LoopbackAddress(FServerPort);

    const auto pushed = TClock::now();
    Send(push, server);
    bool resent = false;
    const auto resendAt = pushed + plan.ResendAfter;
    const auto giveUpAt = pushed + plan.GiveUpAfter;
    for (;;) {
        const auto wakeAt = resent ? giveUpAt : std::min(resendAt, giveUpAt);
        if (!Readable(FSocket, wakeAt - TClock::now())) {
            const auto now = TClock::now();
            if (now >= giveUpAt) {
                ++result.GivenUp;
                return;
            }
            if (!resent && now >= resendAt) {
                ++result.Resends;
                resent = true;
                Send(resend, server);
            }
            continue;
        }
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t size = recvfrom(FSocket, FReceived.data(), FReceived.size(), 0,
                                      reinterpret_cast<sockaddr*>(&sender), &senderSize);
        const auto arrival = TClock::now();
        if (size < 0) {
            continue;
        }
        const auto received = static_cast<std::size_t>(size);
        const bool answersPush = Matches(expected, received);
        const bool answersResend = resent && Matches(expectedForResend, received);
        if (!answersPush && !answersResend) {
            ++result.Unexpected;
            continue;
        }
        if (answersPush && resent) {
            ++result.LateAnswers;
        } else {
            if (answersResend) {
                ++result.LostPushes;
            }
            // Answered where the request came from, as a controller does.
            Send(answersResend ? ackForResend : ack, sender);
        }
        result.Latencies.push_back(
            std::chrono::duration<double, std::micro>(arrival - pushed).count());
        ++result.Cycles;
        return;
    }
}

TClosedLoopResult TClosedLoopController::Run(const TClosedLoopPlan& plan) {
    TClosedLoopResult result;
    const auto start = TClock::now();
    for (std::uint64_t i = 0; i < plan.MaxCycles && TClock::now() - start < plan.Duration; ++i) {
        Cycle(plan.Nad(i), plan, result);
    }
    result.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    return result;
}

bool TClosedLoopController::WaitUntilAnswering(std::chrono::seconds timeout) {
    TClosedLoopPlan plan;
    plan.MaxCycles = 1;
    plan.ResendAfter = std::chrono::milliseconds(200);
    plan.GiveUpAfter = timeout;
    return Run(plan).Cycles == 1;
}
