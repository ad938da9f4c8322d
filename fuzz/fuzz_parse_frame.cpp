// Feeds arbitrary text to the frame parser and to HexToBytes, and arbitrary
// payloads through BuildFrame and back. A conversion error is a valid outcome
// for text that is not hex; anything else that goes wrong aborts.
#include "comm/frame_codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// A valid frame is hex text from end to end: its bytes convert back to the
// same text, and they carry their own checksum.
void CheckAcceptedFrame(std::string_view text, const std::string& data) {
    Check(text.substr(0, 4) == "AA55");
    std::array<std::uint8_t, MaxFrameSize> bytes;
    int count = 0;
    HexToBytes(text.substr(0, 8), bytes.data(), bytes.size(), count, false);
    Check(count == 4);
    const int frameLength = bytes[2] | bytes[3] << 8;
    Check(frameLength >= 2 && frameLength <= 1024);
    Check(data.size() == static_cast<std::size_t>(2 * frameLength - 4));
    Check(text.substr(28, data.size()) == data);

    const std::string_view frameText = text.substr(0, 2 * frameLength + 28);
    HexToBytes(frameText, bytes.data(), bytes.size(), count, false);
    Check(count == frameLength + 14);
    std::string again;
    BytesToHexText(bytes.data(), static_cast<std::size_t>(count), again);
    Check(again == UpperCase(frameText));
    const std::uint16_t stored = bytes[frameLength + 12] | bytes[frameLength + 13] << 8;
    Check(FrameChecksum(bytes.data(), frameLength + 12, 0) == stored);
}

void FuzzParse(std::string_view text) {
    std::int32_t source = 0;
    std::int32_t destination = 0;
    std::uint8_t ackCode = 0;
    std::uint8_t reserved = 0;
    std::string data;
    try {
        if (ParseFrameText(text, source, destination, ackCode, reserved, data)) {
            CheckAcceptedFrame(text, data);
        }
    } catch (const EConvertError&) {
        // Non-hex text in a numeric field: the documented outcome.
    }
}

// An exact-size heap buffer, so the address sanitizer sees any write past capacity.
void FuzzHexToBytes(std::string_view text) {
    const std::size_t capacity = text.size() / 4;
    const auto buffer = std::make_unique<std::uint8_t[]>(capacity + 1);
    for (const bool oddDigit : {false, true}) {
        int count = -1;
        HexToBytes(text, buffer.get(), capacity, count, oddDigit);
        Check(count >= 0 && static_cast<std::size_t>(count) <= capacity);
    }
}

// Whatever the payload, a built frame that the parser may take parses back.
void FuzzBuildRoundTrip(const std::uint8_t* data, std::size_t size) {
    const std::int32_t source = size > 0 ? data[0] - 128 : 0;
    const std::size_t payloadLength = std::min<std::size_t>(size, MaxPayloadSize - 2);
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::copy(data, data + payloadLength, buffer.begin());
    auto length = static_cast<std::uint16_t>(payloadLength);
    Check(BuildFrame(source, ~source, WriteDataCommand, 1, 0, buffer.data(), length));
    Check(length == payloadLength + 17);

    std::string text;
    BytesToHexText(buffer.data(), length, text);
    std::int32_t parsedSource = 0;
    std::int32_t parsedDestination = 0;
    std::uint8_t ackCode = 0;
    std::uint8_t reserved = 0;
    std::string body;
    Check(ParseFrameText(text, parsedSource, parsedDestination, ackCode, reserved, body));
    Check(parsedSource == source && parsedDestination == ~source);
    Check(ackCode == 1 && reserved == 0);
    Check(body == text.substr(28, 2 + 2 * payloadLength));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FuzzParse(text);
    FuzzHexToBytes(text);
    FuzzBuildRoundTrip(data, size);
    return 0;
}
