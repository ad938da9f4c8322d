// The platform-independent rules of local_time.h.
#include "server/local_time.h"

#include <cctype>
#include <vector>

namespace {

// One piece of a C library time format: a conversion ('H', 'M', ...) or a
// literal character (Conversion 0).
struct TFormatPiece {
    char Conversion = 0;
    char Literal = 0;
};

// Splits a format into pieces, expanding the shorthands that stand for a
// clock: %T, %R and %r.
std::vector<TFormatPiece> FormatPieces(std::string_view format) {
    std::vector<TFormatPiece> pieces;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            pieces.push_back({0, format[i]});
            continue;
        }
        ++i;
        // glibc's flags and field widths, then the E and O modifiers.
        while (i < format.size() &&
               (std::string_view("_-0^#").find(format[i]) != std::string_view::npos ||
                std::isdigit(static_cast<unsigned char>(format[i]))))
            ++i;
        if (i < format.size() && (format[i] == 'E' || format[i] == 'O'))
            ++i;
        if (i == format.size())
            break;
        switch (const char conversion = format[i]) {
        case '%':
            pieces.push_back({0, '%'});
            break;
        case 'T':
            pieces.insert(pieces.end(), {{'H', 0}, {0, ':'}, {'M', 0}, {0, ':'}, {'S', 0}});
            break;
        case 'R':
            pieces.insert(pieces.end(), {{'H', 0}, {0, ':'}, {'M', 0}});
            break;
        case 'r':
            pieces.insert(pieces.end(), {{'I', 0}, {0, ':'}, {'M', 0}, {0, ':'}, {'S', 0}});
            break;
        default:
            pieces.push_back({conversion, 0});
        }
    }
    return pieces;
}

bool IsHour(char conversion) {
    return conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l';
}

} // namespace

std::string TimeSeparatorRule(const std::optional<std::string>& regional) {
    if (!regional || regional->size() > 1)
        return ":";
    return *regional;
}

std::optional<std::string> SeparatorOfTimeFormat(std::string_view format) {
    const std::vector<TFormatPiece> pieces = FormatPieces(format);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!IsHour(pieces[i].Conversion))
            continue;
        std::string separator;
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            if (pieces[j].Conversion == 'M')
                return separator;
            if (pieces[j].Conversion != 0)
                break;
            separator += pieces[j].Literal;
        }
        return std::nullopt;
    }
    return std::nullopt;
}
