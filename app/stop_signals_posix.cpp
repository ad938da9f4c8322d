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

// Blocks the stop signals before any other code of the process runs: the
// executable's pre-initialisers come before the shared libraries' own (Qt's
// take tens of milliseconds) and before main. A request during start-up then
// waits, pending, until the watcher takes it, instead of ending the process by
// the default action half-started. Only the dynamic loader's own work comes
// earlier, and a signal then cannot be caught by any code of the program.
void BlockStopSignalsAtLoad(int, char**, char**) {
    const sigset_t signals = StopSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

[[gnu::used,
  gnu::section(".preinit_array")]] void (*const BlockAtLoad)(int, char**,
                                                             char**) = BlockStopSignalsAtLoad;

} // namespace

void WatchStopSignals(std::function<void()> onStop) {
    const sigset_t signals = StopSignals();
    // Blocked at load already; again here for a program that links this
    // without its pre-initialiser. Threads started later inherit the mask, so
    // only the watcher takes them.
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
