// A fleet of controllers in an open loop: pushes leave at a fixed total rate,
// round robin over the controllers, whatever the server does, and every
// request is acknowledged at once, as a controller would. One thread and one
// socket per controller, so the fleet itself costs little of the machine.
//
// A server that handles one cycle at a time takes a push that lands during a
// cycle as that cycle's reply, and the ACK that then follows as a push of its
// own. So requests are matched to pushes: a push counts as answered only by a
// request that arrives while it is its controller's latest, still unanswered
// push; any other request is counted apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

struct pollfd;

struct TOpenLoopResult {
    std::uint64_t Pushes = 0;
    std::uint64_t Answered = 0;
    // Right for the controller, but with no push of its waiting for one.
    std::uint64_t Unmatched = 0;
    // Not the request the controller's NAD asks for.
    std::uint64_t Wrong = 0;
    // Push -> request in microseconds, one per answered push.
    std::vector<double> Latencies;
    double Seconds = 0;

    double AnsweredShare() const {
        return Pushes > 0 ? static_cast<double>(Answered) / static_cast<double>(Pushes) : 0;
    }
};

class TOpenLoopFleet {
public:
    // Binds one socket per controller on 127.0.0.1; controller i pushes with
    // NAD firstNad + i to 127.0.0.1 at serverPort. Throws std::runtime_error
    // when a socket cannot be made.
    TOpenLoopFleet(int serverPort, int controllers, std::int32_t firstNad);
    ~TOpenLoopFleet();
    TOpenLoopFleet(const TOpenLoopFleet&) = delete;
    TOpenLoopFleet& operator=(const TOpenLoopFleet&) = delete;

    // Pushes at rate per second for the duration, then waits a little for
    // the last requests.
    TOpenLoopResult Run(std::int64_t rate, std::chrono::steady_clock::duration duration);

private:
    struct TController;
    // Takes every datagram waiting on any socket, within the wait given.
    void Receive(std::chrono::steady_clock::duration wait, TOpenLoopResult& result);

    int FServerPort = 0;
    std::vector<TController> FControllers;
    // One poll entry per controller, in the same order.
    std::vector<pollfd> FPollEntries;
    std::vector<std::uint8_t> FReceived;
};
