#include "server/display_texts.h"

#include <cstdio>

namespace {

constexpr int DefaultPort = 8442;

// Every log line takes seven of these: by hand, not by the C library's
// formatter, which costs more than the rest of the line.
void AppendDigits(std::string& text, int value, int width) {
    char digits[16];
    if (value < 0) {
        const int length = std::snprintf(digits, sizeof digits, "%0*d", width, value);
        text.append(digits, static_cast<std::size_t>(length));
        return;
    }
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int pad = length; pad < width; ++pad)
        text += '0';
    while (length > 0)
        text += digits[--length];
}

// A field of exactly width digits when the value fits them (the usual
// case); false for a negative or wider value, which AppendDigits writes.
bool PutFixedDigits(char*& at, int value, int width) {
    static constexpr int Limits[] = {1, 10, 100, 1000, 10000};
    if (value < 0 || value >= Limits[width])
        return false;
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += width;
    return true;
}

// A stamp in one buffer and one append, from a pattern: 'D', 'M', 'Y', 'h',
// 'm', 's' and 'f' (milliseconds) each stand for one field at its usual width,
// ':' for the time separator, anything else for itself. A line would
// otherwise take seven appends of a digit or two. False, with nothing
// written, when a field is wider than its width or the separator longer than
// a character.
bool AppendStamp(std::string& text, std::string_view pattern, const TLocalTime& time,
                 std::string_view separator) {
    if (separator.size() > 1)
        return false;
    char stamp[32];
    char* at = stamp;
    for (const char c : pattern) {
        bool fits = true;
        switch (c) {
        case 'D':
            fits = PutFixedDigits(at, time.Day, 2);
            break;
        case 'M':
            fits = PutFixedDigits(at, time.Month, 2);
            break;
        case 'Y':
            fits = PutFixedDigits(at, time.Year, 4);
            break;
        case 'h':
            fits = PutFixedDigits(at, time.Hour, 2);
            break;
        case 'm':
            fits = PutFixedDigits(at, time.Minute, 2);
            break;
        case 's':
            fits = PutFixedDigits(at, time.Second, 2);
            break;
        case 'f':
            fits = PutFixedDigits(at, time.Millisecond, 3);
            break;
        case ':':
            if (!separator.empty())
                *at++ = separator.front();
            break;
        default:
            *at++ = c;
        }
        if (!fits)
            return false;
    }
    text.append(stamp, static_cast<std::size_t>(at - stamp));
    return true;
}

bool AppendLogStamp(std::string& text, const TLocalTime& time, std::string_view separator) {
    return AppendStamp(text, "D.M.Y h:m:s.f ", time, separator);
}

bool AppendDeviceStamp(std::string& text, const TLocalTime& time, std::string_view separator) {
    return AppendStamp(text, "Y-M-D h:m:s   ", time, separator);
}

void AppendClock(std::string& text, const TLocalTime& time, std::string_view separator) {
    AppendDigits(text, time.Hour, 2);
    text += separator;
    AppendDigits(text, time.Minute, 2);
    text += separator;
    AppendDigits(text, time.Second, 2);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string FormatLogLine(const TLocalTime& time, std::string_view timeSeparator,
                          std::string_view message) {
    std::string line;
    line.reserve(24 + message.size());
    AppendLogLine(line, time, timeSeparator, message);
    return line;
}

void AppendLogLine(std::string& line, const TLocalTime& time, std::string_view timeSeparator,
                   std::string_view message) {
    if (AppendLogStamp(line, time, timeSeparator)) {
        line += message;
        return;
    }
    AppendDigits(line, time.Day, 2);
    line += '.';
    AppendDigits(line, time.Month, 2);
    line += '.';
    AppendDigits(line, time.Year, 4);
    line += ' ';
    AppendClock(line, time, timeSeparator);
    line += '.';
    AppendDigits(line, time.Millisecond, 3);
    line += ' ';
    line += message;
}

std::string FormatDeviceKey(std::int32_t nad, std::string_view peerIP, std::int32_t peerPort) {
    // At least four digits, the sign in front of them: -5 gives -0005.
    std::string key;
    key.reserve(32);
    if (nad < 0) {
        char digits[16];
        const int length = std::snprintf(digits, sizeof digits, "%.4d", nad);
        key.assign(digits, static_cast<std::size_t>(length));
    } else {
        AppendDigits(key, nad, 4);
    }
    key += "   ";
    key += peerIP;
    key += ':';
    if (peerPort >= 0)
        AppendDigits(key, peerPort, 1);
    else
        key += std::to_string(peerPort);
    return key;
}

std::string FormatDeviceLine(const TLocalTime& time, std::string_view timeSeparator,
                             std::string_view key) {
    std::string line;
    line.reserve(22 + key.size());
    if (AppendDeviceStamp(line, time, timeSeparator)) {
        line += key;
        return line;
    }
    AppendDigits(line, time.Year, 4);
    line += '-';
    AppendDigits(line, time.Month, 2);
    line += '-';
    AppendDigits(line, time.Day, 2);
    line += ' ';
    AppendClock(line, time, timeSeparator);
    line += "   ";
    line += key;
    return line;
}

std::string ServerStatusText(int port, bool answering) {
    return "Port " + std::to_string(port) +
           (answering ? " open, answering" : " open, waiting for connection");
}

int PortFromText(std::string_view text) {
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // Only "$", "x" and "0x" start a hexadecimal number; an upper-case X is
    // any other character.
    if (i < size && (text[i] == '$' || text[i] == 'x')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == '0' && text[i + 1] == 'x') {
        base = 16;
        i += 2;
    }
    if (i == size)
        return DefaultPort;
    // Hexadecimal text may spell any 32-bit pattern; decimal text must fit.
    const std::int64_t limit = base == 16 ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
    std::int64_t value = 0;
    for (; i < size; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0 || digit >= base)
            return DefaultPort;
        value = value * base + digit;
        if (value > limit)
            return DefaultPort;
    }
    const auto bits = static_cast<std::uint32_t>(value);
    return static_cast<int>(negative ? 0u - bits : bits);
}

bool ShowsClock(const TLocalTime& time) {
    return time.Hour != 0 || time.Minute != 0 || time.Second != 0;
}
