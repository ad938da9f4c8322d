/*
 * Sends the server's state to systemd through sd_notify when built with VELKO_HAVE_SYSTEMD;
 * otherwise the same functions do nothing, so callers need no conditions of their own.
 */
#include "service_notify.h"

#include <cstdint>
#include <cstdlib>

#ifdef VELKO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>

namespace {

void Notify(const std::string& state) {
    sd_notify(0, state.c_str());
}

} // namespace

void NotifyReady(const std::string& status) {
    Notify("READY=1\nSTATUS=" + status);
}

void NotifyStopping() {
    Notify("STOPPING=1\nSTATUS=Stopping");
}

std::optional<std::chrono::microseconds> WatchdogPingInterval() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    // A watchdog time of 30 seconds arrives as 30000000 and gives 15 seconds, leaving room for a
    // late ping.
    return std::chrono::microseconds(usec / 2);
}

bool NotifyListened() {
    return std::getenv("NOTIFY_SOCKET") != nullptr;
}

void NotifyAlive(const std::string& status) {
    Notify((WatchdogPingInterval() ? "WATCHDOG=1\nSTATUS=" : "STATUS=") + status);
}

#else

void NotifyReady(const std::string&) {}
void NotifyStopping() {}
std::optional<std::chrono::microseconds> WatchdogPingInterval() {
    return std::nullopt;
}
bool NotifyListened() {
    return false;
}
void NotifyAlive(const std::string&) {}

#endif
