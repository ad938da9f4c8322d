// Telling systemd how the headless server is doing (a Type=notify unit): ready
// once the port is open, stopping when an orderly stop begins, and a watchdog
// ping with the status line. Every call does nothing when the program was
// built without libsystemd or is not run by systemd (no NOTIFY_SOCKET).
#pragma once

#include <chrono>
#include <optional>
#include <string>

void NotifyReady(const std::string& status);
void NotifyStopping();
// How often the unit wants a ping: half its WatchdogSec; none when it sets no watchdog.
std::optional<std::chrono::microseconds> WatchdogPingInterval();
// Whether anything listens at all: without it the server need not build status lines.
bool NotifyListened();
// A watchdog ping (when the unit asks for them) together with the status line.
void NotifyAlive(const std::string& status);
