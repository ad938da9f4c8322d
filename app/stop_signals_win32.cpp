// Stop requests on Windows: the console's control events. The system calls the
// handler on a thread of its own; for a console close, logoff or shutdown it
// ends the process as soon as the handler returns, so the handler waits for
// the orderly stop to finish.
#include "stop_signals.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct TStopWatch {
    std::mutex Lock;
    std::condition_variable Changed;
    // Null until WatchStopSignals; a request that comes before is only recorded.
    std::function<void()> OnStop;
    bool Requested = false;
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
    std::function<void()> onStop;
    {
        std::lock_guard lock(watch.Lock);
        if (!std::exchange(watch.Requested, true))
            onStop = watch.OnStop;
    }
    if (onStop)
        onStop();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system allows a few seconds here; a cycle under way needs at most one.
        std::unique_lock lock(watch.Lock);
        watch.Changed.wait_for(lock, std::chrono::seconds(4), [&] { return watch.Handled; });
    }
    return TRUE;
}

// Installed while the program starts, before main: Ctrl+C or a console close
// in the first moments would otherwise end the process by the system's
// default handler, half-started. The request is kept for WatchStopSignals.
const bool HandlerInstalled = SetConsoleCtrlHandler(ConsoleControl, TRUE) != FALSE;

} // namespace

void WatchStopSignals(std::function<void()> onStop) {
    TStopWatch& watch = Watch();
    bool requested = false;
    {
        std::lock_guard lock(watch.Lock);
        watch.OnStop = onStop;
        requested = watch.Requested;
    }
    if (!HandlerInstalled)
        SetConsoleCtrlHandler(ConsoleControl, TRUE);
    // A request that came before main is acted on now.
    if (requested)
        onStop();
}

void StopSignalsHandled() {
    TStopWatch& watch = Watch();
    {
        std::lock_guard lock(watch.Lock);
        watch.Handled = true;
    }
    watch.Changed.notify_all();
}
