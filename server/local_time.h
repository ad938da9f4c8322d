// The wall clock and the user's time separator, as the log, the device lines
// and the last-connection time read them. The operating system calls live in
// local_time_posix.cpp / local_time_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A local date and time to the millisecond.
struct TLocalTime {
    int Year = 0;
    int Month = 0; // 1..12
    int Day = 0;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    friend bool operator==(const TLocalTime&, const TLocalTime&) = default;
};

TLocalTime LocalTimeNow();

// The separator the log and the device lines put between hours, minutes and
// seconds: the user's own when it is one character, nothing when it is empty,
// and ":" when it is longer or cannot be read.
std::string TimeSeparatorRule(const std::optional<std::string>& regional);
// The regional separator as the system gives it, the rule above applied.
std::string RegionalTimeSeparator();

// What a C library time format ("%H:%M:%S", "%T", "%r") puts between the hour
// and the minute; nothing when the format has no hour followed by a minute.
std::optional<std::string> SeparatorOfTimeFormat(std::string_view format);
