// The simulator's own pieces, which the end-to-end tests and benchmarks trust:
// the request it expects, the noise it sends (and that noise stays noise for
// the real receive path), and its argument checks.
#include "comm/frame_codec.h"
#include "comm/uCommunication.h"
#include "tools/sim_frames.h"
#include "tools/sim_noise.h"
#include "tools/sim_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Names the noise kind in test listings instead of its raw bytes.
static void PrintTo(TNoiseKind kind, std::ostream* out) {
    *out << NoiseKindName(kind);
}

namespace {

std::string Hex(const TSimBytes& bytes) {
    std::string text;
    BytesToHexText(bytes.data(), bytes.size(), text);
    return text;
}

// A receive path as the program wires it: listening, armed, counting notifications.
class TReceiver {
public:
    // The handler holds this object's address, so a receiver has to stay where it was built; the
    // tests keep each one as a local and never copy it. The state is set to listening, so Accepted
    // starts out false.
    TReceiver() {
        FCommunicator.SetOnFrame([this](std::int32_t, std::int32_t, const std::string&,
                                        const std::string&, const std::string&,
                                        std::int32_t) { ++FNotifications; });
        FCommunicator.SetNotifyArmed(true);
        FCommunicator.SetState(csListening);
    }
    void Receive(const TSimBytes& datagram) {
        // The peer address and port are fixed, so every datagram fed to one receiver seems to come
        // from the same sender. An empty datagram arrives as size zero, and its pointer may then
        // be null.
        FCommunicator.DoUDPRead(datagram.data(), datagram.size(), "127.0.0.1", 40000);
    }
    // Acceptance is read from the state: a taken frame moves the communicator from csListening to
    // csIdle, while refused noise must leave it anywhere but idle.
    bool Accepted() const { return FCommunicator.State() == csIdle; }
    int Notifications() const { return FNotifications; }

private:
    TCommunicator FCommunicator;
    int FNotifications = 0;
};

TEST(SimFrames, ExpectedRequestIsTheWriteDataRequestForTheController) {
    // Compares the whole frame as hex, so a change to any byte shows. Numbers are little-endian:
    // controller 1000 is 0x3E8 and appears as E8030000, after the server's own 03000000.
    EXPECT_EQ(Hex(BuildExpectedRequest(1000)), "AA55090003000000E80300000000321704020001006C0B");
}

TEST(SimFrames, PushAndReplyCarryTheirHeaderFields) {
    TSimPushSettings settings;
    // A negative address checks that all 32 bits and the sign survive the round trip. The other
    // fields get values that differ from each other, so two swapped fields cannot pass unnoticed.
    settings.Nad = -1;
    settings.Destination = 7;
    settings.Command = 9;
    settings.AckCode = 5;
    const struct {
        const char* Name;
        TSimBytes Frame;
        std::int32_t Source;
        std::int32_t Destination;
        std::uint8_t AckCode;
        std::string Data;
    } cases[] = {
        {"push", BuildPushFrame(settings), -1, 7, 5, "09"},
        {"ack reply", BuildReplyFrame(12, 1), 12, ServerNAD, 1, "32"},
        {"nak reply", BuildReplyFrame(12, 2), 12, ServerNAD, 2, "32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::int32_t source = 0;
        std::int32_t destination = 0;
        std::uint8_t ackCode = 0;
        // Starts at a value the frames never carry, so the check for 0 below passes only if the
        // parser really wrote it.
        std::uint8_t reserved = 9;
        std::string data;
        // The command comes back as the first data byte: command 9 gives "09", and both replies
        // give "32". A frame that does not parse ends the test, since the fields below would then
        // mean nothing.
        ASSERT_TRUE(ParseFrameText(Hex(c.Frame), source, destination, ackCode, reserved, data));
        EXPECT_EQ(source, c.Source);
        EXPECT_EQ(destination, c.Destination);
        EXPECT_EQ(ackCode, c.AckCode);
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(data, c.Data);
    }
}

class SimNoise : public testing::TestWithParam<TNoiseKind> {};

// Each datagram alone, on a fresh receive path, must never be taken as a frame.
TEST_P(SimNoise, NeverAcceptedByTheReceivePath) {
    TNoiseGenerator generator(GetParam() == TNoiseKind::Empty ? 1 : 42);
    for (int i = 0; i < 300; ++i) {
        TReceiver receiver;
        receiver.Receive(generator.Make(GetParam()));
        // The seed is fixed, so the index printed here is enough to find the same datagram again.
        ASSERT_FALSE(receiver.Accepted()) << "datagram " << i;
        ASSERT_EQ(receiver.Notifications(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SimNoise, testing::ValuesIn(AllNoiseKinds),
                         [](const testing::TestParamInfo<TNoiseKind>& info) {
                             std::string name(NoiseKindName(info.param));
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameterised test's name, so the hyphens in the kind names have to
                             // go.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SimNoiseShape, KindsHaveTheirPromisedShape) {
    TNoiseGenerator generator(3);
    for (int i = 0; i < 200; ++i) {
        const TSimBytes oversized = generator.Make(TNoiseKind::Oversized);
        // The upper bound matters as much as the lower one: a larger payload could not be sent as
        // a UDP datagram at all.
        EXPECT_GT(oversized.size(), 2048u);
        EXPECT_LE(oversized.size(), MaxUDPPayload);
        EXPECT_TRUE(generator.Make(TNoiseKind::Empty).empty());

        // Whole, valid frames refused only for their header codes.
        const struct {
            TNoiseKind Kind;
            std::uint8_t AckCode;
            std::uint8_t Reserved;
        } rejected[] = {{TNoiseKind::AckCodeZero, 0, 0},
                        {TNoiseKind::AckCode128, 128, 0},
                        {TNoiseKind::ReservedOne, 1, 1}};
        for (const auto& r : rejected) {
            std::int32_t source = 0;
            std::int32_t destination = 0;
            std::uint8_t ackCode = 0;
            std::uint8_t reserved = 0;
            std::string data;
            // Parsing succeeds even with these codes, so the parser does not judge them; the
            // refusal comes from the receive path, which NeverAcceptedByTheReceivePath covers.
            // ReservedOne carries the ordinary acknowledge code 1, which leaves the reserved byte
            // as its only fault.
            ASSERT_TRUE(ParseFrameText(Hex(generator.Make(r.Kind)), source, destination, ackCode,
                                       reserved, data));
            EXPECT_EQ(ackCode, r.AckCode);
            EXPECT_EQ(reserved, r.Reserved);
        }
    }
}

TEST(SimNoiseShape, SameSeedSameTraffic) {
    TNoiseGenerator first(99);
    TNoiseGenerator second(99);
    TNoiseGenerator other(100);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const TNoiseKind kind = first.NextKind();
        // Both generators must get the same calls in the same order, because each call may advance
        // the random state.
        ASSERT_EQ(kind, second.NextKind());
        const TSimBytes bytes = first.Make(kind);
        ASSERT_EQ(bytes, second.Make(kind));
        // One difference is enough, as some kinds, such as the empty datagram, are alike for every
        // seed. Once one is found, the short circuit stops drawing from the third generator.
        differs = differs || other.Make(kind) != bytes;
    }
    EXPECT_TRUE(differs);
}

// Whatever state a barrage leaves the receive path in, the next push is
// accepted: no leftover text may hide it.
TEST(SimNoise, PushAcceptedAfterAnyBarrage) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TNoiseGenerator generator(seed);
        TReceiver receiver;
        for (int i = 0; i < 50; ++i) {
            receiver.Receive(generator.Make(generator.NextKind()));
        }
        // Without this check, a receiver already idle from the noise would make the acceptance
        // below prove nothing.
        ASSERT_FALSE(receiver.Accepted());
        receiver.Receive(BuildPushFrame(TSimPushSettings{}));
        EXPECT_TRUE(receiver.Accepted());
        // The count covers the receiver's whole life, so it also shows that the barrage itself
        // raised no notification.
        EXPECT_EQ(receiver.Notifications(), 1);
    }
}

TEST(SimOptions, MisuseIsRefused) {
    const struct {
        const char* Name;
        std::vector<std::string> Args;
    } cases[] = {
        {"not a number", {"--count", "x"}},
        {"number with a tail", {"--count", "5x"}},
        {"below the range", {"--count", "0"}},
        {"above the range", {"--count", "100001"}},
        {"missing value", {"--count"}},
        {"given twice", {"--count", "1", "--count", "2"}},
        {"unknown option", {"--frob", "1"}},
        {"unknown option last", {"--frob"}},
        {"bare word", {"count"}},
        {"value on a flag", {"--allow-remote=yes"}},
        {"server without port", {"--server", "127.0.0.1"}},
        {"server port zero", {"--server", "127.0.0.1:0"}},
        {"server port too big", {"--server", "127.0.0.1:65536"}},
        {"server host name", {"--server", "example:8442"}},
        {"server five groups", {"--server", "127.0.0.1.1:8442"}},
        {"remote server", {"--server", "192.168.1.20:8442"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case runs the full sequence a program would, and a refusal at any step counts.
        // RejectUnused comes last because an option such as count becomes known only by being
        // read.
        EXPECT_THROW(
            {
                TSimOptions options(c.Args, {"allow-remote"});
                options.Integer("count", 1, 1, 100000);
                const TSimEndpoint server = options.Endpoint("server", "127.0.0.1:8442", false);
                RequireLoopback(server, options.Has("allow-remote"));
                options.RejectUnused();
            },
            ESimUsage);
    }
}

TEST(SimOptions, ValidArgumentsAreRead) {
    // Covers both spellings, "--count=7" and a value as the next argument, and a flag that must
    // not swallow the option after it.
    TSimOptions options(
        {"--count=7", "--server", "localhost:9000", "--allow-remote", "--bind", "10.1.2.3:0"},
        {"allow-remote"});
    EXPECT_EQ(options.Integer("count", 1, 1, 100), 7);
    // Not among the arguments, so the default of 1000 comes back.
    EXPECT_EQ(options.Integer("interval", 1000, 0, 60000), 1000);
    EXPECT_EQ(EndpointText(options.Endpoint("server", "127.0.0.1:8442", false)), "127.0.0.1:9000");
    EXPECT_EQ(EndpointText(options.Endpoint("bind", "127.0.0.1:0", true)), "10.1.2.3:0");
    EXPECT_TRUE(options.Has("allow-remote"));
    EXPECT_NO_THROW(options.RejectUnused());
    EXPECT_NO_THROW(RequireLoopback({"10.1.2.3", 8442}, true));
}

TEST(SimOptions, LoopbackIsExactly127Slash8) {
    const struct {
        const char* Host;
        bool Loopback;
    } cases[] = {{"127.0.0.1", true},        {"127.255.255.254", true},
                 {"126.255.255.255", false}, {"128.0.0.1", false},
                 {"0.0.0.0", false},         {"255.255.255.255", false},
                 {"127.0.0.1.5", false},     {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(c.Host), c.Loopback) << c.Host;
    }
}

} // namespace
