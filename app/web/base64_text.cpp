/*
 * Turns bytes into unpadded Base64 and back. Both directions shift input into a bit buffer and
 * take groups off its top; only the low held bits matter, so older ones may fall off the 32-bit
 * end.
 */
#include "base64_text.h"

#include <cstdint>

namespace {

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string ToBase64(std::string_view bytes) {
    std::string text;
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += Alphabet[(bits >> held) & 63];
        }
    }
    if (held > 0)
        text += Alphabet[(bits << (6 - held)) & 63];
    return text;
}

std::optional<std::string> FromBase64(std::string_view text) {
    // A lone last sign carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string bytes;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const std::size_t value = Alphabet.find(c);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    // Leftover bits must be zero: "QQ" gives "A", while "QR" leaves 0001 and is refused.
    if ((bits & ((1u << held) - 1)) != 0)
        return std::nullopt;
    return bytes;
}
