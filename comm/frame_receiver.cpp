#include "comm/frame_receiver.h"

#include "comm/frame_codec.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::size_t NoMagic = std::string::npos;
// The Length values a frame can have and still pass ParseFrameText.
constexpr unsigned MinFrameLengthField = 2;
constexpr unsigned MaxFrameLengthField = 1024;
// The header's text up to and including Reserved; the checksum adds 4 more.
constexpr std::size_t FrameTextOverhead = 28;
constexpr std::size_t LengthFieldEnd = 8;

// Byte index of the first magic AA 55. Searching the bytes, not their text,
// keeps a match on the byte grid (0A A5 5F is no frame start).
std::size_t FindMagic(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xAA && data[i + 1] == 0x55)
            return i;
    }
    return NoMagic;
}

struct TFrameFields {
    std::int32_t Source = 0;
    std::int32_t Destination = 0;
    std::uint8_t AckCode = 0;
    std::uint8_t Reserved = 0;
    std::string Data;
};

bool ParseFrame(std::string_view text, TFrameFields& frame) {
    return ParseFrameText(text, frame.Source, frame.Destination, frame.AckCode, frame.Reserved,
                          frame.Data);
}

// Controllers send 1 (ACK) to 127 (NAK codes); 0 and the codes that read as
// negative come from requests, such as another server's, and are no reply.
bool IsAcceptable(const TFrameFields& frame) {
    return static_cast<std::int8_t>(frame.AckCode) > 0 && frame.Reserved == 0;
}

// For gathered text that begins with the magic and did not validate: true when
// no further datagram can make it valid, because its Length is out of range or
// the whole frame by its Length is already there.
bool CanNeverValidate(std::string_view text) {
    if (text.size() < LengthFieldEnd)
        return false;
    std::uint8_t lengthBytes[2] = {};
    int count = 0;
    HexToBytes(text.substr(4, 4), lengthBytes, sizeof lengthBytes, count, false);
    const unsigned length = lengthBytes[0] | (lengthBytes[1] << 8);
    if (length < MinFrameLengthField || length > MaxFrameLengthField)
        return true;
    return text.size() >= 2 * std::size_t{length} + FrameTextOverhead;
}

enum class TGathered { Dropped, Started, Appended };

// Puts a datagram's text (magic: its first magic's character index, or NoMagic)
// into the gathered text of a frame under way.
TGathered GatherText(std::string& rxBuffer, std::string_view text, std::size_t magic,
                     TFrameFields& scratch) {
    if (magic != NoMagic) {
        const std::string_view fromMagic = text.substr(magic);
        // A datagram that holds a whole valid frame is taken on its own, so
        // stale text gathered before it cannot hide it.
        if (rxBuffer.empty() || ParseFrame(fromMagic, scratch)) {
            rxBuffer.assign(fromMagic);
            return TGathered::Started;
        }
    } else if (rxBuffer.empty()) {
        // After a rejected frame: text without a frame start cannot begin one.
        return TGathered::Dropped;
    }
    rxBuffer.append(text);
    return TGathered::Appended;
}

} // namespace

void TFrameReceiver::BeginListening() {
    State = csListening;
    RxBuffer.clear();
}

TFrameReceiver::TResult TFrameReceiver::Receive(const std::uint8_t* data, std::size_t size,
                                                TAcceptedFrame& accepted) {
    size = std::min(size, MaxHandledDatagram);
    if (State != csListening && State != csAssembling)
        return TResult::Rejected;
    const std::size_t magic = FindMagic(data, size);
    if (State == csListening) {
        if (magic == NoMagic) {
            RxBuffer.clear();
            return TResult::Rejected;
        }
        State = csAssembling;
    }

    FHexText.clear();
    BytesToHexText(data, size, FHexText);
    TFrameFields frame;
    const TGathered gathered =
        GatherText(RxBuffer, FHexText, magic == NoMagic ? NoMagic : 2 * magic, frame);
    if (gathered == TGathered::Dropped)
        return TResult::Rejected;
    // Gathering stays bounded whatever arrives.
    if (gathered == TGathered::Appended && RxBuffer.size() > MaxRxBufferLength) {
        RxBuffer.clear();
        State = csListening;
        return TResult::Rejected;
    }
    if (!ParseFrame(RxBuffer, frame)) {
        // Text that can never become a frame would block every push behind it.
        if (CanNeverValidate(RxBuffer)) {
            RxBuffer.clear();
            State = csListening;
            return TResult::Rejected;
        }
        return TResult::Gathering;
    }
    if (!IsAcceptable(frame)) {
        RxBuffer.clear();
        return TResult::Rejected;
    }

    State = csIdle;
    accepted.Source = frame.Source;
    accepted.Destination = frame.Destination;
    accepted.AckCode = frame.AckCode;
    accepted.Frame = std::move(RxBuffer);
    accepted.Data = std::move(frame.Data);
    RxBuffer.clear();
    return TResult::Accepted;
}
