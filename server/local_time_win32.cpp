// The wall clock and the regional time separator on Windows: the system's
// local time, and the user's own separator from the regional settings.
#include "server/local_time.h"

#include <windows.h>

TLocalTime LocalTimeNow() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return TLocalTime{local.wYear,   local.wMonth,  local.wDay,         local.wHour,
                      local.wMinute, local.wSecond, local.wMilliseconds};
}

std::string RegionalTimeSeparator() {
    char text[16] = {};
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, text, sizeof text);
    if (length <= 0)
        return TimeSeparatorRule(std::nullopt);
    return TimeSeparatorRule(std::string(text, static_cast<std::size_t>(length - 1)));
}
