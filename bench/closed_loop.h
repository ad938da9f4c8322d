// A controller in a closed loop: push, take the write-data request, send the
// ACK and push again at once, all from one thread and one socket. The ACK
// leaves before the next push, so a server that handles its datagrams in
// order has ended its cycle and listens again when that push arrives: the
// rate this controller reaches is the server's own.
#pragma once

#include "bench/loopback_socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

struct TClosedLoopPlan {
    // Cycles until either limit is reached.
    std::chrono::steady_clock::duration Duration = std::chrono::hours(1);
    std::uint64_t MaxCycles = UINT64_MAX;
    // The NAD of the i-th push of the run. Two pushes in a row must differ,
    // so that a late request is never taken for the next push's.
    std::function<std::int32_t(std::uint64_t)> Nad = [](std::uint64_t i) {
        return static_cast<std::int32_t>(1 + i % 2);
    };
    // A push without a request after this long is sent once more, with the
    // NAD moved by ResendNadOffset so the request tells which one it answers.
    std::chrono::microseconds ResendAfter{2000};
    // After this long without a request the push is given up.
    std::chrono::milliseconds GiveUpAfter{1500};
};

constexpr std::int32_t ResendNadOffset = 1'000'000'000;

struct TClosedLoopResult {
    std::uint64_t Cycles = 0;
    double Seconds = 0;
    // Push -> request in microseconds, one per cycle, from the push's first send.
    std::vector<double> Latencies;
    // Pushes sent again after ResendAfter without their request.
    std::uint64_t Resends = 0;
    // Of those, the ones whose own request came after all: the server was
    // late, it lost nothing. It has taken the resend as the reply then, so no
    // ACK is sent (it would arrive as a push).
    std::uint64_t LateAnswers = 0;
    // Of those, the ones for which only the resend was answered: lost pushes.
    std::uint64_t LostPushes = 0;
    // Requests that were neither the push's nor the resend's, such as an
    // answer to an earlier push. They are not acknowledged.
    std::uint64_t Unexpected = 0;
    std::uint64_t GivenUp = 0;

    double PerSecond() const { return Seconds > 0 ? Cycles / Seconds : 0; }
    void Add(const TClosedLoopResult& more);
};

class TClosedLoopController {
public:
    // Binds 127.0.0.1 at a port the system picks; pushes go to 127.0.0.1 at
    // serverPort. Throws std::runtime_error when the socket cannot be made.
    explicit TClosedLoopController(int serverPort);
    TClosedLoopController(const TClosedLoopController&) = delete;
    TClosedLoopController& operator=(const TClosedLoopController&) = delete;

    TClosedLoopResult Run(const TClosedLoopPlan& plan);
    // Pushes until a first request comes back, so that measuring starts with
    // a server that answers. False when none came within the time-out.
    bool WaitUntilAnswering(std::chrono::seconds timeout);

private:
    // One push until its request has been answered or it is given up.
    void Cycle(std::int32_t nad, const TClosedLoopPlan& plan, TClosedLoopResult& result);
    // True when the datagram just received (size bytes) is these bytes.
    bool Matches(const std::vector<std::uint8_t>& expected, std::size_t size) const;

    TLoopbackSocket FSocket;
    int FServerPort = 0;
    std::vector<std::uint8_t> FReceived;
};
