// Feeds a sequence of datagrams to the communicator's receive handler and checks
// after each one that the gathered text stays bounded, that only valid frames
// are accepted and that the one-shot notification fires exactly when it should.
//
// Input: datagrams one after the other, each a 16-bit little-endian prefix and
// its bytes. The prefix's low 14 bits are the length (cut to the endpoint's
// largest datagram and to what is left of the input). With its top bit clear
// the window has set the communicator listening and armed it again after an
// accepted frame; with it set, the datagram meets the idle communicator.
#include "comm/frame_codec.h"
#include "comm/uCommunication.h"
#include "net/adapter_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const std::string PeerAddress = "127.0.0.1";
constexpr int PeerPortNumber = 40000;
constexpr std::uint16_t LengthMask = 0x3FFF;
constexpr std::uint16_t StayIdleFlag = 0x8000;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct TNotification {
    int Calls = 0;
    std::int32_t Source = 0;
    std::int32_t Destination = 0;
    std::string PeerIP;
    std::string Frame;
    std::string Data;
    std::int32_t PeerPort = 0;
};

TNotification LastNotification;

// One communicator for the whole run: building one per input would cost more
// than the input. A fixed adapter table keeps the machine's real one out of it.
TCommunicator& Communicator() {
    static TCommunicator* communicator = [] {
        InstallAdapterTableSource({[](std::vector<TAdapterTableEntry>& entries) {
                                       entries = {{"lo", "loopback", "127.0.0.1", "255.0.0.0"}};
                                       return true;
                                   },
                                   [] { return std::string("127.0.0.1"); }});
        auto* created = new TCommunicator();
        created->SetOnFrame([](std::int32_t source, std::int32_t destination,
                               const std::string& peerIP, const std::string& frame,
                               const std::string& data, std::int32_t peerPort) {
            LastNotification = {
                LastNotification.Calls + 1, source, destination, peerIP, frame, data, peerPort};
        });
        return created;
    }();
    return *communicator;
}

bool IsKnownState(TCommState state) {
    return state == csInitial || state == csSocketError || state == csIdle ||
           state == csListening || state == csAssembling;
}

void ListenArmed(TCommunicator& communicator) {
    communicator.SetState(csListening);
    communicator.SetNotifyArmed(true);
}

void CheckAcceptedFrame(TCommunicator& communicator, bool wasArmed) {
    const std::string frame = communicator.LastFrame();
    Check(frame.compare(0, 4, "AA55") == 0);
    std::int32_t source = 0;
    std::int32_t destination = 0;
    std::uint8_t ackCode = 0;
    std::uint8_t reserved = 0;
    std::string data;
    Check(ParseFrameText(frame, source, destination, ackCode, reserved, data));
    Check(ackCode >= 1 && ackCode <= 127 && reserved == 0);
    Check(communicator.NakReceived() == (ackCode >= 2));
    Check(communicator.LastSource() == source && communicator.LastDestination() == destination);
    Check(communicator.LastData() == data && communicator.LastPeerIP() == PeerAddress);
    Check(communicator.RxBuffer().empty());
    Check(!communicator.NotifyArmed());
    if (wasArmed) {
        Check(LastNotification.Calls == 1);
        Check(LastNotification.Source == source && LastNotification.Destination == destination);
        Check(LastNotification.PeerIP == PeerAddress && LastNotification.Frame == frame);
        Check(LastNotification.Data == data && LastNotification.PeerPort == PeerPortNumber);
    } else {
        Check(LastNotification.Calls == 0);
    }
}

void FeedDatagram(TCommunicator& communicator, const std::uint8_t* data, std::size_t size) {
    const TCommState stateBefore = communicator.State();
    const std::string bufferBefore = communicator.RxBuffer();
    const std::string lastFrameBefore = communicator.LastFrame();
    const bool armedBefore = communicator.NotifyArmed();
    LastNotification = {};

    communicator.DoUDPRead(data, size, PeerAddress, PeerPortNumber);

    const TCommState state = communicator.State();
    const std::string buffer = communicator.RxBuffer();
    Check(IsKnownState(state));
    // Only the text that starts a frame, from one datagram, may exceed the
    // longest frame text; anything appended to gathered text stays within it.
    Check(buffer.size() <= 2 * TCommunicator::MaxHandledDatagram);
    if (!bufferBefore.empty()) {
        Check(buffer.size() <= TCommunicator::MaxRxBufferLength);
    }

    if (stateBefore != csListening && stateBefore != csAssembling) {
        Check(state == stateBefore && buffer == bufferBefore);
        Check(communicator.LastFrame() == lastFrameBefore && LastNotification.Calls == 0);
        return;
    }
    if (state == csIdle) {
        CheckAcceptedFrame(communicator, armedBefore);
    } else {
        Check(state == csListening || state == csAssembling);
        Check(LastNotification.Calls == 0);
        Check(communicator.NotifyArmed() == armedBefore);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TCommunicator& communicator = Communicator();
    // A datagram without a frame start, met while listening, empties the
    // gathered text, so every input starts from the same state.
    static const std::uint8_t noBytes[1] = {};
    ListenArmed(communicator);
    communicator.DoUDPRead(noBytes, 0, PeerAddress, PeerPortNumber);
    Check(communicator.RxBuffer().empty() && communicator.State() == csListening);

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint16_t prefix = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        const std::size_t length =
            std::min<std::size_t>({static_cast<std::size_t>(prefix & LengthMask),
                                   TUDPServer::MaxDatagramSize, size - at});
        if ((prefix & StayIdleFlag) == 0 && communicator.State() == csIdle) {
            ListenArmed(communicator);
        }
        FeedDatagram(communicator, data + at, length);
        at += length;
    }
    return 0;
}
