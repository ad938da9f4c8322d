#include "window_texts.h"

#include "server/display_texts.h"

#include <windows.h>

namespace {

std::wstring Widen(std::string_view text, UINT codePage) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

// A GetDateFormat or GetTimeFormat result: the call first says how long it is.
template <typename TFormatCall> std::wstring Formatted(TFormatCall call) {
    const int length = call(nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    call(text.data(), length);
    text.resize(static_cast<std::size_t>(length - 1)); // without the closing zero
    return text;
}

} // namespace

std::wstring WideFromUtf8(std::string_view text) {
    return Widen(text, CP_UTF8);
}

std::wstring WideFromSystemCodePage(std::string_view text) {
    return Widen(text, CP_ACP);
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::wstring LastConnectionTimeText(const TLocalTime& time) {
    return LastConnectionTimeText(time, LOCALE_USER_DEFAULT);
}

std::wstring LastConnectionTimeText(const TLocalTime& time, unsigned long locale) {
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
