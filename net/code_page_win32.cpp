/*
 * Converts text between 8-bit code pages, UTF-8 and UTF-16, with UTF-16 as the middle step from
 * code page to UTF-8. Each conversion calls Windows twice, first for the length and then for the
 * text. Empty input and failure both give an empty result.
 */
#include "net/code_page_win32.h"

#include <windows.h>

std::wstring WideFromCodePage(std::string_view text, unsigned int codePage) {
    // Windows treats a source length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    // The source length was passed explicitly, so length counts no terminating zero.
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::wstring WideFromUtf8(std::string_view text) {
    return WideFromCodePage(text, CP_UTF8);
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string CodePageToUtf8(std::string_view text, unsigned int codePage) {
    return Utf8FromWide(WideFromCodePage(text, codePage));
}

std::string AnsiToUtf8(std::string_view text) {
    return CodePageToUtf8(text, CP_ACP);
}
