// Stop requests on Linux: SIGINT, SIGTERM and SIGHUP are blocked in every
// thread and taken by one thread that waits for them, so the handler may do
// anything a normal thread does (no async-signal-safety limits).
#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

void WatchStopSignals(std::function<void()> onStop) {
    const sigset_t signals = StopSignals();
    // Threads started later inherit the mask, so only the watcher takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Detached: it waits for as long as the process lives; a second request
    // while the first is being handled changes nothing.
    std::thread([signals, onStop = std::move(onStop)] {
        bool stopping = false;
        int signal = 0;
        while (sigwait(&signals, &signal) == 0) {
            if (!std::exchange(stopping, true))
                onStop();
        }
    }).detach();
}

void StopSignalsHandled() {}
