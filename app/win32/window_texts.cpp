/*
 * Turns text and times into UTF-16 through Windows calls. The shorter LastConnectionTimeText
 * passes the user's locale to the other, which joins a date and, if ShowsClock agrees, a time,
 * both fetched through Formatted.
 */
#include "window_texts.h"

#include "server/display_texts.h"

#include <windows.h>

namespace {

// A GetDateFormat or GetTimeFormat result: the call first says how long it is.
template <typename TFormatCall> std::wstring Formatted(TFormatCall call) {
    const int length = call(nullptr, 0);
    // A failed call yields an empty string, not an error.
    if (length <= 0)
        return {};
    // The length counts the closing zero: "14:05:09" is reported as 9 and ends up as 8 characters.
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    call(text.data(), length);
    text.resize(static_cast<std::size_t>(length - 1)); // without the closing zero
    return text;
}

} // namespace

std::wstring WideFromSystemCodePage(std::string_view text) {
    return WideFromCodePage(text, CP_ACP);
}

std::wstring LastConnectionTimeText(const TLocalTime& time) {
    return LastConnectionTimeText(time, LOCALE_USER_DEFAULT);
}

std::wstring LastConnectionTimeText(const TLocalTime& time, unsigned long locale) {
    // wDayOfWeek stays 0, as GetDateFormatW ignores it and works out the weekday from the date.
    SYSTEMTIME system{};
    system.wYear = static_cast<WORD>(time.Year);
    system.wMonth = static_cast<WORD>(time.Month);
    system.wDay = static_cast<WORD>(time.Day);
    system.wHour = static_cast<WORD>(time.Hour);
    system.wMinute = static_cast<WORD>(time.Minute);
    system.wSecond = static_cast<WORD>(time.Second);
    system.wMilliseconds = static_cast<WORD>(time.Millisecond);
    std::wstring text = Formatted([&](wchar_t* buffer, int size) {
        return GetDateFormatW(locale, DATE_SHORTDATE, &system, nullptr, buffer, size);
    });
    if (ShowsClock(time))
        text += L' ' + Formatted([&](wchar_t* buffer, int size) {
                    return GetTimeFormatW(locale, 0, &system, nullptr, buffer, size);
                });
    return text;
}
