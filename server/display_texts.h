// The texts the server writes: log lines, device keys and lines, status
// lines, and the port field's number. Pure functions, no clock, no toolkit.
#pragma once

#include "server/local_time.h"

#include <cstdint>
#include <string>
#include <string_view>

// "dd.mm.yyyy hh:nn:ss.zzz message", the separator between hh, nn and ss.
std::string FormatLogLine(const TLocalTime& time, std::string_view timeSeparator,
                          std::string_view message);
// The same line appended to text: the log writer builds its batch in place.
void AppendLogLine(std::string& text, const TLocalTime& time, std::string_view timeSeparator,
                   std::string_view message);
// "%.4d   ip:port": one device is one NAD at one address and port.
std::string FormatDeviceKey(std::int32_t nad, std::string_view peerIP, std::int32_t peerPort);
// "yyyy-mm-dd hh:nn:ss   key".
std::string FormatDeviceLine(const TLocalTime& time, std::string_view timeSeparator,
                             std::string_view key);
// "Port 8442 open, answering" while a push is answered, else
// "Port 8442 open, waiting for connection".
std::string ServerStatusText(int port, bool answering);
// The port field's text as a number: leading spaces, a sign, then decimal
// digits or hexadecimal ones after "$", "x" or "0x", nothing after; else 8442.
int PortFromText(std::string_view text);
// A last-connection time shows its clock unless it is exactly midnight.
bool ShowsClock(const TLocalTime& time);
