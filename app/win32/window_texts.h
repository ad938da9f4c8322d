// Texts between the push service, which speaks UTF-8, and the window, which
// speaks UTF-16; and the last connection's time in the user's own formats.
#pragma once

#include "net/code_page_win32.h"
#include "server/local_time.h"

#include <string>
#include <string_view>

// Text in the system's 8-bit code page, as older system calls give it.
std::wstring WideFromSystemCodePage(std::string_view text);

// The short date of the user's regional settings and, unless the time is
// exactly midnight, a blank and their long time.
std::wstring LastConnectionTimeText(const TLocalTime& time);
// The same in the formats of one locale (a Windows locale identifier).
std::wstring LastConnectionTimeText(const TLocalTime& time, unsigned long locale);
