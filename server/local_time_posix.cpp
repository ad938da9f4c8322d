// The wall clock and the regional time format on Linux: the C library's local
// time, and the time format of the locale the environment names (LC_ALL,
// LC_TIME, LANG), read without changing the program's own locale.
#include "server/local_time.h"

#include <chrono>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

TLocalTime LocalTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millisecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    // Every step of the cycle reads the clock; the zone's rules are looked
    // up once a second per thread, not for each datagram.
    thread_local std::time_t lastSeconds = -1;
    thread_local std::tm local{};
    if (seconds != lastSeconds) {
        localtime_r(&seconds, &local);
        lastSeconds = seconds;
    }
    return TLocalTime{local.tm_year + 1900,
                      local.tm_mon + 1,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>((millisecond.count() + 1000) % 1000)};
}

std::string RegionalTimeSeparator() {
    std::optional<std::string> separator;
    if (const locale_t regional = newlocale(LC_TIME_MASK, "", nullptr)) {
        separator = SeparatorOfTimeFormat(nl_langinfo_l(T_FMT, regional));
        freelocale(regional);
    }
    return TimeSeparatorRule(separator);
}
