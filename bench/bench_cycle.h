// One push cycle against the real program, as a controller sees it: push,
// receive the write-data request, acknowledge it at once (auto reply).
#pragma once

#include "tools/sim_controller.h"

#include <chrono>
#include <cstdint>
#include <optional>

struct TCycleTiming {
    // The program re-arms only after it has handled the previous reply, so the
    // next push waits this long after the previous request arrived.
    std::chrono::microseconds Pause{0};
    // A push that lands while the program is still ending the previous cycle
    // is dropped by design; it is sent again after this long without a request.
    std::chrono::microseconds Resend{2000};
    // The cycle is given up after this long without a request.
    std::chrono::milliseconds GiveUp{1500};
    // Resends alternate between the NAD and the NAD + 1, so the request's
    // destination tells which push it answers and its latency is exact.
    bool AlternateNads = false;
};

struct TCycleTally {
    std::uint64_t Cycles = 0;
    std::uint64_t Resends = 0;
    std::uint64_t GivenUp = 0;
};

// The push -> request latency in microseconds, measured from the push that
// was answered; nothing when the cycle was given up. The controller must
// acknowledge by itself (SetAutoReply).
std::optional<double> RunPushCycle(TSimController& controller, const TSimPushSettings& push,
                                   const TCycleTiming& timing, TCycleTally& tally);

// Pushes until a first request comes back, so measuring starts with a
// program that is ready. False when none came within the time-out.
bool WaitUntilAnswering(TSimController& controller, std::chrono::seconds timeout);
