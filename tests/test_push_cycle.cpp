// The push cycle's state machine on its own, with a hand-made clock: the
// reply deadline to the millisecond, and what a step hands its driver.
#include "server/push_cycle.h"

#include "push_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

TCycleTime At(std::chrono::steady_clock::duration since) {
    return TCycleTime{std::chrono::steady_clock::time_point(1h + since),
                      TLocalTime{2026, 12, 15, 16, 40, 0, 0}, 0};
}

// The cycle open at 8442, a push from NAD 12 taken at 0 ms.
struct TPushed {
    TPushCycle Cycle{":", true, true};
    TCycleOutput Out;

    TPushed() {
        Cycle.SetLogToFile(true);
        Cycle.ServerOpened(At(0ms), "127.0.0.1", 8442, Out);
        Out.Clear();
        const TBytes push = PushFrame(12);
        Cycle.Datagram(At(0ms), push.data(), push.size(), "127.0.0.1", 40001, Out);
    }

    void Reply(std::chrono::milliseconds at, std::uint8_t ackCode) {
        const TBytes reply = Frame(12, ServerNAD, WriteDataCommand, ackCode);
        Cycle.Datagram(At(at), reply.data(), reply.size(), "127.0.0.1", 40001, Out);
    }

    std::string Response() const {
        for (const TServerEvent& event : Out.Events)
            if (event.Kind == TServerEventKind::ResponseShown && !event.Text.empty())
                return event.Text;
        return "";
    }
};

TEST(PushCycle, AnswersAPushWithOneRequestToItsSender) {
    TPushed pushed;
    ASSERT_EQ(pushed.Out.Sends.size(), 1u);
    EXPECT_EQ(pushed.Out.Sends[0].Host, "127.0.0.1");
    EXPECT_EQ(pushed.Out.Sends[0].Port, 40001);
    EXPECT_EQ(pushed.Out.Sends[0].Bytes, ExpectedRequest(12));
    EXPECT_TRUE(pushed.Out.RequestSent);
    EXPECT_TRUE(pushed.Cycle.View().PushPending);
    // Waiting no longer than the time-out and a millisecond.
    EXPECT_EQ(pushed.Cycle.Deadline(), At(1001ms).Steady);
}

struct TDeadlineCase {
    const char* Name;
    std::chrono::milliseconds TimePassed;
    // A reply then, if any.
    std::optional<std::uint8_t> AckCode;
    const char* Response;
};

void PrintTo(const TDeadlineCase& c, std::ostream* os) {
    *os << c.Name;
}

class PushCycleDeadline : public ::testing::TestWithParam<TDeadlineCase> {};

// A cycle times out only once more than 1000 ms have passed: a reply at
// exactly 1000 ms is still the reply.
TEST_P(PushCycleDeadline, EndsTheCycleAsTheElapsedTimeSays) {
    const TDeadlineCase& c = GetParam();
    TPushed pushed;
    pushed.Out.Clear();
    pushed.Cycle.TimePassed(At(c.TimePassed), pushed.Out);
    if (c.AckCode)
        pushed.Reply(c.TimePassed, *c.AckCode);
    EXPECT_EQ(pushed.Response(), c.Response);
    EXPECT_EQ(pushed.Cycle.View().PushPending, std::string(c.Response).empty());
    EXPECT_EQ(pushed.Cycle.View().ConnectionCount, std::string(c.Response).empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushCycleDeadline,
    ::testing::Values(TDeadlineCase{"ack_at_999_ms", 999ms, 1, "ACK"},
                      TDeadlineCase{"ack_at_exactly_1000_ms", 1000ms, 1, "ACK"},
                      TDeadlineCase{"nak_at_exactly_1000_ms", 1000ms, 2, "NAK"},
                      TDeadlineCase{"nothing_at_1000_ms", 1000ms, std::nullopt, ""},
                      TDeadlineCase{"timeout_at_1001_ms", 1001ms, std::nullopt, "timeout"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
