/*
 * Checks the frame codec from both sides: frames built in place in a buffer are compared with
 * known bytes, and hex text is parsed back into addresses, codes and data. Small helpers turn
 * payloads into frames and frames into text, so most parse cases start from real bytes and then
 * have one thing altered. A frame is a 14-byte header, a body and a two-byte checksum, with
 * numbers stored low byte first. Its Length counts body and checksum, so the whole frame has 14 +
 * Length bytes. Parsing ends in one of three ways, success, false or EConvertError, and the tests
 * fix which outputs have been written in each.
 */
#include "comm/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The write-data request for address 1047, size 2, data 01 00, from NAD 3 to NAD 1000.
const TBytes WorkedPayload = {0x17, 0x04, 0x02, 0x00, 0x01, 0x00};
// Length is 9: one command byte 0x32, six payload bytes and two checksum bytes. With the 14 bytes
// before the body that makes 23 bytes, or 46 hex characters. The checksum 0x0B6C is stored as 6C
// 0B.
const TBytes WorkedFrame = {0xAA, 0x55, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
                            0x00, 0x00, 0x32, 0x17, 0x04, 0x02, 0x00, 0x01, 0x00, 0x6C, 0x0B};
const std::string WorkedText = "AA55090003000000E80300000000321704020001006C0B";

// BytesToHexText appends to its output, so the text has to start empty here.
std::string HexText(const TBytes& bytes) {
    std::string text;
    BytesToHexText(bytes.data(), bytes.size(), text);
    return text;
}

// Builds a frame through BuildFrame; returns its bytes (empty when refused).
TBytes Build(std::int32_t source, std::int32_t destination, const TBytes& payload) {
    // BuildFrame works in place: the payload goes in at the start of the buffer and is moved back
    // to make room for the header. The payload must therefore fit in MaxFrameSize bytes before the
    // call, even when a refusal is expected.
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::copy(payload.begin(), payload.end(), buffer.begin());
    auto length = static_cast<std::uint16_t>(payload.size());
    if (!BuildFrame(source, destination, WriteDataCommand, 0, 0, buffer.data(), length)) {
        return {};
    }
    // A successful BuildFrame has replaced the payload length in length with the frame length,
    // which is why it marks the end here.
    return TBytes(buffer.begin(), buffer.begin() + length);
}

// A frame with any Length value and body, including ones BuildFrame never makes.
TBytes RawFrame(std::uint16_t lengthField, const TBytes& body, std::uint8_t ackCode = 1) {
    // Source NAD 7, destination NAD 3, reserved 0.
    TBytes frame = {0xAA, 0x55, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, ackCode, 0};
    // The given Length is written as it is, without comparing it to the body. A consistent frame
    // needs lengthField equal to body.size() + 2; for example, an empty body goes with 2.
    frame[2] = static_cast<std::uint8_t>(lengthField);
    frame[3] = static_cast<std::uint8_t>(lengthField >> 8);
    frame.insert(frame.end(), body.begin(), body.end());
    // The checksum is made last, over header and body as they now stand. It is correct even when
    // Length is not, so a rejection of such a frame can be put down to its Length.
    const std::uint16_t sum =
        FrameChecksum(frame.data(), static_cast<std::int32_t>(frame.size()), 0);
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    return frame;
}

std::string ToLower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Outputs of ParseFrameText, pre-set to values no valid parse of our texts yields.
struct TParsed {
    std::int32_t Source = 0x5A5A5A5A;
    std::int32_t Destination = 0x5A5A5A5A;
    std::uint8_t AckCode = 0xEE;
    std::uint8_t Reserved = 0xEE;
    std::string Data = "untouched";

    // Outputs are passed by reference and may have been written even when the result is false. A
    // non-hex digit in a numeric field leaves through EConvertError instead of a return value.
    bool Parse(std::string_view text) {
        return ParseFrameText(text, Source, Destination, AckCode, Reserved, Data);
    }
    // Compares with a newly made object, so the preset values stand in one place only. One changed
    // output is enough to make this false.
    bool Untouched() const {
        const TParsed fresh;
        return Source == fresh.Source && Destination == fresh.Destination &&
               AckCode == fresh.AckCode && Reserved == fresh.Reserved && Data == fresh.Data;
    }
};

// GoogleTest accepts only letters, digits and underscores in the names of parameterised tests, and
// they must be unique within a suite. "Length 1" becomes "Length_1"; two names that differ only in
// punctuation would collide.
std::string CaseName(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

template <typename TCase> std::string CaseNameOf(const testing::TestParamInfo<TCase>& info) {
    return CaseName(info.param.Name);
}

} // namespace

TEST(FrameCodecWorkedExample, BuildWritesEveryFieldAndChecksum) {
    EXPECT_EQ(Build(3, 1000, WorkedPayload), WorkedFrame);
    EXPECT_EQ(HexText(WorkedFrame), WorkedText);
}

TEST(FrameCodecWorkedExample, ParseReturnsTheFields) {
    TParsed parsed;
    ASSERT_TRUE(parsed.Parse(WorkedText));
    EXPECT_EQ(parsed.Source, 3);
    EXPECT_EQ(parsed.Destination, 1000);
    EXPECT_EQ(parsed.AckCode, 0);
    EXPECT_EQ(parsed.Reserved, 0);
    EXPECT_EQ(parsed.Data, "32170402000100");
}

// The bytes behind the frame are prefilled with 0xEE, so a write past the 23 bytes of the frame
// shows up. The caller's buffer may hold something else there.
TEST(FrameCodecWorkedExample, BuildLeavesBytesBehindTheFrame) {
    std::array<std::uint8_t, MaxFrameSize> buffer;
    buffer.fill(0xEE);
    std::copy(WorkedPayload.begin(), WorkedPayload.end(), buffer.begin());
    std::uint16_t length = static_cast<std::uint16_t>(WorkedPayload.size());
    ASSERT_TRUE(BuildFrame(3, 1000, WriteDataCommand, 0, 0, buffer.data(), length));
    ASSERT_EQ(length, WorkedFrame.size());
    EXPECT_TRUE(std::equal(WorkedFrame.begin(), WorkedFrame.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
}

// Every other value of every byte of the worked example: the magic, the Length
// (which then points at the wrong checksum or past the text), the header, the
// body and the checksum.
TEST(FrameCodecWorkedExample, EverySingleByteChangeIsRejected) {
    // Covers 23 offsets with 255 other values each, 5865 frames in all. The changed bytes are
    // turned into text again, so every digit stays valid hex and the parser has to return false,
    // not throw.
    for (std::size_t offset = 0; offset < WorkedFrame.size(); ++offset) {
        for (int value = 0; value < 256; ++value) {
            if (value == WorkedFrame[offset]) {
                // The unchanged value would give the valid frame back.
                continue;
            }
            TBytes changed = WorkedFrame;
            changed[offset] = static_cast<std::uint8_t>(value);
            TParsed parsed;
            EXPECT_FALSE(parsed.Parse(HexText(changed)))
                << "offset " << offset << " value " << value;
        }
    }
}

struct TParseCase {
    const char* Name;
    std::string Text;
    bool Valid;
    std::string Data; // expected body text when Valid
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TParseCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecParse : public testing::TestWithParam<TParseCase> {};

TEST_P(FrameCodecParse, ResultAndData) {
    const TParseCase& c = GetParam();
    TParsed parsed;
    ASSERT_EQ(parsed.Parse(c.Text), c.Valid);
    if (c.Valid) {
        EXPECT_EQ(parsed.Data, c.Data);
    }
}

// Length 1024, the largest the parser takes: a 1022-byte body.
const TBytes LargestBody(1022, 0x5C);
// Relies on LargestBody being defined above it, since globals of one source file are initialised
// in order of definition. 14 header bytes, 1022 body bytes and 2 checksum bytes make 1038 bytes,
// or 2076 characters.
const std::string LargestText = HexText(RawFrame(1024, LargestBody));

// Pins the accepted Length range, 2 to 1024, on both sides of each limit. The builder goes further
// than the parser: a payload of 1022 gives 1 + 1022 + 2 = 1025, which is built but not parsed, so
// 1021 is the longest payload that makes the round trip. The Length 1 case carries extra body
// bytes so that the text is long enough to get as far as the Length check.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FrameCodecParse,
    testing::Values(
        TParseCase{"Length 1", HexText(RawFrame(1, {0x32, 0x00, 0x00, 0x00, 0x00, 0x00})), false,
                   ""},
        TParseCase{"Length 2 has empty data", HexText(RawFrame(2, {})), true, ""},
        TParseCase{"Length 3 is the shortest built frame", HexText(Build(3, 1000, {})), true, "32"},
        TParseCase{"Length 1024 with 2076 characters", LargestText, true, HexText(LargestBody)},
        TParseCase{"Length 1024 with 2075 characters", LargestText.substr(0, 2075), false, ""},
        TParseCase{"Length 1025", HexText(RawFrame(1025, TBytes(1023, 0x5C))), false, ""},
        TParseCase{"built payload 1022 gives Length 1025", HexText(Build(3, 1000, TBytes(1022))),
                   false, ""},
        TParseCase{"27 characters of a valid frame", HexText(RawFrame(2, {})).substr(0, 27), false,
                   ""},
        TParseCase{"27 characters of zeros", std::string(27, '0'), false, ""},
        TParseCase{"empty text", "", false, ""},
        TParseCase{"text shorter than its Length says", WorkedText.substr(0, 45), false, ""}),
    CaseNameOf<TParseCase>);

// The offset counts characters, not bytes, and must lie inside the text. Byte n of a frame starts
// at character 2 * n.
std::string WithCharAt(std::string text, std::size_t offset, char c) {
    text[offset] = c;
    return text;
}

// The body begins at character 28, after 14 header bytes, so character 29 is the low digit of its
// first byte. Length 4 stands for two body bytes and two checksum bytes.
const std::string ZeroBodyText = HexText(RawFrame(4, {0x00, 0x00}));

// The magic is compared as upper-case text, while hex digits after it may have either case. The
// frame must start at the first character, but whatever follows its end is ignored, even when it
// is not hex.
INSTANTIATE_TEST_SUITE_P(
    Text, FrameCodecParse,
    testing::Values(
        TParseCase{"lower case after the magic", "AA55" + ToLower(WorkedText.substr(4)), true,
                   "32170402000100"},
        TParseCase{"lower case magic", ToLower(WorkedText), false, ""},
        TParseCase{"mixed case magic", "Aa55" + WorkedText.substr(4), false, ""},
        TParseCase{"another frame follows", WorkedText + WorkedText, true, "32170402000100"},
        TParseCase{"the start of another frame follows", WorkedText + "AA5509", true,
                   "32170402000100"},
        TParseCase{"text after the frame", WorkedText + "ZZ ZZ", true, "32170402000100"},
        TParseCase{"leading text before the magic", "00" + WorkedText, false, ""},
        // Zero bodies: converting only up to the bad character still gives the
        // bytes the checksum was made over, so only the conversion count rejects them.
        TParseCase{"non-hex character in the body", WithCharAt(ZeroBodyText, 29, 'G'), false, ""},
        TParseCase{"space in the body", WithCharAt(ZeroBodyText, 29, ' '), false, ""},
        TParseCase{"zero body itself is valid", ZeroBodyText, true, "0000"}),
    CaseNameOf<TParseCase>);

TEST(FrameCodecParseOutputs, TextAfterTheFrameChangesNothing) {
    TParsed alone;
    TParsed followed;
    ASSERT_TRUE(alone.Parse(WorkedText));
    // The text that follows is a complete frame with other addresses and a body of 0xFF bytes, so
    // reading beyond the first frame would alter an output.
    ASSERT_TRUE(followed.Parse(WorkedText + HexText(Build(-1, -1, TBytes(40, 0xFF)))));
    EXPECT_EQ(followed.Source, alone.Source);
    EXPECT_EQ(followed.Destination, alone.Destination);
    EXPECT_EQ(followed.AckCode, alone.AckCode);
    EXPECT_EQ(followed.Reserved, alone.Reserved);
    EXPECT_EQ(followed.Data, alone.Data);
}

// The outputs are filled before the checksums are compared. Callers have to go by the result and
// not by whether the fields look plausible.
TEST(FrameCodecParseOutputs, ChecksumMismatchStillWritesTheFields) {
    std::string text = WorkedText;
    text[text.size() - 1] = 'C'; // checksum 0x0B6C becomes 0x0C6C
    TParsed parsed;
    EXPECT_FALSE(parsed.Parse(text));
    EXPECT_EQ(parsed.Source, 3);
    EXPECT_EQ(parsed.Destination, 1000);
    EXPECT_EQ(parsed.AckCode, 0);
    EXPECT_EQ(parsed.Reserved, 0);
    EXPECT_EQ(parsed.Data, "32170402000100");
}

struct TRejectCase {
    const char* Name;
    std::string Text;
};
void PrintTo(const TRejectCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecEarlyReject : public testing::TestWithParam<TRejectCase> {};

TEST_P(FrameCodecEarlyReject, LeavesOutputsUntouched) {
    TParsed parsed;
    EXPECT_FALSE(parsed.Parse(GetParam().Text));
    EXPECT_TRUE(parsed.Untouched());
}

// These checks run before an output is written. In the Length cases the digits are in wire order:
// 0100 is 1, and 0104 is 0x0401, or 1025, one above the limit.
INSTANTIATE_TEST_SUITE_P(
    Steps1To4, FrameCodecEarlyReject,
    testing::Values(TRejectCase{"too short", WorkedText.substr(0, 27)},
                    TRejectCase{"wrong magic", "AB55" + WorkedText.substr(4)},
                    TRejectCase{"Length below 2", "AA550100" + WorkedText.substr(8)},
                    TRejectCase{"Length above 1024", "AA550104" + WorkedText.substr(8)},
                    TRejectCase{"text shorter than Length", WorkedText.substr(0, 45)}),
    CaseNameOf<TRejectCase>);

struct TConvertCase {
    const char* Name;
    std::size_t Offset; // character replaced by a non-hex one, counted from 0
};
void PrintTo(const TConvertCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecConvertError : public testing::TestWithParam<TConvertCase> {};

// A bad digit in a number throws, while one in the body only makes the parse return false. The
// outputs stay untouched even when the bad digit is in the checksum at the end, so the numeric
// fields are all converted before the first output is written.
TEST_P(FrameCodecConvertError, NonHexNumericFieldThrows) {
    std::string text = WorkedText;
    text[GetParam().Offset] = 'G';
    TParsed parsed;
    EXPECT_THROW(parsed.Parse(text), EConvertError);
    EXPECT_TRUE(parsed.Untouched());
}

// The offsets fall inside the fields as text: Length at characters 4 to 7, source 8 to 15,
// destination 16 to 23, AckCode 24 and 25, Reserved 26 and 27. The checksum of this 46-character
// frame takes 42 to 45.
INSTANTIATE_TEST_SUITE_P(NumericFields, FrameCodecConvertError,
                         testing::Values(TConvertCase{"Length", 5}, TConvertCase{"SourceNAD", 15},
                                         TConvertCase{"DestinationNAD", 17},
                                         TConvertCase{"AckCode", 24}, TConvertCase{"Reserved", 27},
                                         TConvertCase{"Checksum", 43}),
                         CaseNameOf<TConvertCase>);

struct TNadCase {
    const char* Name;
    std::int32_t Nad;
    TBytes Wire;
};
void PrintTo(const TNadCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecNad : public testing::TestWithParam<TNadCase> {};

// The same NAD is used for both addresses, at bytes 4 to 7 and 8 to 11. Wire bytes are checked
// apart from the round trip, because a byte order wrong in both directions would still read back
// correctly.
TEST_P(FrameCodecNad, BuildWritesWireBytesAndParseReadsThemBack) {
    const TNadCase& c = GetParam();
    const TBytes frame = Build(c.Nad, c.Nad, WorkedPayload);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(TBytes(frame.begin() + 4, frame.begin() + 8), c.Wire);
    EXPECT_EQ(TBytes(frame.begin() + 8, frame.begin() + 12), c.Wire);
    TParsed parsed;
    ASSERT_TRUE(parsed.Parse(HexText(frame)));
    EXPECT_EQ(parsed.Source, c.Nad);
    EXPECT_EQ(parsed.Destination, c.Nad);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FrameCodecNad,
    testing::Values(
        TNadCase{"minus one", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        TNadCase{"zero", 0, {0x00, 0x00, 0x00, 0x00}},
        TNadCase{"little endian", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        TNadCase{"int32 max", std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
        TNadCase{"int32 min", std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80}}),
    CaseNameOf<TNadCase>);

struct TBuildLengthCase {
    const char* Name;
    std::uint16_t PayloadLength;
    bool Built;
    std::uint16_t FrameLength;
    std::uint16_t LengthField;
};
void PrintTo(const TBuildLengthCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecBuildLength : public testing::TestWithParam<TBuildLengthCase> {};

TEST_P(FrameCodecBuildLength, FrameLengthLengthFieldAndChecksum) {
    const TBuildLengthCase& c = GetParam();
    std::array<std::uint8_t, MaxFrameSize> buffer;
    // A varying pattern makes a payload moved to the wrong place visible. Since 7 is odd, the
    // values repeat only after 256 bytes.
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto before = buffer;
    std::uint16_t length = c.PayloadLength;
    ASSERT_EQ(BuildFrame(1, 2, WriteDataCommand, 0, 0, buffer.data(), length), c.Built);
    // A refusal must leave both the length and the buffer as they were, so the caller still has
    // its payload.
    if (!c.Built) {
        EXPECT_EQ(length, c.PayloadLength);
        EXPECT_EQ(buffer, before);
        return;
    }
    ASSERT_EQ(length, c.FrameLength);
    EXPECT_EQ(buffer[2] | buffer[3] << 8, c.LengthField);
    EXPECT_EQ(buffer[14], WriteDataCommand);
    // The payload now starts at byte 15, behind 14 header bytes and the command. Source and target
    // overlap for longer payloads, so it is compared with the copy taken before the call.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + c.PayloadLength, &buffer[15]));
    // The sum covers everything from the magic to the last payload byte and leaves out its own two
    // bytes.
    const std::uint16_t sum = FrameChecksum(buffer.data(), length - 2, 0);
    EXPECT_EQ(buffer[length - 2] | buffer[length - 1] << 8, sum);
}

// The frame is 17 bytes longer than the payload and Length is 3 more: 1023 gives 1040 and 1026.
// For 65535 the frame length would wrap to 16 in 16 bits, so an oversized payload must be refused
// before such a sum is relied on.
INSTANTIATE_TEST_SUITE_P(Payloads, FrameCodecBuildLength,
                         testing::Values(TBuildLengthCase{"empty payload", 0, true, 17, 3},
                                         TBuildLengthCase{"largest payload", 1023, true, 1040,
                                                          1026},
                                         TBuildLengthCase{"payload too long", 1024, false, 0, 0},
                                         TBuildLengthCase{"far too long", 65535, false, 0, 0}),
                         CaseNameOf<TBuildLengthCase>);

struct TChecksumCase {
    const char* Name;
    TBytes Bytes;
    std::int32_t Count;
    std::uint16_t Start;
    std::uint16_t Expected;
};
void PrintTo(const TChecksumCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecChecksum : public testing::TestWithParam<TChecksumCase> {};

TEST_P(FrameCodecChecksum, Value) {
    const TChecksumCase& c = GetParam();
    EXPECT_EQ(FrameChecksum(c.Bytes.data(), c.Count, c.Start), c.Expected);
}

// The worked example counts 21 of its 23 bytes, as the last two are the checksum itself. The count
// is signed, and zero or less reads no byte and returns the start value. In the last case 65535 +
// 21296 = 86831, which wraps to 21295.
INSTANTIATE_TEST_SUITE_P(
    Examples, FrameCodecChecksum,
    testing::Values(TChecksumCase{"AA 55", {0xAA, 0x55}, 2, 0, 1945},
                    TChecksumCase{"text abc", {'a', 'b', 'c'}, 3, 0, 0x7F00},
                    TChecksumCase{"worked example", WorkedFrame, 21, 0, 0x0B6C},
                    TChecksumCase{"count zero returns start", {0xAA}, 0, 1234, 1234},
                    TChecksumCase{"negative count returns start", {0xAA}, -5, 1234, 1234},
                    // (0xAA ^ 0x5A) * 1181 = 0xF0 * 1181 = 283440, which wraps to 21296.
                    TChecksumCase{"start value is added and wraps", {0xAA}, 1, 65535, 21295}),
    CaseNameOf<TChecksumCase>);

// The weights repeat every 16 bytes, so bytes 0 and 16 of a frame count alike. Each step adds
// (byte ^ 0x5A) * weight to the running sum; 0x33 ^ 0x5A is 105, and the cast applies the same
// 16-bit wrap to the expected value.
TEST(FrameCodecChecksumAdd, WeightIndexWrapsEvery16Bytes) {
    for (int index = 0; index < 16; ++index) {
        std::uint16_t first = 100;
        std::uint16_t wrapped = 100;
        ChecksumAdd(0x33, first, index);
        ChecksumAdd(0x33, wrapped, index + 16);
        EXPECT_EQ(first, static_cast<std::uint16_t>(100 + (0x33 ^ 0x5A) * ChecksumWeights[index]));
        EXPECT_EQ(wrapped, first) << "index " << index;
    }
}

struct THexCase {
    const char* Name;
    std::string Text;
    bool OddDigit;
    std::size_t Capacity;
    TBytes Bytes; // the whole buffer of Capacity bytes afterwards
    int Count;
};
void PrintTo(const THexCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCodecHexToBytes : public testing::TestWithParam<THexCase> {};

TEST_P(FrameCodecHexToBytes, BufferAndCount) {
    const THexCase& c = GetParam();
    // One guard byte behind the buffer catches a write past its capacity.
    TBytes storage(c.Capacity + 1, 0xEE);
    // Neither -1 nor the 0xEE fill is an expected result, so the case fails if the count is not
    // set or unused bytes are not zeroed.
    int count = -1;
    HexToBytes(c.Text, storage.data(), c.Capacity, count, c.OddDigit);
    EXPECT_EQ(count, c.Count);
    EXPECT_EQ(TBytes(storage.begin(), storage.end() - 1), c.Bytes);
    EXPECT_EQ(storage.back(), 0xEE);
}

// Oddness is judged by digits without spaces: "A B C " has three, so with the flag the last one
// becomes 0x0C. Capacity comes first, and a padded digit that no longer fits is dropped. A bad low
// digit discards its whole byte: "AABX" gives AA and a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Examples, FrameCodecHexToBytes,
    testing::Values(
        THexCase{"spaces skipped and lower case", "aa 55 0f", false, 3, {0xAA, 0x55, 0x0F}, 3},
        THexCase{"odd digit padded", "ABC", true, 2, {0xAB, 0x0C}, 2},
        THexCase{"odd digit padded after spaces", "A B C ", true, 2, {0xAB, 0x0C}, 2},
        THexCase{"odd digit dropped without flag", "ABC", false, 2, {0xAB, 0x00}, 1},
        THexCase{"even text ignores the flag", "ABCD", true, 2, {0xAB, 0xCD}, 2},
        THexCase{"rest of the buffer zeroed", "01", false, 4, {0x01, 0x00, 0x00, 0x00}, 1},
        THexCase{"empty text zeroes the buffer", "", false, 2, {0x00, 0x00}, 0},
        THexCase{"capacity respected", "AABBCCDD", false, 2, {0xAA, 0xBB}, 2},
        THexCase{"padded digit beyond capacity", "AABBC", true, 2, {0xAA, 0xBB}, 2},
        THexCase{"zero capacity", "AABB", false, 0, {}, 0},
        THexCase{"stops at a non-hex character", "AAZZBB", false, 3, {0xAA, 0x00, 0x00}, 1},
        THexCase{"stops at a non-hex low digit", "AABX", false, 2, {0xAA, 0x00}, 1}),
    CaseNameOf<THexCase>);

TEST(FrameCodecBytesToHexText, AppendsUpperCasePairs) {
    const TBytes bytes = {0x00, 0x0F, 0xAB, 0xFF};
    std::string out = "x";
    BytesToHexText(bytes.data(), bytes.size(), out);
    EXPECT_EQ(out, "x000FABFF");
    // A length of zero appends nothing and does not clear what is already in the string.
    BytesToHexText(bytes.data(), 0, out);
    EXPECT_EQ(out, "x000FABFF");
}
