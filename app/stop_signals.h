// The system asking the program to stop: a service manager, a desktop logout,
// Ctrl+C. Each is handled like the window's Close: the cycle under way
// completes and the shutdown lines are logged. The operating system's side
// lives in stop_signals_posix.cpp and stop_signals_win32.cpp.
#pragma once

#include <functional>

// Calls onStop once, on a thread of its own, when the first stop request
// arrives: on Linux SIGINT, SIGTERM or SIGHUP; on Windows Ctrl+C, Ctrl+Break,
// closing the console, logoff or shutdown. Call it first in main, before any
// other thread starts, so that every thread leaves these signals to it. The
// requests are caught from the moment the program is loaded: one that came
// before this call reaches onStop too (on Windows at once, on this thread).
void WatchStopSignals(std::function<void()> onStop);
// The orderly stop has finished. Windows ends the process as soon as a
// console-close handler returns, so that handler waits for this.
void StopSignalsHandled();
