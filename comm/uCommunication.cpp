#include "comm/uCommunication.h"

#include "comm/frame_codec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

// How long each attempt of SendFrame waits for the reply.
constexpr std::uint32_t ReplyTimeout = 1000;
// One pass of the wait: short, so the window stays responsive while it lasts.
constexpr std::chrono::milliseconds WaitPass{5};
// Address and size in front of the data of a write-data payload.
constexpr std::uint16_t WriteDataHeaderSize = 4;
constexpr std::uint16_t MaxWriteDataSize = MaxPayloadSize - WriteDataHeaderSize;

constexpr std::size_t NoMagic = std::string::npos;
// The Length values a frame can have and still pass ParseFrameText.
constexpr unsigned MinFrameLengthField = 2;
constexpr unsigned MaxFrameLengthField = 1024;
// The header's text up to and including Reserved; the checksum adds 4 more.
constexpr std::size_t FrameTextOverhead = 28;
constexpr std::size_t LengthFieldEnd = 8;

// The system's millisecond tick: 32 bits that wrap, used only as differences.
std::uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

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

// What the notification hands over: copies, taken under the lock.
struct TNotice {
    TFrameNotifyEvent Handler;
    std::int32_t Source = 0;
    std::int32_t Destination = 0;
    std::string PeerIP;
    std::string Frame;
    std::string Data;
};

} // namespace

TCommunicator::TCommunicator(int defaultPort) {
    FAdapterInfo = std::make_unique<TEthernetAdapterInfo>();
    // Without the host's adapter the record stays empty, and sends without a
    // peer go to the limited broadcast address.
    FAdapterInfo->ReadLocalHost();
    FUDPServer = std::make_unique<TUDPServer>(
        defaultPort, true,
        [this](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
               int peerPort) { DoUDPRead(data, size, peerIP, peerPort); });
}

// The listener uses the lock and the fields below, so it ends first.
TCommunicator::~TCommunicator() {
    FUDPServer.reset();
}

void TCommunicator::EnterState(TCommState state) {
    FState = state;
    if (state == csIdle)
        FIdleSignal.notify_all();
}

void TCommunicator::BeginListening() {
    EnterState(csListening);
    FRxBuffer.clear();
    FLastFrame.clear();
    FLastPeerIP.clear();
}

bool TCommunicator::AwaitIdle(std::uint32_t timeout) {
    const std::uint32_t start = TickCount();
    bool timedOut = false;
    std::unique_lock lock(FLock);
    while (FState != csIdle) {
        // The window's handlers read the communicator: never pump with the lock held.
        lock.unlock();
        if (FEventPump)
            FEventPump();
        lock.lock();
        FIdleSignal.wait_for(lock, WaitPass, [this] { return FState == csIdle; });
        // Unsigned difference: a wrap of the tick does no harm.
        const std::uint32_t elapsed = TickCount() - start;
        timedOut = elapsed > timeout;
        if (timedOut)
            EnterState(csIdle);
    }
    return !timedOut;
}

bool TCommunicator::WaitForFrame(std::uint32_t timeout) {
    {
        std::lock_guard lock(FLock);
        BeginListening();
    }
    return AwaitIdle(timeout);
}

void TCommunicator::SendOnce(const std::uint8_t* buffer, std::int32_t count) {
    std::string target;
    std::int32_t port = 0;
    {
        std::lock_guard lock(FLock);
        target = SendTarget(FPeerIP, FAdapterInfo->BroadcastAddress);
        port = FPeerPort;
        BeginListening();
    }
    try {
        FUDPServer->SendBuffer(target, port, buffer,
                               static_cast<std::size_t>(std::max(count, std::int32_t{0})));
    } catch (const std::exception&) {
        // A failed send ends as a time-out, unless another frame arrives.
    }
}

bool TCommunicator::SendFrame(const std::uint8_t* buffer, std::int32_t count,
                              std::int32_t attempts) {
    bool result = false;
    {
        std::lock_guard lock(FLock);
        FNakReceived = false;
    }
    for (std::int32_t attempt = 0; attempt < attempts && !result; ++attempt) {
        SendOnce(buffer, count);
        result = AwaitIdle(ReplyTimeout);
    }
    std::lock_guard lock(FLock);
    return result && !FNakReceived;
}

bool TCommunicator::BuildWriteData(std::uint16_t address, std::uint16_t size,
                                   const std::uint8_t* data, std::uint8_t* buffer,
                                   std::uint16_t& length) {
    // Checked before anything is copied: the data must fit the frame buffer.
    if (size > MaxWriteDataSize)
        return false;
    std::memset(buffer, 0, MaxFrameSize);
    buffer[0] = static_cast<std::uint8_t>(address);
    buffer[1] = static_cast<std::uint8_t>(address >> 8);
    buffer[2] = static_cast<std::uint8_t>(size);
    buffer[3] = static_cast<std::uint8_t>(size >> 8);
    if (size > 0)
        std::memcpy(buffer + WriteDataHeaderSize, data, size);
    length = size + WriteDataHeaderSize;
    std::int32_t ownNAD = 0;
    std::int32_t peerNAD = 0;
    {
        std::lock_guard lock(FLock);
        ownNAD = FOwnNAD;
        peerNAD = FPeerNAD;
    }
    return BuildFrame(ownNAD, peerNAD, WriteDataCommand, 0, 0, buffer, length);
}

bool TCommunicator::WriteData(std::uint16_t address, std::uint16_t size, const std::uint8_t* data) {
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::uint16_t length = 0;
    if (!BuildWriteData(address, size, data, buffer.data(), length))
        return false;
    return SendFrame(buffer.data(), length, 1);
}

bool TCommunicator::StartWriteData(std::uint16_t address, std::uint16_t size,
                                   const std::uint8_t* data) {
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::uint16_t length = 0;
    if (!BuildWriteData(address, size, data, buffer.data(), length))
        return false;
    {
        std::lock_guard lock(FLock);
        FNakReceived = false;
    }
    SendOnce(buffer.data(), length);
    return true;
}

void TCommunicator::SetPeerNAD(std::int32_t nad) {
    std::lock_guard lock(FLock);
    if (nad == FPeerNAD)
        return;
    FPeerNAD = nad;
    // A new peer's address is not known yet: broadcast until it is set.
    FPeerIP.clear();
}

void TCommunicator::StopServer() {
    if (FUDPServer)
        FUDPServer->SetActive(false);
}

void TCommunicator::DoUDPRead(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                              int peerPort) {
    size = std::min(size, MaxHandledDatagram);
    TNotice notice;
    TReplyEvent reply;
    bool nak = false;
    {
        std::lock_guard lock(FLock);
        if (FState != csListening && FState != csAssembling) {
            ++FDatagramsRejected;
            return;
        }
        const std::size_t magic = FindMagic(data, size);
        if (FState == csListening) {
            if (magic == NoMagic) {
                FRxBuffer.clear();
                ++FDatagramsRejected;
                return;
            }
            EnterState(csAssembling);
        }

        FHexText.clear();
        BytesToHexText(data, size, FHexText);
        TFrameFields frame;
        const TGathered gathered =
            GatherText(FRxBuffer, FHexText, magic == NoMagic ? NoMagic : 2 * magic, frame);
        if (gathered == TGathered::Dropped) {
            ++FDatagramsRejected;
            return;
        }
        // Gathering stays bounded whatever arrives.
        if (gathered == TGathered::Appended && FRxBuffer.size() > MaxRxBufferLength) {
            FRxBuffer.clear();
            EnterState(csListening);
            ++FDatagramsRejected;
            return;
        }
        if (!ParseFrame(FRxBuffer, frame)) {
            // Text that can never become a frame would block every push behind it.
            if (CanNeverValidate(FRxBuffer)) {
                FRxBuffer.clear();
                EnterState(csListening);
                ++FDatagramsRejected;
            }
            return;
        }
        if (!IsAcceptable(frame)) {
            FRxBuffer.clear();
            ++FDatagramsRejected;
            return;
        }

        // FNakReceived and the last-frame fields are set in the same critical
        // section as csIdle, so whoever sees csIdle sees them too.
        FNakReceived = frame.AckCode >= 2;
        FLastSource = frame.Source;
        FLastDestination = frame.Destination;
        EnterState(csIdle);
        FLastFrame = FRxBuffer;
        FLastData = std::move(frame.Data);
        FLastPeerIP = peerIP;
        FRxBuffer.clear();

        if (FNotifyArmed && FOnFrame) {
            FNotifyArmed = false;
            notice = TNotice{FOnFrame,    FLastSource, FLastDestination,
                             FLastPeerIP, FLastFrame,  FLastData};
        } else {
            reply = FOnReply;
            nak = FNakReceived;
        }
    }
    // Outside the lock: the handlers call back into the communicator.
    if (notice.Handler)
        notice.Handler(notice.Source, notice.Destination, notice.PeerIP, notice.Frame, notice.Data,
                       peerPort);
    else if (reply)
        reply(nak);
}

std::string TCommunicator::SendTarget(const std::string& peerIP,
                                      const std::string& broadcastAddress) {
    if (!peerIP.empty())
        return peerIP;
    if (IsValidIPAddress(broadcastAddress) && broadcastAddress != "0.0.0.0")
        return broadcastAddress;
    return "255.255.255.255";
}

void TCommunicator::SetEventPump(std::function<void()> pump) {
    FEventPump = std::move(pump);
}

TCommState TCommunicator::State() const {
    std::lock_guard lock(FLock);
    return FState;
}

void TCommunicator::SetState(TCommState state) {
    std::lock_guard lock(FLock);
    EnterState(state);
}

bool TCommunicator::NotifyArmed() const {
    std::lock_guard lock(FLock);
    return FNotifyArmed;
}

void TCommunicator::SetNotifyArmed(bool armed) {
    std::lock_guard lock(FLock);
    FNotifyArmed = armed;
}

void TCommunicator::SetOnFrame(TFrameNotifyEvent handler) {
    std::lock_guard lock(FLock);
    FOnFrame = std::move(handler);
}

void TCommunicator::SetOnReply(TReplyEvent handler) {
    std::lock_guard lock(FLock);
    FOnReply = std::move(handler);
}

std::int32_t TCommunicator::OwnNAD() const {
    std::lock_guard lock(FLock);
    return FOwnNAD;
}

void TCommunicator::SetOwnNAD(std::int32_t nad) {
    std::lock_guard lock(FLock);
    FOwnNAD = nad;
}

std::int32_t TCommunicator::PeerNAD() const {
    std::lock_guard lock(FLock);
    return FPeerNAD;
}

std::string TCommunicator::PeerIP() const {
    std::lock_guard lock(FLock);
    return FPeerIP;
}

void TCommunicator::SetPeerIP(const std::string& ip) {
    std::lock_guard lock(FLock);
    FPeerIP = ip;
}

std::int32_t TCommunicator::PeerPort() const {
    std::lock_guard lock(FLock);
    return FPeerPort;
}

void TCommunicator::SetPeerPort(std::int32_t port) {
    std::lock_guard lock(FLock);
    FPeerPort = port;
}

bool TCommunicator::NakReceived() const {
    std::lock_guard lock(FLock);
    return FNakReceived;
}

std::string TCommunicator::RxBuffer() const {
    std::lock_guard lock(FLock);
    return FRxBuffer;
}

std::string TCommunicator::LastFrame() const {
    std::lock_guard lock(FLock);
    return FLastFrame;
}

std::string TCommunicator::LastData() const {
    std::lock_guard lock(FLock);
    return FLastData;
}

std::string TCommunicator::LastPeerIP() const {
    std::lock_guard lock(FLock);
    return FLastPeerIP;
}

std::int32_t TCommunicator::LastSource() const {
    std::lock_guard lock(FLock);
    return FLastSource;
}

std::int32_t TCommunicator::LastDestination() const {
    std::lock_guard lock(FLock);
    return FLastDestination;
}
