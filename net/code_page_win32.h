// Windows' texts turned into the UTF-8 the rest of the program holds, and
// back: its own calls speak UTF-16, and its 8-bit texts (the adapter table's
// descriptions) come in the system's ANSI code page.
#pragma once

#include <string>
#include <string_view>

// text in the given code page as UTF-16; empty when it cannot be converted.
std::wstring WideFromCodePage(std::string_view text, unsigned int codePage);
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// text in the given code page as UTF-8; empty when it cannot be converted.
std::string CodePageToUtf8(std::string_view text, unsigned int codePage);
// text in the system's ANSI code page as UTF-8.
std::string AnsiToUtf8(std::string_view text);
