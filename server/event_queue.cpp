#include "server/event_queue.h"

#include "server/display_batch.h"

#include <algorithm>
#include <iterator>
#include <utility>

TEventQueue::TEventQueue(TUDPServer& endpoint) : FEndpoint(endpoint), FWakeTimer(endpoint) {}

void TEventQueue::SetWake(std::function<void()> wake) {
    FWake = std::move(wake);
}

void TEventQueue::Publish(std::vector<TServerEvent>& events) {
    if (events.empty())
        return;
    {
        std::lock_guard lock(FLock);
        for (const TServerEvent& event : events)
            CountLines(event);
        FEvents.insert(FEvents.end(), std::make_move_iterator(events.begin()),
                       std::make_move_iterator(events.end()));
        events.clear();
        // A face that falls behind (a busy or stopped thread) must not make
        // the queue grow with every push: what waits is folded into the last
        // word on each label and line, which is bounded by the devices
        // listed. The limit doubles with what folding leaves, so folding
        // stays rare.
        if (FEvents.size() > FFoldLimit) {
            FEvents = TDisplayBatch(FLinesAtTake, std::move(FEvents)).ToEvents();
            FFoldLimit = std::max(MinFoldLimit, 2 * FEvents.size());
        }
        if (FWakePending)
            return;
    }
    if (FWakeTimer.Pending())
        return;
    const auto now = FEndpoint.SteadyNow();
    if (now - FLastWake >= MinWakeInterval)
        Wake(now);
    else
        FWakeTimer.Start(FLastWake + MinWakeInterval - now,
                         [this] { Wake(FEndpoint.SteadyNow()); });
}

std::vector<TServerEvent> TEventQueue::Take() {
    std::lock_guard lock(FLock);
    FWakePending = false;
    FLinesAtTake = FLinesPublished;
    return std::exchange(FEvents, {});
}

void TEventQueue::CancelWake() {
    FWakeTimer.Cancel();
}

void TEventQueue::CountLines(const TServerEvent& event) {
    if (event.Kind == TServerEventKind::DeviceLineAdded)
        ++FLinesPublished;
    else if (event.Kind == TServerEventKind::DevicesCleared)
        FLinesPublished = 0;
}

void TEventQueue::Wake(std::chrono::steady_clock::time_point now) {
    {
        std::lock_guard lock(FLock);
        if (FWakePending || FEvents.empty())
            return;
        FWakePending = true;
    }
    FLastWake = now;
    if (FWake)
        FWake();
}
