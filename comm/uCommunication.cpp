/*
 * Sends write requests to a controller over UDP and turns incoming datagrams into replies or
 * notifications. A send copies its target under FLock, starts listening, then hands the bytes to
 * FUDPServer. Datagrams come back on the endpoint's thread through DoUDPRead, where FReceiver
 * decides which of them make a frame. An accepted frame sets csIdle, which wakes a caller blocked
 * in AwaitIdle. Listening has to start before the send, because FReceiver rejects whatever arrives
 * while no frame is awaited.
 */
#include "comm/uCommunication.h"

#include "comm/frame_codec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>

namespace {

// How long each attempt of SendFrame waits for the reply.
constexpr std::uint32_t ReplyTimeout = 1000;
// One pass of the wait: short, so the window stays responsive while it lasts.
constexpr std::chrono::milliseconds WaitPass{5};
// The system's millisecond tick: 32 bits that wrap, used only as differences.
std::uint32_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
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
    // This starts the endpoint's thread but binds no port yet; the first send opens the socket if
    // nothing has opened it before.
    FUDPServer = std::make_unique<TUDPServer>(
        defaultPort, true,
        [this](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
               int peerPort) { DoUDPRead(data, size, peerIP, peerPort); });
}

// The listener uses the lock and the fields below, so it ends first.
TCommunicator::~TCommunicator() {
    // Members are destroyed in reverse order of declaration, so FUDPServer, declared first, would
    // outlive FLock and FReceiver. The reset joins the endpoint's thread, so no DoUDPRead is left
    // running on it.
    FUDPServer.reset();
}

void TCommunicator::EnterState(TCommState state) {
    FReceiver.State = state;
    if (state == csIdle)
        FIdleSignal.notify_all();
}

// FLastData, FLastSource and FLastDestination keep the previous frame's values, and an arming
// stays in force.
void TCommunicator::BeginListening() {
    FReceiver.BeginListening();
    FLastFrame.clear();
    FLastPeerIP.clear();
}

// Works in passes of pump, wait and time check; a state that is already csIdle returns true at
// once. The caller must not hold FLock. On the endpoint's thread this would hold up the very
// DoUDPRead it waits for.
bool TCommunicator::AwaitIdle(std::uint32_t timeout) {
    const std::uint32_t start = TickCount();
    bool timedOut = false;
    std::unique_lock lock(FLock);
    while (FReceiver.State != csIdle) {
        // The window's handlers read the communicator: never pump with the lock held.
        lock.unlock();
        if (FEventPump)
            FEventPump();
        lock.lock();
        FIdleSignal.wait_for(lock, WaitPass, [this] { return FReceiver.State == csIdle; });
        // Unsigned difference: a wrap of the tick does no harm.
        const std::uint32_t elapsed = TickCount() - start;
        // A start of 4294967290 and a reading of 5 give 11. With a timeout of 1000, an elapsed
        // 1000 goes on and 1001 ends the wait.
        timedOut = elapsed > timeout;
        // Leaving the listening state also makes FReceiver reject a reply that comes too late.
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
        // FLock must be free here: SendBuffer may wait for the endpoint's thread to open the
        // socket, and that thread may be in DoUDPRead waiting for FLock. A negative count is sent
        // as 0, since the cast would make it a huge size.
        FUDPServer->SendBuffer(target, port, buffer,
                               static_cast<std::size_t>(std::max(count, std::int32_t{0})));
    } catch (const std::exception&) {
        // A failed send ends as a time-out, unless another frame arrives.
    }
}

// Sends until a wait ends in csIdle or the attempts run out; three unanswered attempts take about
// three seconds. A NAK also ends the wait, so it is not retried and the result is false. With
// attempts of 0 nothing is sent.
bool TCommunicator::SendFrame(const std::uint8_t* buffer, std::int32_t count,
                              std::int32_t attempts) {
    bool result = false;
    {
        std::lock_guard lock(FLock);
        // Without this, a wait ended by SetState(csIdle) would report the NAK of an earlier
        // exchange.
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
    std::int32_t ownNAD = 0;
    std::int32_t peerNAD = 0;
    {
        // One critical section for both, so the frame carries a matching pair of NADs.
        std::lock_guard lock(FLock);
        ownNAD = FOwnNAD;
        peerNAD = FPeerNAD;
    }
    return BuildWriteDataFrame(ownNAD, peerNAD, address, size, data, buffer, length);
}

// Address and size take 4 of the payload's 1023 bytes, so a size of 1019 fits and 1020 returns
// false unsent. False also stands for a time-out or a NAK.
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
        // Cleared before the send, because the reply may be handled before SendOnce returns.
        FNakReceived = false;
    }
    SendOnce(buffer.data(), length);
    // True means only that the request was built. No time-out runs here: the state stays listening
    // until a frame is accepted or the state is set.
    return true;
}

// Call this before SetPeerIP: a changed NAD clears the address, while the same NAD keeps it.
void TCommunicator::SetPeerNAD(std::int32_t nad) {
    std::lock_guard lock(FLock);
    if (nad == FPeerNAD)
        return;
    FPeerNAD = nad;
    // A new peer's address is not known yet: broadcast until it is set.
    FPeerIP.clear();
}

// Closes the socket but leaves the endpoint's thread running, so a later send opens it again.
void TCommunicator::StopServer() {
    if (FUDPServer)
        FUDPServer->SetActive(false);
}

void TCommunicator::DoUDPRead(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                              int peerPort) {
    TNotice notice;
    TReplyEvent reply;
    bool nak = false;
    {
        std::lock_guard lock(FLock);
        TAcceptedFrame frame;
        const TFrameReceiver::TResult result = FReceiver.Receive(data, size, frame);
        if (result == TFrameReceiver::TResult::Rejected)
            ++FDatagramsRejected;
        if (result != TFrameReceiver::TResult::Accepted)
            return;

        // FNakReceived and the last-frame fields are set in the same critical
        // section as csIdle, so whoever sees csIdle sees them too.
        FNakReceived = frame.Nak();
        FLastSource = frame.Source;
        FLastDestination = frame.Destination;
        // Receive has already set csIdle; this call is for the wake-up.
        EnterState(csIdle);
        FLastFrame = std::move(frame.Frame);
        FLastData = std::move(frame.Data);
        FLastPeerIP = peerIP;

        // An arming serves one frame, and later ones go to FOnReply until it is renewed. Without a
        // handler in FOnFrame the arming stays and the frame counts as a reply.
        if (FReceiver.NotifyArmed && FOnFrame) {
            FReceiver.NotifyArmed = false;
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
    return FReceiver.State;
}

// Setting csIdle ends a running wait as a success. Unlike BeginListening, setting csListening
// keeps the gathered text.
void TCommunicator::SetState(TCommState state) {
    std::lock_guard lock(FLock);
    EnterState(state);
}

bool TCommunicator::NotifyArmed() const {
    std::lock_guard lock(FLock);
    return FReceiver.NotifyArmed;
}

void TCommunicator::SetNotifyArmed(bool armed) {
    std::lock_guard lock(FLock);
    FReceiver.NotifyArmed = armed;
}

// A call that DoUDPRead has already copied may still reach the old handler after this returns.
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
    return FReceiver.RxBuffer;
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
