/*
 * Plays the controller's part in a push cycle and times it. Run repeats Cycle until the plan's
 * count or time is used up; Cycle sends a push, waits for the matching request and records the
 * outcome in the result that Run returns. A push left unanswered is sent once more with a
 * different NAD, so the answer shows which of the two got through. The cycles share one socket and
 * one receive buffer, so an object handles one cycle at a time.
 */
#include "bench/closed_loop.h"

#include "tools/sim_frames.h"

#include <algorithm>

namespace {

using TClock = std::chrono::steady_clock;

// A UDP payload can't be larger than this, so nothing is cut off on receipt.
constexpr std::size_t LargestDatagram = 65536;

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
    : FServerPort(serverPort), FReceived(LargestDatagram) {}

// The size is compared first, because bytes beyond it in FReceived are not part of this datagram.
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
    const auto pushed = TClock::now();
    FSocket.SendTo(push, FServerPort);
    bool resent = false;
    const auto resendAt = pushed + plan.ResendAfter;
    const auto giveUpAt = pushed + plan.GiveUpAfter;
    for (;;) {
        // After the resend only the give-up time is left to wait for.
        const auto wakeAt = resent ? giveUpAt : std::min(resendAt, giveUpAt);
        if (!WaitReadable(FSocket, wakeAt - TClock::now())) {
            const auto now = TClock::now();
            if (now >= giveUpAt) {
                ++result.GivenUp;
                return;
            }
            if (!resent && now >= resendAt) {
                ++result.Resends;
                resent = true;
                FSocket.SendTo(resend, FServerPort);
            }
            continue;
        }
        std::size_t received = 0;
        TUDPPeer sender;
        if (!FSocket.Receive(FReceived, received, sender)) {
            continue;
        }
        const auto arrival = TClock::now();
        const bool answersPush = Matches(expected, received);
        const bool answersResend = resent && Matches(expectedForResend, received);
        if (!answersPush && !answersResend) {
            ++result.Unexpected;
            continue;
        }
        // A late answer to the first push counts as a cycle but gets no acknowledgement.
        if (answersPush && resent) {
            ++result.LateAnswers;
        } else {
            if (answersResend) {
                ++result.LostPushes;
            }
            // Answered where the request came from, as a controller does.
            FSocket.SendTo(answersResend ? ackForResend : ack, sender);
        }
        // Timed from the first push even when the resend was answered: a resend after 2 ms,
        // answered 0.3 ms later, records 2300 us.
        result.Latencies.push_back(
            std::chrono::duration<double, std::micro>(arrival - pushed).count());
        ++result.Cycles;
        return;
    }
}

TClosedLoopResult TClosedLoopController::Run(const TClosedLoopPlan& plan) {
    TClosedLoopResult result;
    const auto start = TClock::now();
    // The time is checked between cycles, so a run can pass Duration by the rest of its last
    // cycle.
    for (std::uint64_t i = 0; i < plan.MaxCycles && TClock::now() - start < plan.Duration; ++i) {
        Cycle(plan.Nad(i), plan, result);
    }
    result.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    return result;
}

bool TClosedLoopController::WaitUntilAnswering(std::chrono::seconds timeout) {
    // One cycle with a resend after 200 ms; an answer to either push within the timeout is enough.
    TClosedLoopPlan plan;
    plan.MaxCycles = 1;
    plan.ResendAfter = std::chrono::milliseconds(200);
    plan.GiveUpAfter = timeout;
    return Run(plan).Cycles == 1;
}
