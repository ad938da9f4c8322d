// The texts the server writes (log lines, device keys and lines, the port
// field's number, the regional time separator) and the folding of events
// into one change per control that every face applies.
#include "server/display_batch.h"
#include "server/display_texts.h"
#include "server/local_time.h"
#include "server/log_file.h"
#include "server/status_hold.h"

#include "reference_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The one-digit minute and second show the zero padding, and the nonzero milliseconds show which
// texts carry them: log lines end the clock in .123, device lines stop at the second.
const TLocalTime Evening{2009, 12, 13, 22, 5, 7, 123};

// ---- Log lines

struct TLogLineCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // letters, digits and underscores alone, or GoogleTest rejects it.
    const char* Name;
    TLocalTime Time;
    const char* Separator;
    const char* Message;
    const char* Line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TLogLineCase& c, std::ostream* os) {
    *os << c.Name;
}

class LogLine : public ::testing::TestWithParam<TLogLineCase> {};

// The 23 characters are ten for the date, a blank and twelve for the clock, as long as the
// separator is one character and no field outgrows its width. An empty separator makes the stamp
// 21 long, "::" makes it 25.
TEST_P(LogLine, HasA23CharacterStampABlankAndTheMessage) {
    EXPECT_EQ(FormatLogLine(GetParam().Time, GetParam().Separator, GetParam().Message),
              GetParam().Line);
}

// The separator goes between hour, minute and second. The full stops in the date and the one
// before the milliseconds are fixed, which the empty separator shows with 220507.123. An empty
// message still leaves the blank after the stamp.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLine,
    ::testing::Values(
        TLogLineCase{"worked_example", Evening, ":", "Waiting for connection",
                     "13.12.2009 22:05:07.123 Waiting for connection"},
        TLogLineCase{"midnight_in_january",
                     {2010, 1, 2, 0, 0, 0, 0},
                     ":",
                     "Server started",
                     "02.01.2010 00:00:00.000 Server started"},
        TLogLineCase{"five_ms", {2009, 12, 13, 9, 8, 7, 5}, ":", "x", "13.12.2009 09:08:07.005 x"},
        TLogLineCase{"full_stop_separator", Evening, ".", "Server shutdown",
                     "13.12.2009 22.05.07.123 Server shutdown"},
        TLogLineCase{"empty_separator", Evening, "", "Server shutdown",
                     "13.12.2009 220507.123 Server shutdown"},
        TLogLineCase{"empty_message", Evening, ":", "", "13.12.2009 22:05:07.123 "},
        TLogLineCase{
            "year_before_1000", {999, 3, 4, 5, 6, 7, 8}, ":", "m", "04.03.0999 05:06:07.008 m"},
        // Wider than their fields: written whole, as they are.
        TLogLineCase{
            "year_after_9999", {10000, 3, 4, 5, 6, 7, 8}, ":", "m", "04.03.10000 05:06:07.008 m"},
        TLogLineCase{"separator_of_two", Evening, "::", "m", "13.12.2009 22::05::07.123 m"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Device keys and lines

struct TDeviceKeyCase {
    const char* Name;
    // Signed, so a number with all 32 bits set arrives as -1 and is written as -0001.
    std::int32_t Nad;
    const char* Key;
};

void PrintTo(const TDeviceKeyCase& c, std::ostream* os) {
    *os << c.Name;
}

class DeviceKey : public ::testing::TestWithParam<TDeviceKeyCase> {};

// The key is built once and then handed to the line as finished text, so both must agree on it.
// Three blanks part the number from the address, and three more part the time from the key.
TEST_P(DeviceKey, PadsTheNADToFourDigitsAndTheLineLeadsWithTheTime) {
    const std::string key = FormatDeviceKey(GetParam().Nad, "192.168.1.20", 8442);
    EXPECT_EQ(key, GetParam().Key);
    EXPECT_EQ(FormatDeviceLine(Evening, ":", key), std::string("2009-12-13 22:05:07   ") + key);
}

// The minus sign comes on top of the four digits and does not use one up: -5 gives -0005, not
// -005.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceKey,
    ::testing::Values(TDeviceKeyCase{"worked_example", 12, "0012   192.168.1.20:8442"},
                      TDeviceKeyCase{"below_1000_padded", 7, "0007   192.168.1.20:8442"},
                      TDeviceKeyCase{"five_digits_in_full", 12345, "12345   192.168.1.20:8442"},
                      TDeviceKeyCase{"negative_keeps_four_digits", -5, "-0005   192.168.1.20:8442"},
                      TDeviceKeyCase{"all_ones_is_minus_one", -1, "-0001   192.168.1.20:8442"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The hyphens in the date stay whatever the separator is, and the 6 milliseconds are dropped.
TEST(DeviceLine, UsesTheRegionalSeparatorForTheClockOnly) {
    EXPECT_EQ(FormatDeviceLine({2009, 1, 2, 3, 4, 5, 6}, ".", "k"), "2009-01-02 03.04.05   k");
    EXPECT_EQ(FormatDeviceLine({2009, 1, 2, 3, 4, 5, 6}, "", "k"), "2009-01-02 030405   k");
}

TEST(DeviceLine, WritesAFieldWiderThanItsWidthWhole) {
    EXPECT_EQ(FormatDeviceLine({10000, 1, 2, 3, 4, 5, 6}, ":", "k"), "10000-01-02 03:04:05   k");
    EXPECT_EQ(FormatDeviceLine({2009, 1, 2, 3, 4, 5, 6}, "::", "k"), "2009-01-02 03::04::05   k");
}

// Milliseconds do not count: 00:00:00.999 still passes for midnight, while one full second after
// it brings the clock back.
TEST(LastConnectionTime, LeavesOutTheClockOnlyAtMidnightToTheSecond) {
    EXPECT_FALSE(ShowsClock({2009, 12, 13, 0, 0, 0, 999}));
    EXPECT_TRUE(ShowsClock({2009, 12, 13, 0, 0, 1, 0}));
    EXPECT_TRUE(ShowsClock({2009, 12, 13, 12, 0, 0, 0}));
}

// The port is written in decimal: 0x4464 is 4 * 4096 + 4 * 256 + 6 * 16 + 4 = 17508.
TEST(StatusLine, SaysAnsweringWhileAPushIsAnswered) {
    EXPECT_EQ(ServerStatusText(8442, false), "Port 8442 open, waiting for connection");
    EXPECT_EQ(ServerStatusText(0x4464, true), "Port 17508 open, answering");
}

// ---- The status line on screen

class StatusOnScreen : public ::testing::Test {
protected:
    // Builds a status event that is held by default. Passing false for held makes one that breaks
    // into a running hold.
    static TServerEvent Status(const std::string& text, TStatusPicture picture, bool held = true) {
        TServerEvent event;
        event.Kind = TServerEventKind::StatusShown;
        event.Text = text;
        event.Picture = picture;
        event.Held = held;
        return event;
    }
    // Applies a status at ms on the window's clock and notes what it shows.
    void At(int ms, const TServerEvent& status) {
        // The timer fires first, so a hold that has run out by this moment is over before the new
        // status is judged. In the other order the status would be applied while the old hold was
        // still in place.
        Hold.TimerFired(Time(ms));
        Hold.Apply(status, Time(ms));
        Note(ms);
    }
    // Moves the clock without a new status, so whatever gets noted here comes from a hold ending.
    void TimerAt(int ms) {
        Hold.TimerFired(Time(ms));
        Note(ms);
    }
    // Turns made-up milliseconds into the hold's own time type, which keeps the tests independent
    // of a real clock and lets them compare HoldEnds exactly.
    static TStatusHold::TTime Time(int ms) {
        return TStatusHold::TTime{} + std::chrono::milliseconds(ms);
    }
    // Runs after each step and records a pair when the hold reports a change. TakeChanged also
    // resets that report, so a step that leaves the screen alone adds nothing to Shown.
    void Note(int ms) {
        if (Hold.TakeChanged())
            Shown.emplace_back(ms, Hold.Shown().Text);
    }

    const TServerEvent Answering = Status("answering", TStatusPicture::Ping);
    const TServerEvent Waiting = Status("waiting", TStatusPicture::Active);
    TStatusHold Hold;
    // What a viewer would have seen: the millisecond of each change and the text it brought. The
    // tests compare the whole list, so an extra change fails them as surely as a missing one.
    std::vector<std::pair<int, std::string>> Shown;
};

// Answering appears at 500 and is held for 100 ms. Waiting arrives in the same millisecond, is
// kept back, and comes on screen at 600.
TEST_F(StatusOnScreen, AFastCycleShowsAnsweringForTheWholeHoldThenTheStatusOfThatMoment) {
    At(0, Waiting);
    // Ends the hold that the first status began at 0. Nothing newer is waiting, so no change is
    // noted.
    TimerAt(100);
    At(500, Answering);
    At(500, Waiting); // answered within the same batch
    EXPECT_EQ(Hold.HoldEnds(), Time(600));
    TimerAt(599); // a timer that goes off early changes nothing
    EXPECT_EQ(Hold.Shown().Picture, TStatusPicture::Ping);
    TimerAt(600);
    EXPECT_EQ(Shown, (std::vector<std::pair<int, std::string>>{
                         {0, "waiting"}, {500, "answering"}, {600, "waiting"}}));
    EXPECT_EQ(Hold.Shown().Picture, TStatusPicture::Active);
    EXPECT_FALSE(Hold.HoldEnds()); // the status shown at the end is not held
}

// The statuses of 1, 40 and 45 ms all fall within the hold that began at 0. Just the latest of
// them counts at 100, so the second answering leaves no trace.
TEST_F(StatusOnScreen, ACycleInsideAHoldIsNeverShownAsAnswering) {
    At(0, Answering);
    At(1, Waiting);
    At(40, Answering);
    At(45, Waiting);
    TimerAt(100);
    EXPECT_EQ(Shown,
              (std::vector<std::pair<int, std::string>>{{0, "answering"}, {100, "waiting"}}));
}

// At 100 the latest status is answering again, the same as on screen, so nothing changes and no
// new hold begins. Had one begun there, waiting would have been kept back at 130 instead of being
// shown at once and held until 230.
TEST_F(StatusOnScreen, TheHoldEndsOnTheStatusOfThatMomentUnheld) {
    At(0, Answering);
    At(1, Waiting);
    At(90, Answering); // a new push still under way when the hold ends
    TimerAt(100);
    EXPECT_FALSE(Hold.HoldEnds());
    At(130, Waiting); // so its end is shown at once, and held
    EXPECT_EQ(Hold.HoldEnds(), Time(230));
    EXPECT_EQ(Shown,
              (std::vector<std::pair<int, std::string>>{{0, "answering"}, {130, "waiting"}}));
}

// The unheld status replaces answering at 20, well inside the hold. The timer at 100 must not
// bring the earlier text back, which would show as a third entry.
TEST_F(StatusOnScreen, AStatusSetOutrightIsShownAtOnceAndStaysAfterTheHold) {
    At(0, Answering);
    At(20, Status("Error opening socket", TStatusPicture::Error, false));
    TimerAt(100);
    EXPECT_EQ(Shown, (std::vector<std::pair<int, std::string>>{{0, "answering"},
                                                               {20, "Error opening socket"}}));
    EXPECT_EQ(Hold.Shown().Picture, TStatusPicture::Error);
}

// ---- The port field

struct TPortCase {
    const char* Name;
    const char* Text;
    int Port;
};

void PrintTo(const TPortCase& c, std::ostream* os) {
    *os << c.Name;
}

class PortText : public ::testing::TestWithParam<TPortCase> {};

// One character that does not fit makes the whole text fall back to 8442, with no partial reading:
// "9000 " is not 9000. A leading blank is accepted, a trailing one is not.
TEST_P(PortText, IsTheWholeTextAsAnIntegerElse8442) {
    EXPECT_EQ(PortFromText(GetParam().Text), GetParam().Port);
}

// Hexadecimal may start with $, 0x or a lower-case x, and a prefix or sign without digits falls
// back. The number must fit 32 bits: 4294967296 is one too many, while $FFFFFFFF fits as a bit
// pattern and reads as -1. Port limits are not applied here, so 70000 and -1 come through.
INSTANTIATE_TEST_SUITE_P(Table, PortText,
                         ::testing::Values(TPortCase{"letters", "abc", 8442},
                                           TPortCase{"empty", "", 8442},
                                           TPortCase{"trailing_space", "9000 ", 8442},
                                           TPortCase{"dollar_hexadecimal", "$2000", 0x2000},
                                           TPortCase{"leading_space_and_sign", " -1", -1},
                                           TPortCase{"above_65535_no_range_test", "70000", 70000},
                                           TPortCase{"0x_hexadecimal", "0x1F", 31},
                                           TPortCase{"x_hexadecimal_upper_case_digits", "x1F", 31},
                                           TPortCase{"upper_case_X_is_no_prefix", "X2328", 8442},
                                           TPortCase{"upper_case_0X_is_no_prefix", "0X2328", 8442},
                                           TPortCase{"plus_sign", "+5", 5},
                                           TPortCase{"zero_lets_the_system_choose", "0", 0},
                                           TPortCase{"sign_alone", "-", 8442},
                                           TPortCase{"prefix_alone", "0x", 8442},
                                           TPortCase{"beyond_32_bits", "4294967296", 8442},
                                           TPortCase{"hexadecimal_all_ones", "$FFFFFFFF", -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- The regional time separator

struct TSeparatorCase {
    const char* Name;
    const char* Format;
    // No value means that no separator could be found. That differs from an empty string, which
    // means that hour and minute stand side by side.
    std::optional<std::string> Separator;
};

void PrintTo(const TSeparatorCase& c, std::ostream* os) {
    *os << c.Name;
}

class TimeFormatSeparator : public ::testing::TestWithParam<TSeparatorCase> {};

TEST_P(TimeFormatSeparator, IsWhatStandsBetweenHourAndMinute) {
    EXPECT_EQ(SeparatorOfTimeFormat(GetParam().Format), GetParam().Separator);
}

// Flags and modifiers such as - and O are skipped when looking for hour and minute, and text
// outside the two is ignored, so "%Hh%Mm" gives h. Another conversion between them, like %p, means
// there is no separator to report.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeFormatSeparator,
    ::testing::Values(TSeparatorCase{"colon", "%H:%M:%S", ":"},
                      TSeparatorCase{"clock_shorthand", "%T", ":"},
                      TSeparatorCase{"twelve_hour_shorthand", "%r", ":"},
                      TSeparatorCase{"full_stop_padded_hour", "%k.%M.%S", "."},
                      TSeparatorCase{"flags_and_modifiers", "%-H.%OM", "."},
                      TSeparatorCase{"words_before_the_clock", "um %H:%M Uhr", ":"},
                      TSeparatorCase{"longer_text", "%Hh%Mm", "h"},
                      TSeparatorCase{"nothing_between", "%H%M%S", ""},
                      TSeparatorCase{"no_minute_after_the_hour", "%H %p %M", std::nullopt},
                      TSeparatorCase{"no_hour", "%M:%S", std::nullopt},
                      TSeparatorCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// An empty separator is kept, but a missing one becomes the colon, so the two must not be merged.
// " h " has three characters and is refused as a whole, not trimmed to h.
TEST(TimeSeparatorRule, TakesOneCharacterOrNothingElseTheColon) {
    EXPECT_EQ(TimeSeparatorRule(std::string(".")), ".");
    EXPECT_EQ(TimeSeparatorRule(std::string("")), "");
    EXPECT_EQ(TimeSeparatorRule(std::string(" h ")), ":");
    EXPECT_EQ(TimeSeparatorRule(std::nullopt), ":");
}

// The second argument is the number of bytes written, and the result is how many of them belong to
// finished lines. The text has 5 + 5 + 7 = 17 bytes. Of 12 written, the last 2 are the start of
// "three", which leaves 10.
TEST(LogFileWholeLines, AShortWriteKeepsOnlyTheLinesItCompleted) {
    const std::string lines = "one\r\ntwo\r\nthree\r\n";
    EXPECT_EQ(WholeLinesIn(lines, lines.size()), lines.size());
    EXPECT_EQ(WholeLinesIn(lines, 0), 0u);
    EXPECT_EQ(WholeLinesIn(lines, 4), 0u);   // "one\r" without its line feed
    EXPECT_EQ(WholeLinesIn(lines, 5), 5u);   // "one\r\n"
    EXPECT_EQ(WholeLinesIn(lines, 12), 10u); // "one", "two" and part of "three"
}

// ---- Folding a batch of events

// Random but well-formed event streams: replacements only name lines that
// exist, and a status differs from the one before it, as the service publishes
// a status only when it changes. Few status texts, so they often come back.
struct TStreamState {
    // How many device lines the display has after the events made so far. It must keep step with
    // the display the events go to, or a replacement could name a line that is not there.
    std::size_t Lines = 0;
    std::string Status;
};

// The stream state is updated in place, so the next call carries on where this one ended. Passing
// a fresh state for a display that already has lines would break that match.
std::vector<TServerEvent> RandomEvents(std::mt19937& random, std::size_t count,
                                       TStreamState& stream) {
    std::size_t& lines = stream.Lines;
    std::vector<TServerEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        TServerEvent event;
        // Relies on the event kinds being numbered from 0 to 9. A kind with a higher number would
        // not be drawn until this range is widened.
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        const std::string text = "t" + std::to_string(random() % 1000);
        event.Kind = static_cast<TServerEventKind>(kind);
        event.Text = text;
        event.Number = static_cast<std::int32_t>(random() % 100);
        event.Nad = static_cast<std::int32_t>(random() % 100);
        event.Picture = static_cast<TStatusPicture>(random() % 4);
        event.Held = random() % 4 != 0;
        if (event.Kind == TServerEventKind::StatusShown) {
            // Draws again until the letter differs from the last status. With three letters there
            // are always two to choose from, and the empty starting status lets the first draw
            // through.
            do
                event.Text = std::string(1, static_cast<char>('a' + random() % 3));
            while (event.Text == stream.Status);
            stream.Status = event.Text;
        }
        if (event.Kind == TServerEventKind::DeviceLineAdded) {
            ++lines;
        } else if (event.Kind == TServerEventKind::DeviceLineReplaced) {
            if (lines == 0) {
                // With no line to replace, the event becomes an added line, and the count must
                // grow with it.
                event.Kind = TServerEventKind::DeviceLineAdded;
                ++lines;
            } else {
                event.Index = random() % lines;
            }
        } else if (event.Kind == TServerEventKind::DevicesCleared && random() % 3 != 0) {
            // Two of three clears are turned into another kind, which leaves about one clear in
            // thirty events. More would keep the list too short to try replacements at higher
            // indexes.
            event.Kind = TServerEventKind::ResponseShown; // clear rarely
        } else if (event.Kind == TServerEventKind::DevicesCleared) {
            // Reached by the clears that were kept. Replacements drawn after this become additions
            // until there is a line again.
            lines = 0;
        }
        events.push_back(event);
    }
    return events;
}

// Two displays get the same stream, one event by event and the other as folded batches. They are
// compared after each batch and again after time has passed, since a status held back in a batch
// may show a difference later.
TEST(DisplayBatch, GivesTheSameDisplayAsApplyingEachEvent) {
    std::mt19937 random(20091213);
    for (int run = 0; run < 500; ++run) {
        SCOPED_TRACE(run);
        TReferenceDisplay oneByOne;
        TReferenceDisplay batched;
        TStreamState stream;
        for (int batch = 0; batch < 5; ++batch) {
            // Read before the batch is applied. The batch needs it to place a replacement: an
            // index at or above this number can only mean a line added within the same events.
            const std::size_t shownBefore = batched.Devices.size();
            // Up to 29 events, so empty batches are tried too.
            const std::vector<TServerEvent> events = RandomEvents(random, random() % 30, stream);
            for (const TServerEvent& event : events)
                oneByOne.Apply(event);
            batched.Apply(TDisplayBatch(shownBefore, events));
            ASSERT_EQ(batched, oneByOne);
            // From 0 to 149 ms, on both sides of the 100 ms hold that the status tests above
            // expect. Some holds end before the next batch and others run on into it.
            const std::chrono::milliseconds elapsed(random() % 150);
            oneByOne.MoveOn(elapsed);
            batched.MoveOn(elapsed);
            ASSERT_EQ(batched, oneByOne);
        }
    }
}

// Checks the way back from a batch to single events: the folded events, applied one at a time,
// must lead to the same display as the full list. No time passes between them.
TEST(DisplayBatch, AsEventsGivesTheSameDisplayAsTheEventsItFolded) {
    std::mt19937 random(20091214);
    for (int run = 0; run < 500; ++run) {
        SCOPED_TRACE(run);
        TReferenceDisplay original;
        TStreamState stream;
        // Some lines shown before, as a face that took earlier events shows them.
        for (const TServerEvent& event : RandomEvents(random, random() % 20, stream))
            original.Apply(event);
        // Copied after the earlier events and before the new ones, so both displays start from the
        // same lines and the same status.
        TReferenceDisplay refolded = original;
        const std::size_t shownBefore = original.Devices.size();
        const std::vector<TServerEvent> events = RandomEvents(random, random() % 60, stream);
        for (const TServerEvent& event : events)
            original.Apply(event);
        const std::vector<TServerEvent> folded =
            TDisplayBatch(refolded.Devices.size(), events).ToEvents();
        // At most one event per label and per line (four for the status
        // line), however many came.
        EXPECT_LE(folded.size(), 12 + std::max(shownBefore, original.Devices.size()));
        for (const TServerEvent& event : folded)
            refolded.Apply(event);
        ASSERT_EQ(refolded, original);
    }
}

TEST(DisplayBatch, TouchesEachLineOnceHoweverOftenItChanged) {
    std::vector<TServerEvent> events;
    for (int push = 0; push < 100; ++push) {
        TServerEvent replaced;
        replaced.Kind = TServerEventKind::DeviceLineReplaced;
        replaced.Index = static_cast<std::size_t>(push % 3);
        replaced.Text = "push " + std::to_string(push);
        events.push_back(replaced);
    }
    // Says that three lines are already shown, so each index from 0 to 2 is a replacement and
    // nothing counts as added.
    const TDisplayBatch batch(3, events);
    EXPECT_EQ(batch.ReplacedLines.size(), 3u);
    EXPECT_EQ(batch.ReplacedLines.at(0), "push 99");
    EXPECT_EQ(batch.ReplacedLines.at(1), "push 97");
    EXPECT_TRUE(batch.AddedLines.empty());
}

} // namespace
