// TEventQueue: the display's events waiting for a face, and the face's
// wake-up: at most one pending at a time, and no sooner than MinWakeInterval
// after the one before, so a face's cost does not grow with the push rate.
#pragma once

#include "comm/udp_server.h"
#include "server/server_events.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class TEventQueue {
public:
    static constexpr std::chrono::milliseconds MinWakeInterval{50};

    explicit TEventQueue(TUDPServer& endpoint);

    // Called whenever events wait and no wake-up is pending. Set it before
    // the first event.
    void SetWake(std::function<void()> wake);

    // Endpoint's thread: one step's events, in order; events is left empty.
    void Publish(std::vector<TServerEvent>& events);
    // Any thread: every event since the last call, in order.
    std::vector<TServerEvent> Take();
    // Endpoint's thread, when it is about to stop.
    void CancelWake();

private:
    // Small, so that each fold is short: a fold of ten thousand events held
    // the endpoint's thread for half a millisecond, long enough to show in a
    // fast controller's answer times, and left the face as much to apply.
    static constexpr std::size_t MinFoldLimit = 256;

    // The device lines a face shows once it has applied everything published.
    void CountLines(const TServerEvent& event);
    void Wake(std::chrono::steady_clock::time_point now);

    std::function<void()> FWake;
    std::mutex FLock;
    std::vector<TServerEvent> FEvents;
    bool FWakePending = false;
    std::size_t FLinesPublished = 0;
    // The lines the face showed when it last took the events waiting now.
    std::size_t FLinesAtTake = 0;
    std::size_t FFoldLimit = MinFoldLimit;
    // Endpoint's thread only.
    TUDPServer& FEndpoint;
    TEndpointTimer FWakeTimer;
    std::chrono::steady_clock::time_point FLastWake;
};
