#include "comm/frame_codec.h"

#include <array>
#include <cstring>

const std::uint16_t ChecksumWeights[16] = {1181,  3079,  5521,  6863,  7499,  8237,  9479,  11083,
                                           13477, 14533, 15679, 17477, 19727, 21391, 24499, 27583};

namespace {

constexpr char UpperHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view FrameMagicText = "AA55";
constexpr std::size_t MinFrameTextLength = 28;
constexpr unsigned MinParsedLength = 2;
constexpr unsigned MaxParsedLength = 1024;

// The receive thread parses every datagram, so digit values come from a table
// instead of a per-character branch chain. -1 marks a character that is no digit.
constexpr std::array<std::int8_t, 256> MakeHexDigitTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table) {
        value = -1;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<std::int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<std::int8_t>(10 + i);
        table['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> HexDigitTable = MakeHexDigitTable();

int HexDigitValue(char c) {
    return HexDigitTable[static_cast<unsigned char>(c)];
}

// One numeric header or checksum field of frame hex text: byteCount digit pairs
// from offset, least significant byte first. Reads in place, so the receive
// path builds no temporary string.
std::uint32_t ReadLittleEndianField(std::string_view text, std::size_t offset, int byteCount) {
    std::uint32_t value = 0;
    for (int k = 0; k < byteCount; ++k) {
        const std::size_t at = offset + 2 * static_cast<std::size_t>(k);
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0) {
            const std::string field(text.substr(offset, 2 * static_cast<std::size_t>(byteCount)));
            throw EConvertError("'" + field + "' is not a valid hexadecimal value");
        }
        value |= static_cast<std::uint32_t>(high * 16 + low) << (8 * k);
    }
    return value;
}

void WriteLittleEndian(std::uint8_t* at, std::uint32_t value, int byteCount) {
    for (int k = 0; k < byteCount; ++k) {
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    return at;
}

// With an odd digit count, where the last digit stands that becomes a byte of
// its own; npos when the count is even.
std::size_t LoneLastDigit(std::string_view text) {
    std::size_t digits = 0;
    std::size_t last = std::string_view::npos;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ' ') {
            ++digits;
            last = at;
        }
    }
    return digits % 2 == 1 ? last : std::string_view::npos;
}

// (value XOR 0x5A) times the weight of its position; sums of it wrap at 16 bits.
std::uint32_t WeightedByte(std::uint8_t value, std::size_t index) {
    return static_cast<std::uint32_t>(value ^ 0x5A) * ChecksumWeights[index % 16];
}

} // namespace

// Conversion stops at the first character that is not a hex digit, so the count
// tells a caller how much of the text really was hex.
void HexToBytes(std::string_view text, std::uint8_t* buffer, std::size_t capacity, int& count,
                bool oddDigit) {
    if (capacity > 0) {
        std::memset(buffer, 0, capacity);
    }
    const std::size_t loneDigit = oddDigit ? LoneLastDigit(text) : std::string_view::npos;
    std::size_t written = 0;
    std::size_t at = 0;
    while (written < capacity) {
        // Frame text has no spaces: two adjacent digits are the common case. The
        // lone last digit never passes here, as only spaces can follow it.
        if (at + 1 < text.size()) {
            const int high = HexDigitValue(text[at]);
            const int low = HexDigitValue(text[at + 1]);
            if ((high | low) >= 0) {
                buffer[written++] = static_cast<std::uint8_t>(high * 16 + low);
                at += 2;
                continue;
            }
        }
        at = SkipSpaces(text, at);
        if (at >= text.size()) {
            break;
        }
        const int high = HexDigitValue(text[at]);
        if (high < 0) {
            break;
        }
        if (at == loneDigit) {
            // As if a "0" stood before it.
            buffer[written++] = static_cast<std::uint8_t>(high);
            break;
        }
        at = SkipSpaces(text, at + 1);
        if (at >= text.size()) {
            break;
        }
        const int low = HexDigitValue(text[at]);
        if (low < 0) {
            break;
        }
        buffer[written++] = static_cast<std::uint8_t>(high * 16 + low);
        ++at;
    }
    count = static_cast<int>(written);
}

void BytesToHexText(const std::uint8_t* data, std::size_t count, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out[at++] = UpperHexDigits[data[i] >> 4];
        out[at++] = UpperHexDigits[data[i] & 0x0F];
    }
}

void ChecksumAdd(std::uint8_t value, std::uint16_t& sum, int index) {
    sum = static_cast<std::uint16_t>(sum + WeightedByte(value, static_cast<unsigned>(index)));
}

// The same sum as ChecksumAdd byte by byte: 16-bit wrapping commutes with
// summing in 32 bits and truncating once. Whole blocks of 16 bytes use the
// weights in order, which lets the compiler vectorise the parse path's largest cost.
std::uint16_t FrameChecksum(const std::uint8_t* buffer, std::int32_t count, std::uint16_t start) {
    std::uint32_t sum = start;
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t blocked = total - total % 16;
    for (std::size_t block = 0; block < blocked; block += 16) {
        for (std::size_t k = 0; k < 16; ++k) {
            sum += WeightedByte(buffer[block + k], k);
        }
    }
    for (std::size_t i = blocked; i < total; ++i) {
        sum += WeightedByte(buffer[i], i);
    }
    return static_cast<std::uint16_t>(sum);
}

bool BuildFrame(std::int32_t source, std::int32_t destination, std::uint8_t command,
                std::uint8_t ackCode, std::uint8_t reserved, std::uint8_t* buffer,
                std::uint16_t& length) {
    if (length > MaxPayloadSize) {
        return false;
    }
    // A separate work area because the payload sits where the header goes.
    std::array<std::uint8_t, MaxFrameSize> work{};
    work[0] = 0xAA;
    work[1] = 0x55;
    WriteLittleEndian(&work[2], length + 3u, 2);
    WriteLittleEndian(&work[4], static_cast<std::uint32_t>(source), 4);
    WriteLittleEndian(&work[8], static_cast<std::uint32_t>(destination), 4);
    work[12] = ackCode;
    work[13] = reserved;
    work[14] = command;
    std::memcpy(&work[FrameHeaderSize + 1], buffer, length);

    const std::int32_t covered = length + FrameHeaderSize + 1;
    WriteLittleEndian(&work[covered], FrameChecksum(work.data(), covered, 0), 2);

    length = static_cast<std::uint16_t>(covered + 2);
    std::memcpy(buffer, work.data(), length);
    return true;
}

bool ParseFrameText(std::string_view text, std::int32_t& source, std::int32_t& destination,
                    std::uint8_t& ackCode, std::uint8_t& reserved, std::string& data) {
    if (text.size() < MinFrameTextLength) {
        return false;
    }
    if (text.substr(0, FrameMagicText.size()) != FrameMagicText) {
        return false;
    }
    const std::uint32_t frameLength = ReadLittleEndianField(text, 4, 2);
    if (frameLength < MinParsedLength || frameLength > MaxParsedLength) {
        return false;
    }
    const std::size_t checkedLength = 2 * frameLength + 24;
    if (text.size() < checkedLength + 4) {
        return false;
    }

    // Every field is converted before any output is written, so a conversion
    // error leaves the caller's values as they were.
    const std::uint32_t sourceValue = ReadLittleEndianField(text, 8, 4);
    const std::uint32_t destinationValue = ReadLittleEndianField(text, 16, 4);
    const std::uint32_t ackValue = ReadLittleEndianField(text, 24, 1);
    const std::uint32_t reservedValue = ReadLittleEndianField(text, 26, 1);
    const std::uint32_t storedChecksum = ReadLittleEndianField(text, checkedLength, 2);

    source = static_cast<std::int32_t>(sourceValue);
    destination = static_cast<std::int32_t>(destinationValue);
    ackCode = static_cast<std::uint8_t>(ackValue);
    reserved = static_cast<std::uint8_t>(reservedValue);
    data.assign(text.substr(MinFrameTextLength, 2 * frameLength - 4));

    std::array<std::uint8_t, MaxFrameSize> bytes;
    int byteCount = 0;
    HexToBytes(text.substr(0, checkedLength), bytes.data(), bytes.size(), byteCount, false);
    const auto coveredBytes = static_cast<std::int32_t>(frameLength + 12);
    // A body that is not all hex digits converts short and is no frame.
    if (byteCount != coveredBytes) {
        return false;
    }
    return FrameChecksum(bytes.data(), coveredBytes, 0) == storedChecksum;
}

bool BuildWriteDataFrame(std::int32_t source, std::int32_t destination, std::uint16_t address,
                         std::uint16_t size, const std::uint8_t* data, std::uint8_t* buffer,
                         std::uint16_t& length) {
    // Address and size come in front of the data.
    constexpr std::uint16_t headerSize = 4;
    // Checked before anything is copied: the data must fit the frame buffer.
    if (size > MaxPayloadSize - headerSize)
        return false;
    std::memset(buffer, 0, MaxFrameSize);
    buffer[0] = static_cast<std::uint8_t>(address);
    buffer[1] = static_cast<std::uint8_t>(address >> 8);
    buffer[2] = static_cast<std::uint8_t>(size);
    buffer[3] = static_cast<std::uint8_t>(size >> 8);
    if (size > 0)
        std::memcpy(buffer + headerSize, data, size);
    length = size + headerSize;
    return BuildFrame(source, destination, WriteDataCommand, 0, 0, buffer, length);
}
