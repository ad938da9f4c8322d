// Stop requests on Windows: the console's control events. The system calls the
// handler on a thread of its own; for a console close, logoff or shutdown it
// ends the process as soon as the handler returns, so the handler waits for
// the orderly stop to finish.
#include "stop_signals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct TStopWatch {
    std::function<void()> OnStop;
    std::atomic<bool> Requested = false;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Handled = false;
};

TStopWatch& Watch() {
    static TStopWatch watch;
    return watch;
}

BOOL WINAPI ConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    TStopWatch& watch = Watch();
    if (!watch.Requested.exchange(true) && watch.OnStop)
        watch.OnStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system allows a few seconds here; a cycle under way needs at most one.
        std::unique_lock lock(watch.Lock);
        watch.Changed.wait_for(lock, std::chrono::seconds(4), [&] { return watch.Handled; });
    }
    return TRUE;
}

} // namespace

void WatchStopSignals(std::function<void()> onStop) {
    Watch().OnStop = std::move(onStop);
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

void StopSignalsHandled() {
    TStopWatch& watch = Watch();
    {
        std::lock_guard lock(watch.Lock);
        watch.Handled = true;
    }
    watch.Changed.notify_all();
}
