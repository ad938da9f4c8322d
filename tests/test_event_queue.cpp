// TEventQueue on an endpoint with manual time: the face is woken at once for
// the first events, then at most every 50 ms, never twice for what it has not
// taken, and a face that falls far behind gets what waits folded.
#include "server/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class EventQueue : public ::testing::Test {
protected:
    EventQueue() {
        FEndpoint.UseManualTime();
        FQueue.SetWake([this] { ++FWakes; });
    }
    ~EventQueue() override {
        FEndpoint.Execute([this] { FQueue.CancelWake(); });
        FEndpoint.Stop();
    }

    void Publish(std::vector<TServerEvent> events) {
        FEndpoint.Execute([&] { FQueue.Publish(events); });
    }

    static TServerEvent Line(const std::string& text) {
        TServerEvent event;
        event.Kind = TServerEventKind::DeviceLineAdded;
        event.Text = text;
        return event;
    }

    TUDPServer FEndpoint{0, false,
                         [](const std::uint8_t*, std::size_t, const std::string&, int) {}};
    TEventQueue FQueue{FEndpoint};
    std::atomic<int> FWakes = 0;
};

TEST_F(EventQueue, WakesAtOnceThenAtMostEvery50Ms) {
    Publish({Line("a")});
    EXPECT_EQ(FWakes, 1);
    // Not taken yet: no second wake-up, however much comes.
    Publish({Line("b")});
    FEndpoint.AdvanceTime(100ms);
    EXPECT_EQ(FWakes, 1);
    EXPECT_EQ(FQueue.Take().size(), 2u);

    // Taken 100 ms after the last wake-up: the next events wake at once.
    Publish({Line("c")});
    EXPECT_EQ(FWakes, 2);
    EXPECT_EQ(FQueue.Take().size(), 1u);
    // Within 50 ms of that wake-up: the wake-up waits for the interval.
    FEndpoint.AdvanceTime(20ms);
    Publish({Line("d")});
    EXPECT_EQ(FWakes, 2);
    FEndpoint.AdvanceTime(29ms);
    EXPECT_EQ(FWakes, 2);
    FEndpoint.AdvanceTime(1ms);
    EXPECT_EQ(FWakes, 3);
    const std::vector<TServerEvent> events = FQueue.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text, "d");
}

TEST_F(EventQueue, FoldsWhatWaitsForAFaceFarBehind) {
    // One line replaced over and over: far more events than the fold limit.
    Publish({Line("first")});
    for (int i = 0; i < 30000; ++i) {
        TServerEvent replaced;
        replaced.Kind = TServerEventKind::DeviceLineReplaced;
        replaced.Index = 0;
        replaced.Text = "push " + std::to_string(i);
        Publish({replaced});
    }
    const std::vector<TServerEvent> events = FQueue.Take();
    EXPECT_LT(events.size(), 20001u);
    // Folded or not, the line ends as the last event left it.
    std::string line;
    for (const TServerEvent& event : events) {
        if (event.Kind == TServerEventKind::DeviceLineAdded ||
            event.Kind == TServerEventKind::DeviceLineReplaced)
            line = event.Text;
    }
    EXPECT_EQ(line, "push 29999");
}

} // namespace
