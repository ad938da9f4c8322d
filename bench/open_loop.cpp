/*
 * Sends pushes on a fixed timetable and matches incoming requests to them. Run spends the time
 * until each push is due in Receive, which answers requests and updates the counts, then drains
 * for a short while after the last push. The two share each controller's Waiting flag and Pushed
 * time: Run sets them, Receive reads them and clears the flag.
 */
#include "bench/open_loop.h"

#include "bench/loopback_socket.h"
#include "tools/sim_frames.h"

#include <algorithm>
#include <poll.h>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Above the largest UDP payload over IPv4, 65,507 bytes, so no datagram is cut short and passes
// for a match.
constexpr std::size_t LargestDatagram = 65536;
// After the last push: long enough for the server's last cycles to end.
constexpr auto DrainTime = 300ms;

} // namespace

struct TOpenLoopFleet::TController {
    TLoopbackSocket Socket;
    TSimBytes Push;
    TSimBytes Expected;
    TSimBytes Ack;
    // True from a push until its first matching request.
    bool Waiting = false;
    TClock::time_point Pushed;
};

TOpenLoopFleet::TOpenLoopFleet(int serverPort, int controllers, std::int32_t firstNad)
    : FServerPort(serverPort), FReceived(LargestDatagram) {
    FControllers.reserve(static_cast<std::size_t>(controllers));
    for (int i = 0; i < controllers; ++i) {
        TSimPushSettings settings;
        settings.Nad = firstNad + i;
        FControllers.push_back(TController{TLoopbackSocket(),
                                           BuildPushFrame(settings),
                                           BuildExpectedRequest(settings.Nad),
                                           BuildReplyFrame(settings.Nad, 1),
                                           false,
                                           {}});
        // The entry holds only the descriptor number, which stays valid because moving a socket
        // hands over its handle.
        FPollEntries.push_back(pollfd{FControllers.back().Socket.Handle(), POLLIN, 0});
    }
}

// Defined here because destroying the vector needs the complete TController, which the header only
// declares.
TOpenLoopFleet::~TOpenLoopFleet() = default;

void TOpenLoopFleet::Receive(TClock::duration wait, TOpenLoopResult& result) {
    if (!WaitReadable(FPollEntries.data(), FPollEntries.size(), wait)) {
        return;
    }
    for (std::size_t i = 0; i < FControllers.size(); ++i) {
        if ((FPollEntries[i].revents & POLLIN) == 0) {
            continue;
        }
        TController& controller = FControllers[i];
        std::size_t size = 0;
        TUDPPeer sender;
        while (controller.Socket.Receive(FReceived, size, sender)) {
            // Taken before the comparison and the ACK, so neither adds to the latency.
            const auto arrival = TClock::now();
            if (size != controller.Expected.size() ||
                !std::equal(controller.Expected.begin(), controller.Expected.end(),
                            FReceived.begin())) {
                ++result.Wrong;
                continue;
            }
            // Every request is acknowledged, matched or not, as a controller does.
            controller.Socket.SendTo(controller.Ack, sender);
            if (!controller.Waiting) {
                ++result.Unmatched;
                continue;
            }
            // A second matching request for the same push now counts as Unmatched.
            controller.Waiting = false;
            ++result.Answered;
            result.Latencies.push_back(
                std::chrono::duration<double, std::micro>(arrival - controller.Pushed).count());
        }
    }
}

TOpenLoopResult TOpenLoopFleet::Run(std::int64_t rate, TClock::duration duration) {
    TOpenLoopResult result;
    const auto start = TClock::now();
    const auto end = start + duration;
    // A rate of 3 gives 333,333,333 ns; rates below 1 count as 1, which also avoids dividing by
    // zero.
    const std::chrono::nanoseconds spacing(1'000'000'000 / std::max<std::int64_t>(rate, 1));
    auto due = start;
    // The due time advances by spacing, not from the actual send, so pushes that fall behind go
    // out back to back until the timetable is met again.
    for (std::size_t k = 0; due < end; ++k, due += spacing) {
        while (TClock::now() < due) {
            Receive(due - TClock::now(), result);
        }
        // With 3 controllers, pushes 0 to 4 go to controllers 0, 1, 2, 0, 1.
        TController& controller = FControllers[k % FControllers.size()];
        // Set before the send. If the controller's previous push is still unanswered, this one
        // replaces it and the older can no longer count as answered.
        controller.Waiting = true;
        controller.Pushed = TClock::now();
        controller.Socket.SendTo(controller.Push, FServerPort);
        ++result.Pushes;
    }
    const auto drainUntil = TClock::now() + DrainTime;
    while (TClock::now() < drainUntil) {
        Receive(drainUntil - TClock::now(), result);
    }
    // The planned duration, without the drain time.
    result.Seconds = std::chrono::duration<double>(end - start).count();
    return result;
}
