// TCommunicator: gathering frames from datagrams, the one-shot notification,
// and send-and-wait over real loopback sockets.
#include "comm/uCommunication.h"

#include "comm/frame_codec.h"
#include "udp_test_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using TBytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A frame as a controller sends it: command 50 and two payload bytes.
TBytes Frame(std::int32_t source, std::int32_t destination, std::uint8_t ackCode,
             std::uint8_t reserved = 0, TBytes payload = {0x17, 0x04}) {
    // BuildFrame works in place: the payload goes in at the start of a buffer with room for the
    // largest frame, and comes out behind the header.
    TBytes buffer(MaxFrameSize, 0);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    // Passed in as the payload's size and handed back as the whole frame's. A frame adds 17 bytes:
    // 14 of header, the command and 2 of checksum, so the default payload of 2 gives 19.
    std::uint16_t length = static_cast<std::uint16_t>(payload.size());
    EXPECT_TRUE(BuildFrame(source, destination, WriteDataCommand, ackCode, reserved, buffer.data(),
                           length));
    buffer.resize(length);
    return buffer;
}

// The default acknowledge code of 1 makes this a frame the communicator accepts; tests tell pushes
// apart by their source number.
TBytes Push(std::int32_t source = 1000) {
    return Frame(source, 0, 1);
}

// The communicator keeps gathered text and frames as hex text, two characters a byte, so expected
// values go through the same conversion.
std::string Hex(const TBytes& bytes) {
    std::string text;
    BytesToHexText(bytes.data(), bytes.size(), text);
    return text;
}

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes joined;
    for (const TBytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The end is cut to the size, so a large number such as 99 means "to the end"; the start must lie
// within the bytes.
TBytes Slice(const TBytes& bytes, std::size_t from, std::size_t to) {
    return TBytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

// Flips the last byte, which belongs to the checksum, so that magic, length and content stay valid
// and the checksum alone can be the reason for a refusal.
TBytes WithBadChecksum(TBytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}

// Holds no AA 55, so it cannot start a frame. That also makes it a recognisable datagram when it
// is sent as it stands.
const TBytes Junk{0x01, 0x02, 0x03, 0x04};

// Calls the read handler directly, without a socket or a listener thread, so the outcome can be
// checked as soon as this returns.
void Feed(TCommunicator& comm, const TBytes& datagram, int peerPort = 4000) {
    comm.DoUDPRead(datagram.data(), datagram.size(), "127.0.0.1", peerPort);
}

TEST(Communicator, StartsWithNothingOpen) {
    TCommunicator comm;
    EXPECT_EQ(comm.State(), csInitial);
    EXPECT_FALSE(comm.UDPServer().Active());
    EXPECT_EQ(comm.UDPServer().DefaultPort(), 8442);
    EXPECT_FALSE(comm.NotifyArmed());
    EXPECT_FALSE(comm.NakReceived());
    EXPECT_EQ(comm.OwnNAD(), 1);
    EXPECT_EQ(comm.PeerNAD(), -1);
    EXPECT_EQ(comm.PeerPort(), 8442);
    EXPECT_EQ(comm.PeerIP(), "");
    EXPECT_EQ(comm.LastFrame(), "");
}

// ---- Gathering: one row per datagram sequence, fed to a listening communicator.

struct TGatherCase {
    // A row may stop after RxBuffer: the empty LastFrame then also switches off the checks of
    // source, peer and data. LastData starts with the command, 50 being hex 32, followed by the
    // default payload 17 04.
    const char* Name;
    std::vector<TBytes> Datagrams;
    TCommState State;
    std::string RxBuffer;
    std::string LastFrame = {}; // empty: nothing accepted
    std::int32_t LastSource = 0;
    std::string LastData = "321704";
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TGatherCase& c, std::ostream* os) {
    *os << c.Name;
}

// Built by a function because the rows share frames and derive their expected text from them. A
// default push is 19 bytes, so a cut at 9 falls inside the 14-byte header, after the magic and the
// length.
std::vector<TGatherCase> GatherCases() {
    const TBytes push = Push(1000);
    const TBytes other = Push(2000);
    const TBytes ackZero = Frame(7, 0, 0);
    // Length 1024 announced, far from complete: waits for more text.
    const TBytes longHeader = {0xAA, 0x55, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Length 1024: the largest frame the parser takes, 2076 characters.
    const TBytes largest = Frame(1, 0, 1, 0, TBytes(1021, 0x22));
    TBytes padded = Join({Junk, push});
    // Junk and push take 23 bytes, filled up to 3000. Of the 2048 bytes handled, the 4 of junk are
    // cut, leaving 2044 bytes or 4088 characters as the last frame. The 2080 limit does not strike
    // here, where one datagram arrives while listening, as it does when a second one is added to
    // waiting text.
    padded.resize(3000, 0x11);
    // An accepted frame's text runs from the magic to the end of what was gathered, later bytes
    // included. A frame refused for its acknowledge code leaves csAssembling with an empty buffer,
    // while a bad checksum or length goes back to csListening. The off-grid row reads 0AA55F00,
    // where AA55 begins at an odd character. The overflow rows reach 28 + 2200 = 2228 and 2076 +
    // 200 = 2276 characters, both past 2080.
    return {
        {"whole_push", {push}, csIdle, "", Hex(push), 1000},
        {"split_over_two_datagrams",
         {Slice(push, 0, 9), Slice(push, 9, 99)},
         csIdle,
         "",
         Hex(push),
         1000},
        {"first_part_waits_for_more", {Slice(push, 0, 9)}, csAssembling, Hex(Slice(push, 0, 9))},
        {"junk_before_the_magic_is_cut", {Join({Junk, push})}, csIdle, "", Hex(push), 1000},
        {"two_frames_in_one_datagram_first_wins",
         {Join({push, other})},
         csIdle,
         "",
         Hex(Join({push, other})),
         1000},
        {"no_magic_while_listening", {Junk}, csListening, ""},
        {"empty_datagram", {TBytes{}}, csListening, ""},
        {"magic_off_the_byte_grid_is_no_start", {{0x0A, 0xA5, 0x5F, 0x00}}, csListening, ""},
        {"ack_zero_is_rejected", {ackZero}, csAssembling, ""},
        {"ack_zero_then_noise_is_dropped", {ackZero, Junk}, csAssembling, ""},
        {"ack_zero_then_noise_then_push", {ackZero, Junk, push}, csIdle, "", Hex(push), 1000},
        {"bad_checksum_is_dropped_at_once", {WithBadChecksum(push)}, csListening, ""},
        {"bad_checksum_then_push", {WithBadChecksum(push), push}, csIdle, "", Hex(push), 1000},
        {"truncated_frame_then_push", {Slice(other, 0, 9), push}, csIdle, "", Hex(push), 1000},
        {"length_out_of_range_is_dropped", {{0xAA, 0x55, 0xFF, 0xFF, 0, 0, 0, 0}}, csListening, ""},
        {"overflow_past_2080_characters_clears", {longHeader, TBytes(1100, 0x11)}, csListening, ""},
        {"overflow_clears_even_a_completed_frame",
         {Slice(largest, 0, 20), Join({Slice(largest, 20, 2000), TBytes(100, 0x11)})},
         csListening,
         ""},
        {"largest_frame_split_in_two",
         {Slice(largest, 0, 20), Slice(largest, 20, 2000)},
         csIdle,
         "",
         Hex(largest),
         1,
         "32" + std::string(2042, '2')},
        {"only_the_first_2048_bytes_are_handled",
         {padded},
         csIdle,
         "",
         Hex(Slice(padded, Junk.size(), 2048)),
         1000},
    };
}

class CommunicatorGathering : public testing::TestWithParam<TGatherCase> {};

TEST_P(CommunicatorGathering, EndsInTheExpectedState) {
    const TGatherCase& row = GetParam();
    TCommunicator comm;
    // A new communicator is in csInitial, where datagrams are dropped, so it has to be put into
    // listening first.
    comm.SetState(csListening);
    for (const TBytes& datagram : row.Datagrams)
        Feed(comm, datagram);

    EXPECT_EQ(comm.State(), row.State);
    EXPECT_EQ(comm.RxBuffer(), row.RxBuffer);
    EXPECT_EQ(comm.LastFrame(), row.LastFrame);
    // Without an accepted frame there is no source or data to compare, and the row holds just
    // defaults for them.
    if (!row.LastFrame.empty()) {
        EXPECT_EQ(comm.LastSource(), row.LastSource);
        EXPECT_EQ(comm.LastPeerIP(), "127.0.0.1");
        EXPECT_EQ(comm.LastData(), row.LastData);
    }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, CommunicatorGathering, testing::ValuesIn(GatherCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The code is judged as a signed byte: above 0 is accepted and above 1 is also a NAK. So 127 is
// the highest accepted code, and 128 reads as -128 and is refused. A reserved byte of 1 refuses
// even a code of 1.
struct TAckCase {
    const char* Name;
    std::uint8_t AckCode;
    std::uint8_t Reserved;
    bool Accepted;
    bool Nak;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TAckCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommunicatorAckCodes : public testing::TestWithParam<TAckCase> {};

TEST_P(CommunicatorAckCodes, DecideAcceptanceAndNak) {
    const TAckCase& row = GetParam();
    TCommunicator comm;
    comm.SetState(csListening);
    Feed(comm, Frame(5, 6, row.AckCode, row.Reserved));

    EXPECT_EQ(comm.State(), row.Accepted ? csIdle : csAssembling);
    EXPECT_EQ(comm.NakReceived(), row.Nak);
    EXPECT_EQ(comm.LastFrame().empty(), !row.Accepted);
    // Empty for both outcomes: a complete frame's text is used up even when the frame is refused.
    EXPECT_EQ(comm.RxBuffer(), "");
}

INSTANTIATE_TEST_SUITE_P(Codes, CommunicatorAckCodes,
                         testing::Values(TAckCase{"ack_0", 0, 0, false, false},
                                         TAckCase{"ack_1_is_ack", 1, 0, true, false},
                                         TAckCase{"ack_2_is_nak", 2, 0, true, true},
                                         TAckCase{"ack_127_is_nak", 127, 0, true, true},
                                         TAckCase{"ack_128_reads_negative", 128, 0, false, false},
                                         TAckCase{"ack_255_reads_negative", 255, 0, false, false},
                                         TAckCase{"reserved_1", 1, 1, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

class CommunicatorDropsIn : public testing::TestWithParam<TCommState> {};

// Leaves one accepted frame and one partial text behind before entering the tested state, so that
// a datagram wrongly handled there would show as a change in either of them.
TEST_P(CommunicatorDropsIn, StatesThatDoNotListen) {
    TCommunicator comm;
    comm.SetState(csListening);
    Feed(comm, Push(1));
    comm.SetState(csListening); // as the window does: the buffer is not cleared
    const TBytes partial = Slice(Push(2), 0, 9);
    Feed(comm, partial);
    comm.SetState(GetParam());

    // A complete, valid push: in csListening it would be accepted, so nothing but the state can be
    // what keeps it out.
    Feed(comm, Push(3), 4001);
    Feed(comm, Junk, 4001);

    EXPECT_EQ(comm.State(), GetParam());
    EXPECT_EQ(comm.RxBuffer(), Hex(partial));
    EXPECT_EQ(comm.LastFrame(), Hex(Push(1)));
    EXPECT_EQ(comm.LastSource(), 1);
}

INSTANTIATE_TEST_SUITE_P(States, CommunicatorDropsIn,
                         testing::Values(csInitial, csSocketError, csIdle));

// The 9 stale bytes hold a valid magic and length, so they could pass for the start of the next
// frame. The last frame must be the second push alone, with no stale text in front.
TEST(CommunicatorGatheringAfterTimeOut, StaleTextDoesNotHideTheNextPush) {
    TCommunicator comm;
    comm.SetState(csListening);
    Feed(comm, Slice(Push(1), 0, 9));
    // The window's csListening after a cycle keeps the partial text.
    comm.SetState(csListening);
    Feed(comm, Push(2));

    EXPECT_EQ(comm.State(), csIdle);
    EXPECT_EQ(comm.LastSource(), 2);
    EXPECT_EQ(comm.LastFrame(), Hex(Push(2)));
}

// ---- The one-shot notification.

struct TNotification {
    // Fields follow the order of the handler's arguments, because the log fills them by position.
    std::int32_t Source = 0;
    std::int32_t Destination = 0;
    std::string PeerIP;
    std::string Frame;
    std::string Data;
    std::int32_t PeerPort = 0;
};

// Records what the handler was given, from whichever thread calls it. The handler keeps references
// to this log and to the communicator, so both must outlive the last call; a test with a live
// listener has to stop it before its log goes away.
class TNotificationLog {
public:
    TFrameNotifyEvent Handler(TCommunicator& comm) {
        return [this, &comm](std::int32_t source, std::int32_t destination,
                             const std::string& peerIP, const std::string& frame,
                             const std::string& data, std::int32_t peerPort) {
            // What the window's handler does; it must not find the lock held.
            comm.SetPeerNAD(source);
            comm.SetOwnNAD(3);
            // Has to come after SetPeerNAD, which empties the peer's IP when the number changes.
            comm.SetPeerIP(peerIP);
            comm.SetPeerPort(peerPort);
            {
                // Taken after the setters, so a test that sees the call in the log also sees the
                // peer values it set. The block releases the lock before the waiting thread is
                // woken.
                std::lock_guard lock(FLock);
                FCalls.push_back({source, destination, peerIP, frame, data, peerPort});
            }
            FArrived.notify_all();
        };
    }

    // Counts calls made before the wait began as well, so a fast listener is not missed. Returns
    // false once TestWaitLimit has passed without enough calls.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(FLock);
        return FArrived.wait_for(lock, TestWaitLimit, [&] { return FCalls.size() >= count; });
    }

    // Hands out a copy made under the lock, so a test can look through it while the listener adds
    // more.
    std::vector<TNotification> Calls() {
        std::lock_guard lock(FLock);
        return FCalls;
    }

private:
    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<TNotification> FCalls;
};

// Goes through armed, disarmed and armed again. The call itself disarms, so the second push
// changes the last source but adds no entry, and the third is reported because the test armed it
// anew.
TEST(CommunicatorNotification, IsOneShotPerArming) {
    TCommunicator comm;
    TNotificationLog log;
    comm.SetOnFrame(log.Handler(comm));
    const TBytes push = Frame(1000, 77, 1, 0, {0xAB});

    comm.SetNotifyArmed(true);
    comm.SetState(csListening);
    // The junk in front must not reach the handler: the frame text it gets starts at the magic.
    Feed(comm, Join({Junk, push}), 5555);
    ASSERT_EQ(log.Calls().size(), 1u);
    const TNotification call = log.Calls()[0];
    EXPECT_EQ(call.Source, 1000);
    EXPECT_EQ(call.Destination, 77);
    EXPECT_EQ(call.PeerIP, "127.0.0.1");
    EXPECT_EQ(call.Frame, Hex(push));
    EXPECT_EQ(call.Data, "32AB");
    EXPECT_EQ(call.PeerPort, 5555);
    EXPECT_FALSE(comm.NotifyArmed());
    EXPECT_EQ(comm.State(), csIdle);
    EXPECT_EQ(comm.PeerNAD(), 1000);
    EXPECT_EQ(comm.PeerPort(), 5555);

    // Disarmed: the frame is taken, nobody is called.
    comm.SetState(csListening);
    Feed(comm, Push(2000));
    EXPECT_EQ(comm.State(), csIdle);
    EXPECT_EQ(comm.LastSource(), 2000);
    EXPECT_EQ(log.Calls().size(), 1u);

    comm.SetNotifyArmed(true);
    comm.SetState(csListening);
    Feed(comm, Push(3000));
    ASSERT_EQ(log.Calls().size(), 2u);
    EXPECT_EQ(log.Calls()[1].Source, 3000);
}

// Code 0 makes a complete frame with a good checksum that is still refused. The arming must
// survive it, or the next valid frame would go unreported.
TEST(CommunicatorNotification, RejectedFrameDoesNotDisarm) {
    TCommunicator comm;
    TNotificationLog log;
    comm.SetOnFrame(log.Handler(comm));
    comm.SetNotifyArmed(true);
    comm.SetState(csListening);

    Feed(comm, Frame(5, 6, 0));

    EXPECT_TRUE(log.Calls().empty());
    EXPECT_TRUE(comm.NotifyArmed());
}

TEST(CommunicatorPeer, SetPeerNADClearsThePeerIPOnlyOnChange) {
    TCommunicator comm;
    comm.SetPeerIP("127.0.0.1");
    // -1 is the number a new communicator already has, so this is no change and the IP stays.
    comm.SetPeerNAD(-1);
    EXPECT_EQ(comm.PeerIP(), "127.0.0.1");

    comm.SetPeerNAD(5);
    EXPECT_EQ(comm.PeerNAD(), 5);
    EXPECT_EQ(comm.PeerIP(), "");

    comm.SetPeerIP("127.0.0.1");
    comm.SetPeerNAD(5);
    EXPECT_EQ(comm.PeerIP(), "127.0.0.1");
}

// An empty PeerIP means the peer is not known yet; an empty Broadcast stands for having no
// adapter.
struct TTargetCase {
    const char* Name;
    const char* PeerIP;
    const char* Broadcast;
    const char* Target;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TTargetCase& c, std::ostream* os) {
    *os << c.Name;
}

class CommunicatorSendTarget : public testing::TestWithParam<TTargetCase> {};

// The peer's IP wins over a usable broadcast address. Without a peer, an address that is empty,
// incomplete or all zeros falls through to 255.255.255.255.
TEST_P(CommunicatorSendTarget, PicksPeerThenBroadcastThenLimitedBroadcast) {
    EXPECT_EQ(TCommunicator::SendTarget(GetParam().PeerIP, GetParam().Broadcast),
              GetParam().Target);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CommunicatorSendTarget,
    testing::Values(TTargetCase{"peer_known", "10.0.0.7", "10.0.0.255", "10.0.0.7"},
                    TTargetCase{"adapter_broadcast", "", "10.0.0.255", "10.0.0.255"},
                    TTargetCase{"no_adapter", "", "", "255.255.255.255"},
                    TTargetCase{"invalid_broadcast", "", "10.0.0", "255.255.255.255"},
                    TTargetCase{"zero_broadcast", "", "0.0.0.0", "255.255.255.255"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The wait.

TEST(CommunicatorWait, PumpsEventsAndTimesOutKeepingTheGatheredText) {
    TCommunicator comm;
    comm.SetState(csListening);
    Feed(comm, Push(1));
    ASSERT_FALSE(comm.LastFrame().empty());

    // 9 of the push's 19 bytes: enough to move to csAssembling, too few to complete a frame, so
    // the wait must run into its limit.
    const TBytes partial = Slice(Push(2), 0, 9);
    int pumped = 0;
    comm.SetEventPump([&] {
        // The window reads the communicator from its handlers: the lock is free.
        const TCommState state = comm.State();
        EXPECT_TRUE(state == csListening || state == csAssembling);
        // Feeds the part on the first round alone; repeating it would change the text the last
        // check expects.
        if (pumped++ == 0)
            Feed(comm, partial);
    });

    // The state is csIdle after a timeout too, so the return value is what tells a timeout from a
    // received frame.
    EXPECT_FALSE(comm.WaitForFrame(20));
    EXPECT_GE(pumped, 1);
    EXPECT_EQ(comm.State(), csIdle);
    EXPECT_EQ(comm.LastFrame(), ""); // cleared when the wait began
    EXPECT_EQ(comm.RxBuffer(), Hex(partial));
}

// No frame arrives at all: reaching csIdle before the limit is enough for the wait to report
// success. A caller that sets csIdle by hand therefore ends the wait as a frame would.
TEST(CommunicatorWait, EndsWhenAnyoneSetsIdle) {
    TCommunicator comm;
    comm.SetEventPump([&] { comm.SetState(csIdle); });
    EXPECT_TRUE(comm.WaitForFrame(5000));
    EXPECT_EQ(comm.State(), csIdle);
}

TEST(CommunicatorWait, EndsOnAFrameFromAnotherThread) {
    TCommunicator comm;
    std::thread sender([&] {
        // Holds the push back until the wait has begun listening, since a frame fed in csInitial
        // would be dropped. The limit keeps the thread from spinning forever if that state never
        // comes.
        const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
        while (comm.State() != csListening && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        Feed(comm, Push(9));
    });
    // An EXPECT rather than an ASSERT, so that a failure still reaches the join; destroying a
    // thread that is still joinable would end the program.
    EXPECT_TRUE(comm.WaitForFrame(60000));
    sender.join();
    EXPECT_EQ(comm.LastSource(), 9);
}

// ---- Sending over loopback: the communicator on 127.0.0.1, a peer as the controller.

class CommunicatorOnLoopback : public testing::Test {
protected:
    // Opens the socket before listening starts; the returned port is where a test's peer sends its
    // pushes.
    void SetUp() override {
        FPort = OpenOnLoopback(FComm.UDPServer());
        FComm.SetState(csListening);
    }

    // Sends go to the peer only, never to a broadcast address.
    void PointAt(const TUDPTestPeer& peer) {
        FComm.SetPeerIP("127.0.0.1");
        FComm.SetPeerPort(peer.Port());
    }

    // Answers to the port the request came from, so the reply reaches the communicator's own
    // socket. Code 1 acknowledges and 2 is a NAK.
    static TUDPTestPeer::TReply ReplyWith(std::uint8_t ackCode) {
        return [ackCode](TUDPTestPeer& peer, const TDatagram& request) {
            peer.Send(request.PeerPort, Frame(1000, 3, ackCode));
        };
    }

    TCommunicator FComm;
    int FPort = 0;
};

TEST_F(CommunicatorOnLoopback, WriteDataSendsTheWriteRequestAndTakesTheAck) {
    TUDPTestPeer controller(ReplyWith(1));
    FComm.SetOwnNAD(3);
    // Set before PointAt, because a changed peer number clears the peer's IP and the send would
    // then go to a broadcast address.
    FComm.SetPeerNAD(1000);
    PointAt(controller);
    // Longer than the 2 bytes written, so bytes taken beyond the given count would show up in the
    // request.
    const std::uint8_t data[10] = {1, 0};

    EXPECT_TRUE(FComm.WriteData(1047, 2, data));

    EXPECT_FALSE(FComm.NakReceived());
    EXPECT_EQ(FComm.State(), csIdle);
    ASSERT_TRUE(controller.WaitFor(1));
    const TDatagram request = controller.Received()[0];
    // Low bytes come first. After the magic AA55, length 9 counts the command, two 2-byte fields,
    // 2 data bytes and 2 of checksum. Then come source 3, destination 1000 (E8030000), acknowledge
    // code and reserved byte 0, command 32, 1047 as 1704, count 0200, data 0100 and the checksum.
    EXPECT_EQ(Hex(request.Bytes), "AA55090003000000E80300000000321704020001006C0B");
    // The request leaves through the listening socket itself, which is why an answer to its sender
    // arrives at the listener.
    EXPECT_EQ(request.PeerPort, FPort);
}

TEST_F(CommunicatorOnLoopback, NakMakesSendFrameFalse) {
    TUDPTestPeer controller(ReplyWith(2));
    PointAt(controller);
    const std::uint8_t data[2] = {1, 0};

    // The NAK is a received frame and ends the wait early, yet the result is false. NakReceived
    // tells this from a timeout, where it stays false.
    EXPECT_FALSE(FComm.WriteData(1047, 2, data));

    EXPECT_TRUE(FComm.NakReceived());
    EXPECT_EQ(FComm.State(), csIdle);
}

// The peer has no reply set, so the single attempt uses its whole wait. The request must arrive
// byte for byte as it was passed in.
TEST_F(CommunicatorOnLoopback, NoReplyTimesOutAfterJustOverASecond) {
    TUDPTestPeer controller;
    PointAt(controller);
    const TBytes request = Push();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FComm.SendFrame(request.data(), static_cast<std::int32_t>(request.size()), 1));
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_GT(waited, 1000ms);
    EXPECT_EQ(FComm.State(), csIdle);
    EXPECT_FALSE(FComm.NakReceived());
    ASSERT_TRUE(controller.WaitFor(1));
    EXPECT_EQ(controller.Received()[0].Bytes, request);
}

// Zero attempts must give false without touching the socket. Silence is hard to test directly, so
// a second, different datagram follows: had the first been sent, it would be at the front of what
// the peer received.
TEST_F(CommunicatorOnLoopback, NoAttemptsSendNothing) {
    TUDPTestPeer controller(ReplyWith(1));
    PointAt(controller);
    const TBytes request = Push();

    EXPECT_FALSE(FComm.SendFrame(request.data(), static_cast<std::int32_t>(request.size()), 0));
    // The next real send is the first datagram the controller sees.
    EXPECT_TRUE(FComm.SendFrame(Junk.data(), static_cast<std::int32_t>(Junk.size()), 1));
    ASSERT_TRUE(controller.WaitFor(1));
    EXPECT_EQ(controller.Received()[0].Bytes, Junk);
}

TEST_F(CommunicatorOnLoopback, AFailedSendStillWaitsForAnyFrame) {
    FComm.SetPeerIP("not an address");
    FComm.SetEventPump([this] {
        // Feeds during the listening phase alone, so the frame is not offered again once the wait
        // has gone to csIdle.
        if (FComm.State() == csListening)
            Feed(FComm, Push(42));
    });
    const TBytes request = Push();

    // True although nothing could be sent: the result reflects the frame that came in during the
    // wait, not the delivery of the request.
    EXPECT_TRUE(FComm.SendFrame(request.data(), static_cast<std::int32_t>(request.size()), 1));
    EXPECT_EQ(FComm.LastSource(), 42);
}

TEST_F(CommunicatorOnLoopback, LargestWriteIsSentAndOneMoreByteIsRefused) {
    TUDPTestPeer controller(ReplyWith(1));
    PointAt(controller);
    const TBytes data(1020, 0x33);

    // Works out the limit: 14 header bytes, the command, 4 for the two fields, the data and 2 of
    // checksum. With 1019 data bytes that makes 1040; with 1020 it would be 1041, which is
    // refused.
    EXPECT_FALSE(FComm.WriteData(1047, 1020, data.data()));
    EXPECT_FALSE(FComm.WriteData(1047, 65535, data.data())); // must not read past data
    EXPECT_TRUE(FComm.WriteData(1047, 1019, data.data()));

    ASSERT_TRUE(controller.WaitFor(1));
    const TDatagram request = controller.Received()[0];
    EXPECT_EQ(request.Bytes.size(), 1040u);
    // Also shows that neither refused write put anything on the wire.
    EXPECT_EQ(controller.Received().size(), 1u);
}

TEST_F(CommunicatorOnLoopback, PushNotifiesWithTheSendersAddress) {
    TNotificationLog log;
    FComm.SetOnFrame(log.Handler(FComm));
    FComm.SetNotifyArmed(true);
    TUDPTestPeer controller;

    controller.Send(FPort, Push(1234));

    // The push is handled on the listener's thread, so the test has to wait for the call instead
    // of checking at once.
    ASSERT_TRUE(log.WaitFor(1));
    const TNotification call = log.Calls()[0];
    EXPECT_EQ(call.Source, 1234);
    EXPECT_EQ(call.PeerIP, "127.0.0.1");
    EXPECT_EQ(call.PeerPort, controller.Port());
    EXPECT_EQ(call.Frame, Hex(Push(1234)));
    EXPECT_EQ(FComm.PeerIP(), "127.0.0.1");
    EXPECT_EQ(FComm.PeerPort(), controller.Port());
    // The listener may still be inside the handler, which uses the log.
    FComm.StopServer();
}

TEST_F(CommunicatorOnLoopback, StopServerReturnsAfterTheListenerEnded) {
    // Written by the handler on the listener's thread and read here, hence atomic. The handler
    // holds references to these locals, so the listener must have ended before they go out of
    // scope.
    std::atomic<bool> inHandler = false;
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
    std::atomic<int> callsAfterStop = 0;
    FComm.SetOnFrame([&](std::int32_t, std::int32_t, const std::string&, const std::string&,
                         const std::string&, std::int32_t) {
        if (stopped)
            ++callsAfterStop;
        // Set before started, so once the test sees started, the handler is known to have entered.
        inHandler = true;
        started = true;
        // Keeps the handler busy long enough for StopServer to be called in the middle of it; a
        // StopServer that did not wait would return with inHandler still true.
        std::this_thread::sleep_for(30ms);
        inHandler = false;
    });
    FComm.SetNotifyArmed(true);
    TUDPTestPeer controller;
    controller.Send(FPort, Push());
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    while (!started && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_TRUE(started.load());

    FComm.StopServer();
    // Set after StopServer has returned, so a handler call counted in callsAfterStop must have
    // begun later than that.
    stopped = true;

    EXPECT_FALSE(inHandler.load());
    EXPECT_FALSE(FComm.UDPServer().Active());
    EXPECT_EQ(FComm.State(), csIdle); // StopServer leaves the state alone
    EXPECT_EQ(callsAfterStop.load(), 0);
}

} // namespace
