/*
 * Drives single push-to-request cycles through a controller and tallies how they end. RunPushCycle
 * clears old latencies, pushes, and pushes again until the request count rises or time runs out.
 * WaitUntilAnswering reuses it with slow resends and a throwaway tally to find out whether the
 * program is ready.
 */
#include "bench/bench_cycle.h"

#include <thread>

std::optional<double> RunPushCycle(TSimController& controller, const TSimPushSettings& push,
                                   const TCycleTiming& timing, TCycleTally& tally) {
    const std::uint64_t wanted = controller.Counters().Requests + 1;
    std::this_thread::sleep_for(timing.Pause);
    const auto giveUpAt = TSimClock::now() + timing.GiveUp;
    controller.TakeLatencies();
    controller.Push(push);
    TSimPushSettings resend = push;
    // The deadline is checked only after a full Resend wait, so a cycle can outlast GiveUp by
    // about one Resend.
    while (!controller.WaitForRequestCount(wanted, timing.Resend)) {
        if (TSimClock::now() >= giveUpAt) {
            ++tally.GivenUp;
            return std::nullopt;
        }
        ++tally.Resends;
        if (timing.AlternateNads) {
            // With a NAD of 1000 the resends go to 1001, 1000, 1001 and so on.
            resend.Nad = resend.Nad == push.Nad ? push.Nad + 1 : push.Nad;
        }
        controller.Push(resend);
    }
    ++tally.Cycles;
    const auto latencies = controller.TakeLatencies();
    return latencies.empty() ? std::nullopt : std::optional<double>(latencies.front());
}

bool WaitUntilAnswering(TSimController& controller, std::chrono::seconds timeout) {
    TCycleTiming timing;
    timing.Resend = std::chrono::milliseconds(200);
    timing.GiveUp = timeout;
    TCycleTally tally;
    return RunPushCycle(controller, TSimPushSettings{}, timing, tally).has_value();
}
