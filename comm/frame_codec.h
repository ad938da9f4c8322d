// Controller frame codec: build, check and parse frames of the controller
// frame protocol. Works on bytes and text only; it never touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Every frame buffer in the system holds the largest frame: a 1023-byte payload.
constexpr int MaxFrameSize = 1040;
constexpr int FrameHeaderSize = 14;
constexpr int MaxPayloadSize = 1023;
constexpr std::uint8_t WriteDataCommand = 50;

extern const std::uint16_t ChecksumWeights[16];

// Raised by ParseFrameText when a numeric field holds a non-hexadecimal character.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hexadecimal text to bytes. Spaces are skipped; pairs of digits become bytes.
// With oddDigit set, an odd digit count gets a "0" before its last digit.
// The buffer is zeroed first; at most capacity bytes are written.
void HexToBytes(std::string_view text, std::uint8_t* buffer, std::size_t capacity, int& count,
                bool oddDigit);

// Appends frame hex text (two upper-case digits per byte) for the bytes to out.
void BytesToHexText(const std::uint8_t* data, std::size_t count, std::string& out);

void ChecksumAdd(std::uint8_t value, std::uint16_t& sum, int index);
std::uint16_t FrameChecksum(const std::uint8_t* buffer, std::int32_t count, std::uint16_t start);

// Wraps the payload at the start of buffer (length bytes, buffer of MaxFrameSize
// bytes) into a whole frame in place; length becomes the frame's length.
bool BuildFrame(std::int32_t source, std::int32_t destination, std::uint8_t command,
                std::uint8_t ackCode, std::uint8_t reserved, std::uint8_t* buffer,
                std::uint16_t& length);

// True when text begins with a valid frame. Outputs are written once the length
// check has passed (also when the checksum then fails); see EConvertError.
bool ParseFrameText(std::string_view text, std::int32_t& source, std::int32_t& destination,
                    std::uint8_t& ackCode, std::uint8_t& reserved, std::string& data);

// The write-data request (address, size, then the data) as a whole frame into
// buffer (MaxFrameSize bytes); false, with nothing copied, when size is above
// what a payload holds.
bool BuildWriteDataFrame(std::int32_t source, std::int32_t destination, std::uint16_t address,
                         std::uint16_t size, const std::uint8_t* data, std::uint8_t* buffer,
                         std::uint16_t& length);
