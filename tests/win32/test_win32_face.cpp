// The Windows window's own parts on real controls: the device box's edits, its
// memory and the operator's view of it, the status line's hold over real push
// cycles, and the last connection's time in a user's regional formats.
// Controls need a display: run under Wine with one.
#include "device_box.h"
#include "status_display.h"
#include "window_texts.h"

#include "server/display_batch.h"
#include "server/display_texts.h"
#include "server/push_service.h"
#include "tests/push_test_support.h"
#include "tests/status_on_screen_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// Drives the device box and the status line on real Windows controls and reads the results back
// from the controls themselves. The device tests turn hand-made events into a batch, apply it to
// an edit control and then ask the control for its text, scroll position and selection. The status
// test pushes to a live service whose wake posts a message; the window procedure then takes the
// events and hands them to the display, so nothing moves on unless the test pumps messages. The
// last tests need no window and compare formatted times and converted strings with fixed texts.
TServerEvent Added(const std::string& line) {
    TServerEvent event;
    event.Kind = TServerEventKind::DeviceLineAdded;
    event.Text = line;
    return event;
}

// Index counts lines from 0 in the box as it stands when the event's turn comes, so it can name a
// line added earlier in the same batch.
TServerEvent Replaced(std::size_t index, const std::string& line) {
    TServerEvent event = Added(line);
    event.Kind = TServerEventKind::DeviceLineReplaced;
    event.Index = index;
    return event;
}

TServerEvent Cleared() {
    TServerEvent event;
    event.Kind = TServerEventKind::DevicesCleared;
    return event;
}

// A device line as the service writes it, for the nth device at second s.
std::string DeviceLine(int device, int second) {
    // Every line comes to 44 characters for devices 0 to 9999, which fits the buffer and lets a
    // line be replaced by another of equal length.
    char line[64];
    std::snprintf(line, sizeof line, "2009-12-13 22:05:%02d   %04d   127.0.0.1:%d", second % 60,
                  device, 40000 + device);
    return line;
}

// A hidden window holding a box made like meDevices.
class DeviceBoxTest : public testing::Test {
protected:
    void SetUp() override {
        FWindow = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 400, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(FWindow, nullptr) << "no window: run this test on a display";
        // Multiline and read-only: the user can select and scroll but not type, so the text
        // changes only through the box under test.
        FEdit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY |
                                    ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL,
                                0, 0, 310, 301, FWindow, nullptr, nullptr, nullptr);
        ASSERT_NE(FEdit, nullptr);
        FBox = std::make_unique<TDeviceBox>(FEdit);
    }
    // GoogleTest calls this even after a failed assertion in SetUp, hence the null check.
    // Destroying the window destroys its child edit as well.
    void TearDown() override {
        if (FWindow != nullptr)
            DestroyWindow(FWindow);
    }

    void Apply(const std::vector<TServerEvent>& events) {
        // The batch is built against the number of lines now in the box, so the count has to be
        // read afresh for each batch.
        FBox->Apply(TDisplayBatch(FBox->LineCount(), events));
    }

    // Adds all devices in one batch, numbered from 0, so device n stands on line n of a box that
    // was empty.
    void AddDevices(int count) {
        std::vector<TServerEvent> events;
        for (int device = 0; device < count; ++device)
            events.push_back(Added(DeviceLine(device, 0)));
        Apply(events);
    }

    std::wstring Text() const {
        // One extra character makes room for the terminating null that GetWindowTextW writes; its
        // return value leaves the null out, so the resize cuts it off again.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(FEdit)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(FEdit, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    LRESULT FirstVisibleLine() const { return SendMessageW(FEdit, EM_GETFIRSTVISIBLELINE, 0, 0); }

    bool LastLineVisible() const {
        SCROLLINFO scroll{};
        scroll.cbSize = sizeof scroll;
        scroll.fMask = SIF_ALL;
        GetScrollInfo(FEdit, SB_VERT, &scroll);
        // At its end a scroll bar stands at nMax - nPage + 1. With nMax 99 and nPage 20 that is
        // 80, and 80 + 20 > 99 holds, while one line higher 79 + 20 does not.
        return scroll.nPos + static_cast<int>(scroll.nPage) > scroll.nMax;
    }

    HWND FWindow = nullptr;
    HWND FEdit = nullptr;
    std::unique_ptr<TDeviceBox> FBox;
};

struct TEditCase {
    const char* Name;
    // Each inner list is applied as one batch. How events are split matters: a line replaced in
    // its own batch is already on screen, one replaced in the batch that adds it is not.
    std::vector<std::vector<TServerEvent>> Batches;
    std::wstring Text;
    std::size_t Lines;
};

class DeviceBoxEdits : public DeviceBoxTest, public testing::WithParamInterface<TEditCase> {};

TEST_P(DeviceBoxEdits, ShowTheDeviceLines) {
    for (const std::vector<TServerEvent>& batch : GetParam().Batches)
        Apply(batch);
    EXPECT_EQ(Text(), GetParam().Text);
    EXPECT_EQ(FBox->LineCount(), GetParam().Lines);
    // An edit control reports one line even when it is empty, so the reset case expects 0 lines
    // from the box but 1 from the control.
    EXPECT_EQ(SendMessageW(FEdit, EM_GETLINECOUNT, 0, 0),
              static_cast<LRESULT>(std::max<std::size_t>(GetParam().Lines, 1)));
}

// The cases cover order, replacement in place, several changes to one line within a batch, and
// clearing. Their names become part of the test names, so they must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Batches, DeviceBoxEdits,
    testing::Values(
        TEditCase{"NewDevicesAppendedInOrder",
                  {{Added("a"), Added("b")}, {Added("c")}},
                  L"a\r\nb\r\nc",
                  3},
        TEditCase{"DeviceSeenAgainKeepsItsPlace",
                  {{Added("a"), Added("b"), Added("c")}, {Replaced(1, "B")}},
                  L"a\r\nB\r\nc",
                  3},
        TEditCase{"ReplacedTwiceInOneBatchShowsTheLast",
                  {{Added("a"), Added("b")}, {Replaced(0, "x"), Replaced(0, "A")}},
                  L"A\r\nb",
                  2},
        TEditCase{"AddedAndReplacedInOneBatch",
                  {{Added("a"), Replaced(0, "A"), Added("b")}},
                  L"A\r\nb",
                  2},
        TEditCase{"ResetEmptiesTheBox", {{Added("a"), Added("b")}, {Cleared()}}, L"", 0},
        TEditCase{"ResetThenNewDevice", {{Added("a")}, {Cleared(), Added("c")}}, L"c", 1},
        TEditCase{"BatchWithoutDeviceEventsChangesNothing", {{Added("a")}, {}}, L"a", 1}),
    [](const testing::TestParamInfo<TEditCase>& info) { return info.param.Name; });

// A device that pushes all day has its one line replaced each time: the box
// must not keep the old lines for undo, nor grow.
TEST_F(DeviceBoxTest, LineReplacedOnEveryPushCostsNoMoreMemory) {
    AddDevices(3);
    // Old and new lines are equally long, so any growth over the pushes would come from text left
    // behind.
    const int length = GetWindowTextLengthW(FEdit);
    for (int push = 1; push <= 2000; ++push)
        Apply({Replaced(1, DeviceLine(1, push))});
    EXPECT_EQ(GetWindowTextLengthW(FEdit), length);
    EXPECT_EQ(SendMessageW(FEdit, EM_CANUNDO, 0, 0), FALSE);
    // The last push is number 2000, and 2000 % 60 gives second 20.
    EXPECT_NE(Text().find(L"22:05:20   0001"), std::wstring::npos) << "the last push's time";
}

// Edit controls stop taking text at 30,000 characters unless told otherwise.
TEST_F(DeviceBoxTest, TakesTenThousandDevices) {
    // 10,000 lines of 44 characters with a two-character break between them make 459,998
    // characters, far beyond the default limit.
    AddDevices(10000);
    EXPECT_EQ(SendMessageW(FEdit, EM_GETLINECOUNT, 0, 0), 10000);
    EXPECT_EQ(FBox->LineCount(), 10000u);
}

TEST_F(DeviceBoxTest, ReplacingKeepsTheOperatorsScrollPositionAndSelection) {
    AddDevices(100);
    // Selected at the top, then scrolled away from it, as an operator may.
    SendMessageW(FEdit, EM_SETSEL, 5, 12);
    SendMessageW(FEdit, WM_VSCROLL, SB_TOP, 0);
    SendMessageW(FEdit, EM_LINESCROLL, 0, 10);
    ASSERT_EQ(FirstVisibleLine(), 10);
    Apply({Replaced(50, DeviceLine(50, 1)), Replaced(99, DeviceLine(99, 1))});
    EXPECT_EQ(FirstVisibleLine(), 10);
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(FEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    // The selection lies within the first line, ahead of both replaced lines, so its offsets must
    // come back unchanged.
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(end, 12u);
}

TEST_F(DeviceBoxTest, BoxScrolledUpStaysWhenDevicesAreAdded) {
    AddDevices(100);
    SendMessageW(FEdit, WM_VSCROLL, SB_TOP, 0);
    Apply({Added(DeviceLine(100, 0)), Added(DeviceLine(101, 0))});
    EXPECT_EQ(FirstVisibleLine(), 0);
}

TEST_F(DeviceBoxTest, BoxAtItsEndFollowsNewDevices) {
    AddDevices(100);
    SendMessageW(FEdit, WM_VSCROLL, SB_BOTTOM, 0);
    ASSERT_TRUE(LastLineVisible());
    // Two lines are added below a view of fixed height, so following the end must move the first
    // visible line by exactly two.
    const LRESULT before = FirstVisibleLine();
    Apply({Added(DeviceLine(100, 0)), Added(DeviceLine(101, 0))});
    EXPECT_TRUE(LastLineVisible());
    EXPECT_EQ(FirstVisibleLine(), before + 2);
}

// ---- The status line

// A hidden window with the status line and its four pictures, over a real
// push service on 127.0.0.1, taking the service's events from its message
// queue as the program's window does.
class StatusDisplayTest : public testing::Test {
protected:
    static constexpr UINT WakeMessage = WM_APP + 1;

    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.lpszClassName = L"StatusDisplayTest";
        RegisterClassW(&windowClass);
        FWindow = CreateWindowExW(0, L"StatusDisplayTest", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(FWindow, nullptr) << "no window: run this test on a display";
        // Messages sent while the window is being created find no pointer here and go to
        // DefWindowProcW; the procedure reaches the fixture only from this point on.
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        FLabel = Child(L"STATIC");
        TStatusDisplay::TControls controls{
            FWindow, [this](const std::wstring& text) { SetWindowTextW(FLabel, text.c_str()); }};
        for (HWND& picture : controls.Pictures)
            picture = Child(L"STATIC");
        // Copied before the controls are moved into the display on the next line, since the test
        // needs the handles later to see which picture is shown.
        FPictures = controls.Pictures;
        FDisplay = std::make_unique<TStatusDisplay>(std::move(controls));

        TPushServiceSettings settings;
        settings.LogFileName =
            (std::filesystem::temp_directory_path() / "velko_status_display.log").string();
        // Port 0 lets the system choose a free port, so the test cannot collide with a running
        // server; the real number is read from BoundPort.
        settings.DefaultPort = 0;
        settings.BindIP = "127.0.0.1";
        FService = std::make_unique<TPushService>(std::move(settings));
        // The wake is set before Start and only posts a message, which any thread may do. The
        // events are therefore taken on the thread that pumps the window's messages.
        FService->SetWake([window = FWindow] { PostMessageW(window, WakeMessage, 0, 0); });
        FService->Start();
        // As the program's window does, the first events are taken once the
        // server is open; from then on the service wakes the window.
        PostMessageW(FWindow, WakeMessage, 0, 0);
    }

    void TearDown() override {
        // The service goes first, while the window its wake posts to still exists.
        FService.reset();
        if (FWindow != nullptr)
            DestroyWindow(FWindow);
    }

    HWND Child(const wchar_t* className) const {
        return CreateWindowExW(0, className, L"", WS_CHILD, 0, 0, 10, 10, FWindow, nullptr, nullptr,
                               nullptr);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* test = reinterpret_cast<StatusDisplayTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (test != nullptr && message == WakeMessage) {
            // There is no device box here, so the batch starts from zero lines.
            const TDisplayBatch batch(0, test->FService->TakeEvents());
            test->FDisplay->Apply(batch);
            // A batch may carry no connection count; the last known one is then kept.
            if (batch.Connections)
                test->FConnections = *batch.Connections;
            return 0;
        }
        if (test != nullptr && message == WM_TIMER && wParam == TStatusDisplay::TimerId) {
            test->FDisplay->TimerFired();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // Handles the window's messages until the condition holds or the time is up.
    bool PumpUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            // Checked after the queue is drained and before the time limit, so even a zero or
            // negative limit handles the waiting messages once.
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Sleeps until a message arrives, but for 5 ms at most, so that conditions and the
            // deadline are looked at again without a busy loop.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }

    // The picture whose own visible style is set.
    TStatusPicture PictureShown() const {
        // The style bit is read because IsWindowVisible also asks about the parent, which is
        // hidden here, and would report every picture as invisible. A picture's place in the array
        // is its TStatusPicture value.
        for (std::size_t i = 0; i < FPictures.size(); ++i)
            if ((GetWindowLongPtrW(FPictures[i], GWL_STYLE) & WS_VISIBLE) != 0)
                return static_cast<TStatusPicture>(i);
        return TStatusPicture::Disabled;
    }

    // Declared ahead of the service, so it exists before the service is created and is destroyed
    // after it.
    TFakeAdapters FAdapters;
    HWND FWindow = nullptr;
    HWND FLabel = nullptr;
    std::array<HWND, 4> FPictures{};
    std::unique_ptr<TStatusDisplay> FDisplay;
    std::unique_ptr<TPushService> FService;
    std::int32_t FConnections = 0;
};

TEST_F(StatusDisplayTest, EveryFastCycleShowsAnsweringInYellowForTheWholeHold) {
    // A service that has bound no port gives -1, which the next assertion turns into a clear
    // failure.
    const int port = FService->View().BoundPort.value_or(-1);
    ASSERT_GT(port, 0);
    std::vector<TStatusOnScreen> shown;
    // The observer writes into a local vector, so no messages may be pumped once the test body has
    // returned.
    FDisplay->SetObserver([&](const TStatusHold::TStatus& status, TStatusHold::TTime at) {
        shown.push_back({status.Text, PictureShown(), at});
    });
    const std::string waiting = ServerStatusText(port, false);
    TController controller(33);
    TPushGaps gaps;
    constexpr int Cycles = 24;
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        // Taken before the push, so the gap is measured from the push's start and includes the
        // time spent waiting for the hold.
        const auto pushed = std::chrono::steady_clock::now();
        controller.Push(port);
        // The next push once the gap is over and the hold has let go.
        ASSERT_TRUE(PumpUntil([&] {
            return FConnections == cycle && !shown.empty() && shown.back().Text == waiting;
        })) << "cycle "
            << cycle << ": " << FConnections << " connections, " << shown.size()
            << " statuses shown, last \"" << (shown.empty() ? std::string() : shown.back().Text)
            << "\"";
        // The condition never holds, so this just pumps for what is left of the gap. With a gap of
        // 500 ms and 300 ms already used it runs for 200 ms; if the gap is used up, it handles
        // pending messages once and the next push follows.
        PumpUntil([] { return false; },
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      pushed + gaps.Next() - std::chrono::steady_clock::now()));
    }
    const std::string answering = ServerStatusText(port, true);
    std::printf("answering on screen: %s\n",
                SummariseTimes(AnsweringTimes(shown, answering)).c_str());
    // An empty string means the check passed; otherwise the text it returns appears in the failure
    // message.
    EXPECT_EQ(CheckAnsweringHeld(shown, Cycles, answering), "");
    EXPECT_EQ(controller.Requests().size(), static_cast<std::size_t>(Cycles));
}

struct TTimeCase {
    const char* Name;
    unsigned long Locale;
    // Filled in the order year, month, day, hour, minute, second, millisecond.
    TLocalTime Time;
    const wchar_t* Text;
};

class LastConnectionTime : public testing::TestWithParam<TTimeCase> {};

TEST_P(LastConnectionTime, InTheRegionsFormats) {
    EXPECT_EQ(LastConnectionTimeText(GetParam().Time, GetParam().Locale), GetParam().Text);
}

// Windows language identifiers, passed explicitly so that each case names its region.
constexpr unsigned long EnglishUnitedStates = 0x0409;
constexpr unsigned long German = 0x0407;

// The clock is left out when hour, minute and second are all zero, and milliseconds do not count:
// 00:00:00.999 shows the date alone, while 00:00:01 shows both.
INSTANTIATE_TEST_SUITE_P(
    Formats, LastConnectionTime,
    testing::Values(
        TTimeCase{"UnitedStatesEvening",
                  EnglishUnitedStates,
                  {2009, 12, 13, 22, 5, 7, 123},
                  L"12/13/2009 10:05:07 PM"},
        TTimeCase{"GermanEvening", German, {2009, 12, 13, 22, 5, 7, 123}, L"13.12.2009 22:05:07"},
        TTimeCase{"MidnightShowsTheDateAlone", German, {2009, 12, 13, 0, 0, 0, 999}, L"13.12.2009"},
        TTimeCase{"OneSecondAfterMidnightShowsTheClock",
                  German,
                  {2009, 12, 13, 0, 0, 1, 0},
                  L"13.12.2009 00:00:01"},
        TTimeCase{"UnitedStatesMorning",
                  EnglishUnitedStates,
                  {2010, 1, 5, 9, 30, 0, 0},
                  L"1/5/2010 9:30:00 AM"}),
    [](const testing::TestParamInfo<TTimeCase>& info) { return info.param.Name; });

TEST(WindowTexts, Utf8RoundTrip) {
    // The two bytes C3 A4 are one character in UTF-8 and must become the single wide character
    // U+00E4. The bracket after them ends the hex escape; a hex digit there would be read as part
    // of it.
    const std::string text = "Ethernet (\xC3\xA4) 192.168.1.20";
    EXPECT_EQ(WideFromUtf8(text), L"Ethernet (\u00E4) 192.168.1.20");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(text)), text);
    EXPECT_EQ(WideFromUtf8(""), L"");
}

} // namespace
