/*
 * Runs the beat at once, and starts the timer again after each beat returns.
 */
#include "server/heartbeat.h"

#include <utility>

void THeartbeat::Start(std::chrono::steady_clock::duration interval, std::function<void()> beat) {
    FInterval = interval;
    FBeat = std::move(beat);
    Beat();
}

void THeartbeat::Beat() {
    FBeat();
    FTimer.Start(FInterval, [this] { Beat(); });
}
