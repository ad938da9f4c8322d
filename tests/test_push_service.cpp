// The push service headless, over real loopback sockets: start-up, the push
// cycle with ACK, NAK and time-out, the device list, the status line, the
// log's lines, rebinding, Reset and the orderly shutdown. A recording face
// applies the published events one by one, as a window would.
#include "server/display_texts.h"
#include "server/push_service.h"

#include "push_test_support.h"
#include "reference_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- Fixtures

// A settable wall clock, read on the service's threads.
class TFakeClock {
public:
    void Set(const TLocalTime& time) {
        std::lock_guard lock(FLock);
        FTime = time;
    }
    TLocalTime Now() const {
        std::lock_guard lock(FLock);
        return FTime;
    }

private:
    mutable std::mutex FLock;
    TLocalTime FTime{2009, 12, 13, 22, 5, 7, 123};
};

// What a window would show, rebuilt from the events one at a time.
using TShown = TReferenceDisplay;

class TRecordingFace {
public:
    explicit TRecordingFace(TPushService& service) : FService(service) {
        service.SetWake([this] {
            {
                std::lock_guard lock(FLock);
                FWoken = true;
            }
            FWake.notify_all();
        });
    }

    // Applies events until the condition holds; false when it did not within
    // the test's wait limit.
    bool WaitUntil(const std::function<bool(const TShown&)>& condition) {
        const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
        for (;;) {
            ApplyWaiting();
            if (condition(FShown))
                return true;
            std::unique_lock lock(FLock);
            if (!FWake.wait_until(lock, limit, [this] { return FWoken; }))
                return condition(FShown);
            FWoken = false;
        }
    }

    const TShown& Shown() {
        ApplyWaiting();
        return FShown;
    }

private:
    void ApplyWaiting() {
        for (const TServerEvent& event : FService.TakeEvents())
            Apply(event);
    }

    void Apply(const TServerEvent& event) { FShown.Apply(event); }

    TPushService& FService;
    TShown FShown;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FWoken = false;
};

// The log file's lines without their CR LF; a line without one is kept as is.
std::vector<std::string> FileLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::vector<std::string> lines;
    std::string text = content.str();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The messages of the log's lines: each line after its 23-character stamp and blank.
std::vector<std::string> LogMessages(const fs::path& path) {
    std::vector<std::string> messages;
    for (const std::string& line : FileLines(path))
        messages.push_back(line.size() >= 24 ? line.substr(24) : "<torn: " + line + ">");
    return messages;
}

class TTempFolder {
public:
    TTempFolder() {
        static std::atomic<int> counter = 0;
        FPath = fs::temp_directory_path() /
                ("velko-service-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(counter++) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(FPath);
    }
    ~TTempFolder() {
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// A service on 127.0.0.1 at a port the system picks, with a log file of its
// own and a fake clock, and a face that records what it publishes.
class PushService : public ::testing::Test {
protected:
    TPushServiceSettings Settings() {
        TPushServiceSettings settings;
        settings.LogFileName = LogFile().string();
        settings.DefaultPort = 0;
        settings.BindIP = "127.0.0.1";
        settings.TimeSeparator = ":";
        settings.Clock = [this] { return FClock.Now(); };
        return settings;
    }

    // manualTime: steady time moves only by the endpoint's AdvanceTime.
    void Open(TPushServiceSettings settings, bool manualTime = false) {
        FService = std::make_unique<TPushService>(std::move(settings));
        if (manualTime)
            FService->Endpoint().UseManualTime();
        FFace = std::make_unique<TRecordingFace>(*FService);
        // As a face does at start: the adapter selector is filled first.
        FService->RefreshAdapters();
        FService->Start();
    }

    void Open() {
        TPushServiceSettings settings = Settings();
        settings.LogToFile = true;
        Open(std::move(settings));
    }

    int ServerPort() const { return FService->View().BoundPort.value_or(-1); }

    bool WaitFor(const std::function<bool(const TShown&)>& condition) {
        return FFace->WaitUntil(condition);
    }
    bool WaitForConnections(std::int32_t count) {
        return WaitFor([count](const TShown& shown) { return shown.Connections == count; });
    }

    fs::path LogFile() const { return FFolder.Path() / "VelkoPushServer.log"; }

    // The messages logged so far; the service is shut down first, so every
    // line is in the file.
    std::vector<std::string> MessagesAfterShutdown() {
        FService->Shutdown();
        return LogMessages(LogFile());
    }

    void TearDown() override {
        if (FService)
            FService->Shutdown();
        FFace.reset();
        FService.reset();
    }

    TFakeAdapters FAdapters;
    TFakeClock FClock;
    TTempFolder FFolder;
    std::unique_ptr<TPushService> FService;
    std::unique_ptr<TRecordingFace> FFace;
};

std::string WaitingText(int port) {
    return ServerStatusText(port, false);
}

// ---- Start-up

TEST_F(PushService, StartOpensTheServerAndShowsItWaiting) {
    Open();
    const int port = ServerPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&](const TShown& shown) { return shown.Status == WaitingText(port); }));
    const TShown& shown = FFace->Shown();
    EXPECT_EQ(shown.ServerIP, "127.0.0.1");
    EXPECT_EQ(shown.Picture, TStatusPicture::Active);
    EXPECT_EQ(shown.Connections, 0);
    // The grey picture came first, before anything was opened.
    ASSERT_FALSE(shown.StatusHistory.empty());
    EXPECT_EQ(shown.StatusHistory.front().Picture, TStatusPicture::Disabled);
    const TServerView view = FService->View();
    EXPECT_EQ(view.State, csListening);
    EXPECT_TRUE(view.NotifyArmed);
    EXPECT_EQ(view.AdapterName, "lo");

    EXPECT_EQ(MessagesAfterShutdown(),
              (std::vector<std::string>{"Server started",
                                        "IP address 127.0.0.1, port " + std::to_string(port),
                                        "Socket succesfully open, waiting for connection",
                                        "Server shutdown", std::string(47, '-')}));
}

// Bound to one address, it shows and logs that address and its adapter, not
// the host's address.
TEST_F(PushService, ABindAddressIsShownWithTheAdapterThatHoldsIt) {
    TPushServiceSettings settings = Settings();
    settings.BindIP = "127.0.0.2";
    settings.LogToFile = true;
    Open(std::move(settings));
    const int port = ServerPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitFor([&](const TShown& shown) { return shown.Status == WaitingText(port); }));
    EXPECT_EQ(FFace->Shown().ServerIP, "127.0.0.2");
    const TServerView view = FService->View();
    EXPECT_EQ(view.AdapterName, "lo:2");
    EXPECT_EQ(view.AdapterIP, "127.0.0.2");
    EXPECT_EQ(FService->RefreshAdapters().Selected, 1);
    TController controller(91);
    controller.Push(port, "127.0.0.2");
    ASSERT_TRUE(WaitForConnections(1));
    const std::vector<std::string> messages = MessagesAfterShutdown();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[1], "IP address 127.0.0.2, port " + std::to_string(port));
}

TEST_F(PushService, WithLoggingOffNothingIsWrittenUntilItIsSwitchedOn) {
    Open(Settings());
    FService->SetLogToFile(false);
    FService->Shutdown();
    EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(PushService, AStartOnATakenPortShowsTheErrorAndAnswersNothing) {
    TPortHolder holder;
    TPushServiceSettings settings = Settings();
    settings.DefaultPort = holder.Port();
    settings.LogToFile = true;
    Open(std::move(settings));
    ASSERT_TRUE(
        WaitFor([](const TShown& shown) { return shown.Status == "Error opening socket"; }));
    EXPECT_EQ(FFace->Shown().Picture, TStatusPicture::Error);
    const TServerView view = FService->View();
    EXPECT_EQ(view.State, csSocketError);
    EXPECT_FALSE(view.NotifyArmed);
    EXPECT_FALSE(view.BoundPort);
    EXPECT_EQ(MessagesAfterShutdown(),
              (std::vector<std::string>{"Server started", "Error opening socket", "Server shutdown",
                                        std::string(47, '-')}));
}

TEST_F(PushService, AHostAddressOnNoAdapterStillOpensEveryAddress) {
    FAdapters.Set({SecondLoopback}, "10.9.8.7");
    TPushServiceSettings settings = Settings();
    settings.BindIP.clear();
    Open(std::move(settings));
    const TServerView view = FService->View();
    EXPECT_EQ(view.ServerIP, "");
    EXPECT_EQ(view.AdapterName, "");
    EXPECT_EQ(view.State, csListening);
    ASSERT_TRUE(view.BoundPort);
    EXPECT_EQ(FService->RefreshAdapters().Selected, -1);
}

// ---- The push cycle

TEST_F(PushService, APushIsAnsweredWithTheWriteRequestAndShown) {
    Open();
    const int port = ServerPort();
    TController controller(12);
    controller.Push(port);
    ASSERT_TRUE(WaitForConnections(1));

    ASSERT_TRUE(controller.WaitForRequests(1));
    const std::vector<TDatagram> requests = controller.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Bytes, ExpectedRequest(12));
    EXPECT_EQ(requests[0].PeerPort, port); // from the server's own port

    const TShown& shown = FFace->Shown();
    EXPECT_EQ(shown.LastIP, "127.0.0.1");
    EXPECT_EQ(shown.LastPort, controller.Port());
    EXPECT_EQ(shown.LastNad, 12);
    ASSERT_TRUE(shown.LastShown);
    EXPECT_EQ(shown.LastTime, FClock.Now());
    EXPECT_EQ(shown.Response, "ACK");
    // The response label is emptied while the request is under way.
    EXPECT_EQ(shown.Responses, (std::vector<std::string>{"", "ACK"}));
    EXPECT_EQ(shown.Devices, (std::vector<std::string>{"2009-12-13 22:05:07   0012   127.0.0.1:" +
                                                       std::to_string(controller.Port())}));
    const TServerView view = FService->View();
    EXPECT_TRUE(view.NotifyArmed);
    EXPECT_EQ(view.State, csListening);
    EXPECT_FALSE(view.PushPending);

    const std::vector<std::string> messages = MessagesAfterShutdown();
    const std::vector<std::string> cycle(messages.begin() + 3, messages.end() - 2);
    EXPECT_EQ(cycle, (std::vector<std::string>{"Connection received from ip 127.0.0.1, port " +
                                                   std::to_string(controller.Port()) + ", nad 12",
                                               "Write data request sent, value 1",
                                               "Ack received, connection finished",
                                               "Waiting for connection"}));
}

// In-process, with steady time moved by hand: each request waits a full
// second from its own push, also when the timer an earlier cycle set runs on.
TEST_F(PushService, EachRequestWaitsAFullSecondFromItsOwnPush) {
    TPushServiceSettings settings = Settings();
    settings.LogToFile = true;
    Open(std::move(settings), true);
    TUDPServer& endpoint = FService->Endpoint();
    std::vector<TBytes> sent;
    endpoint.SetSendHook([&](const std::string&, int, const std::uint8_t* data, std::size_t count) {
        sent.emplace_back(data, data + count);
    });
    const auto deliver = [&](const TBytes& frame) {
        endpoint.DeliverDatagram(frame.data(), frame.size(), "127.0.0.1", 40001);
    };
    const auto pending = [&] { return FService->View().PushPending; };

    deliver(PushFrame(7));
    endpoint.AdvanceTime(900ms);
    deliver(Frame(7, ServerNAD, WriteDataCommand, 1)); // ACK at 900 ms
    EXPECT_FALSE(pending());
    endpoint.AdvanceTime(50ms);
    deliver(PushFrame(8)); // at 950 ms, while the first cycle's timer runs
    EXPECT_EQ(sent, (std::vector<TBytes>{ExpectedRequest(7), ExpectedRequest(8)}));
    endpoint.AdvanceTime(999ms);
    EXPECT_TRUE(pending());
    // Timed out only once more than the 1000 ms have passed.
    endpoint.AdvanceTime(1ms);
    EXPECT_TRUE(pending());
    endpoint.AdvanceTime(1ms);
    EXPECT_FALSE(pending());
    EXPECT_EQ(FService->View().ConnectionCount, 2);

    const std::vector<std::string> messages = MessagesAfterShutdown();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Timeout, connection finished"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Ack received, connection finished"), 1);
}

struct TReplyCase {
    const char* Name;
    std::optional<std::uint8_t> AckCode;
    const char* Response;
    const char* LogLine;
};

void PrintTo(const TReplyCase& c, std::ostream* os) {
    *os << c.Name;
}

class PushServiceReply : public PushService, public ::testing::WithParamInterface<TReplyCase> {};

TEST_P(PushServiceReply, DecidesTheResponseAndCountsTheConnection) {
    Open();
    TController controller(20, GetParam().AckCode);
    const auto pushed = std::chrono::steady_clock::now();
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(1));
    EXPECT_EQ(FFace->Shown().Response, GetParam().Response);
    if (!GetParam().AckCode) { // no reply: just over a second
        EXPECT_GE(std::chrono::steady_clock::now() - pushed, 1000ms);
    }
    EXPECT_EQ(controller.Requests().size(), 1u);
    // Listening again: the next push is answered.
    TController next(21);
    next.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(2));
    const std::vector<std::string> messages = MessagesAfterShutdown();
    ASSERT_GE(messages.size(), 8u);
    EXPECT_EQ(messages[5], GetParam().LogLine);
    EXPECT_EQ(messages[6], "Waiting for connection");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PushServiceReply,
    ::testing::Values(TReplyCase{"ack", 1, "ACK", "Ack received, connection finished"},
                      TReplyCase{"nak_2", 2, "NAK", "Nak received, connection finished"},
                      TReplyCase{"nak_127", 127, "NAK", "Nak received, connection finished"},
                      TReplyCase{"no_reply", std::nullopt, "timeout",
                                 "Timeout, connection finished"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PushService, BackToBackPushesAreEachAnsweredOnce) {
    Open(Settings());
    const int port = ServerPort();
    constexpr std::size_t Cycles = 200;
    // The controller pushes again the moment it has acknowledged: the reply
    // and the next push arrive back to back, with no pause for a re-arm.
    std::atomic<std::size_t> pushes = 1;
    TUDPTestPeer controller([&](TUDPTestPeer& peer, const TDatagram& request) {
        peer.Send(request.PeerPort, Frame(31, ServerNAD, WriteDataCommand, 1));
        if (pushes < Cycles) {
            ++pushes;
            peer.Send(port, PushFrame(31));
        }
    });
    controller.Send(port, PushFrame(31));
    // Each cycle in turn, then the last one's count: on a slow machine the
    // whole run takes far longer than one wait's limit.
    ASSERT_TRUE(controller.WaitForEach(Cycles));
    ASSERT_TRUE(WaitForConnections(static_cast<std::int32_t>(Cycles)));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(controller.Received().size(), Cycles);
    for (const TDatagram& request : controller.Received())
        EXPECT_EQ(request.Bytes, ExpectedRequest(31));
    EXPECT_EQ(FFace->Shown().Devices.size(), 1u);
}

TEST_F(PushService, AFaceThatFallsBehindStillGetsTheWholeDisplay) {
    Open(Settings());
    const int port = ServerPort();
    // Far more events than the queue keeps unfolded, while the face takes none.
    constexpr std::size_t Cycles = 3000;
    std::atomic<std::size_t> pushes = 1;
    TUDPTestPeer controller([&](TUDPTestPeer& peer, const TDatagram& request) {
        peer.Send(request.PeerPort, Frame(32, ServerNAD, WriteDataCommand, 1));
        if (pushes < Cycles) {
            const std::size_t push = ++pushes;
            peer.Send(port, PushFrame(static_cast<std::int32_t>(push % 3)));
        }
    });
    controller.Send(port, PushFrame(1));
    // Each cycle in turn: on a slow machine the whole run takes far longer
    // than one wait's limit.
    ASSERT_TRUE(controller.WaitForEach(Cycles));
    ASSERT_TRUE(WaitForConnections(static_cast<std::int32_t>(Cycles)));
    const TShown& shown = FFace->Shown();
    EXPECT_EQ(shown.Response, "ACK");
    ASSERT_EQ(shown.Devices.size(), 3u);
    for (std::int32_t nad : {1, 0, 2}) {
        const std::string key = FormatDeviceKey(nad, "127.0.0.1", controller.Port());
        EXPECT_EQ(std::count_if(shown.Devices.begin(), shown.Devices.end(),
                                [&](const std::string& line) { return line.ends_with(key); }),
                  1)
            << key;
    }
    // Folding the face's events loses no count: they are kept where the cycle runs.
    const THealthSnapshot health = FService->Health();
    EXPECT_EQ(health.Totals.Pushes, Cycles);
    EXPECT_EQ(health.Totals.Acks, Cycles);
    ASSERT_EQ(health.Devices.size(), 3u);
    std::uint64_t devicePushes = 0;
    for (const TDeviceHealth& device : health.Devices) {
        devicePushes += device.Pushes;
        EXPECT_EQ(device.Acks, device.Pushes);
    }
    EXPECT_EQ(devicePushes, Cycles);
}

TEST_F(PushService, HealthCountsEachDevicesResultsAndTheRejectedDatagrams) {
    Open(Settings());
    const int port = ServerPort();
    TController acking(40), naking(41, 2), silent(42, std::nullopt);
    for (TController* controller : {&acking, &naking, &acking, &silent}) {
        const std::int32_t before = FFace->Shown().Connections;
        controller->Push(port);
        ASSERT_TRUE(WaitForConnections(before + 1));
    }
    TUDPTestPeer noise([](TUDPTestPeer&, const TDatagram&) {});
    noise.Send(port, TBytes{0x01, 0x02, 0x03});
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    while (FService->Health().Totals.DatagramsRejected == 0 &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);

    const THealthSnapshot health = FService->Health();
    EXPECT_EQ(health.Totals.DatagramsRejected, 1u);
    EXPECT_EQ(health.Totals.Pushes, 4u);
    EXPECT_EQ(health.Totals.RequestsSent, 4u);
    EXPECT_EQ((std::array{health.Totals.Acks, health.Totals.Naks, health.Totals.Timeouts}),
              (std::array<std::uint64_t, 3>{2, 1, 1}));
    ASSERT_EQ(health.Devices.size(), 3u);
    struct TExpected {
        std::int32_t Nad;
        std::uint64_t Pushes, Acks, Naks, Timeouts;
        TCycleReply Last;
    };
    const TExpected expected[] = {{40, 2, 2, 0, 0, TCycleReply::Ack},
                                  {41, 1, 0, 1, 0, TCycleReply::Nak},
                                  {42, 1, 0, 0, 1, TCycleReply::Timeout}};
    for (std::size_t i = 0; i < 3; ++i) {
        const TDeviceHealth& device = health.Devices[i];
        EXPECT_EQ(device.Nad, expected[i].Nad);
        EXPECT_EQ(device.IP, 0x7F000001u);
        EXPECT_EQ((std::array{device.Pushes, device.Acks, device.Naks, device.Timeouts}),
                  (std::array{expected[i].Pushes, expected[i].Acks, expected[i].Naks,
                              expected[i].Timeouts}))
            << device.Nad;
        EXPECT_EQ(device.LastReply, expected[i].Last);
        EXPECT_LE(device.FirstSeen, device.LastSeen);
    }
    EXPECT_EQ(health.LastConnection.Nad, 42);
    EXPECT_EQ(health.LastConnection.Reply, TCycleReply::Timeout);

    // Reset clears the devices with the list; the totals stay for the metrics.
    FService->Reset();
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.Devices.empty(); }));
    const THealthSnapshot cleared = FService->Health();
    EXPECT_EQ(cleared.DeviceCount, 0u);
    EXPECT_FALSE(cleared.LastConnection.Shown);
    EXPECT_EQ(cleared.Totals.Pushes, 4u);
}

TEST_F(PushService, ASecondControllerDuringTheWaitEndsItAndGetsNoRequest) {
    Open();
    const int port = ServerPort();
    TController first(40, std::nullopt);
    TController second(41, 2);
    first.OnRequest([&](const TDatagram&) { second.Push(port); });
    first.Push(port);
    ASSERT_TRUE(WaitForConnections(1));
    // Its frame was taken as the reply: its acknowledge code 1 made it an ACK.
    EXPECT_EQ(FFace->Shown().Response, "ACK");
    EXPECT_EQ(first.Requests().size(), 1u);
    EXPECT_TRUE(second.Requests().empty());
    ASSERT_EQ(FFace->Shown().Devices.size(), 1u);
    EXPECT_NE(FFace->Shown().Devices[0].find("0040   127.0.0.1"), std::string::npos);
}

TEST_F(PushService, DeviceLinesAreKeyedByNADAddressAndPort) {
    Open(Settings());
    const int port = ServerPort();
    TController controller(7);
    TController samePortOtherNAD(12345);
    TController sameNADOtherPort(7);

    controller.Push(port);
    ASSERT_TRUE(WaitForConnections(1));
    FClock.Set({2009, 12, 13, 23, 0, 1, 0});
    controller.Push(port); // again: rewritten in place with the new time
    ASSERT_TRUE(WaitForConnections(2));
    samePortOtherNAD.Push(port);
    ASSERT_TRUE(WaitForConnections(3));
    sameNADOtherPort.Push(port);
    ASSERT_TRUE(WaitForConnections(4));

    const auto key = [](std::int32_t nad, const TController& c) {
        return FormatDeviceKey(nad, "127.0.0.1", c.Port());
    };
    EXPECT_EQ(FFace->Shown().Devices,
              (std::vector<std::string>{"2009-12-13 23:00:01   " + key(7, controller),
                                        "2009-12-13 23:00:01   " + key(12345, samePortOtherNAD),
                                        "2009-12-13 23:00:01   " + key(7, sameNADOtherPort)}));
    EXPECT_EQ(key(7, controller).substr(0, 7), "0007   ");
    EXPECT_EQ(key(12345, samePortOtherNAD).substr(0, 8), "12345   ");
    EXPECT_EQ(FService->View().DeviceCount, 3u);
}

TEST_F(PushService, TheDeviceLineUsesTheRegionalTimeSeparator) {
    TPushServiceSettings settings = Settings();
    settings.TimeSeparator = ".";
    settings.LogToFile = true;
    Open(std::move(settings));
    TController controller(12);
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(1));
    ASSERT_EQ(FFace->Shown().Devices.size(), 1u);
    EXPECT_EQ(FFace->Shown().Devices[0].substr(0, 22), "2009-12-13 22.05.07   ");
    FService->Shutdown();
    const std::vector<std::string> lines = FileLines(LogFile());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "13.12.2009 22.05.07.123 Server started");
}

TEST_F(PushService, TheConnectionCountWrapsFrom32000To0) {
    Open(Settings());
    TController controller(50);
    FService->SetConnectionCount(31999);
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(32000));
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitFor(
        [](const TShown& shown) { return shown.Connections == 0 && shown.Responses.size() == 4; }));
}

// ---- The status line

TEST_F(PushService, EveryCycleIsShownAnsweringThenWaitingAsStatusesAWindowHolds) {
    Open(Settings());
    const int port = ServerPort();
    ASSERT_TRUE(WaitFor([&](const TShown& shown) { return shown.Status == WaitingText(port); }));
    const std::size_t opened = FFace->Shown().StatusHistory.size();
    TController controller(60);
    for (int push = 0; push < 3; ++push) {
        controller.Push(port);
        ASSERT_TRUE(WaitForConnections(push + 1));
    }
    ASSERT_TRUE(WaitFor([&](const TShown& shown) { return shown.Status == WaitingText(port); }));
    // However fast the replies, each cycle publishes both: the window's own
    // clock decides how long "answering" stays on screen.
    const std::vector<TShownStatus> history(FFace->Shown().StatusHistory.begin() + opened,
                                            FFace->Shown().StatusHistory.end());
    const TShownStatus answering{ServerStatusText(port, true), TStatusPicture::Ping, true};
    const TShownStatus waiting{WaitingText(port), TStatusPicture::Active, true};
    EXPECT_EQ(history, std::vector<TShownStatus>(
                           {answering, waiting, answering, waiting, answering, waiting}));
}

// ---- Operator commands

TEST_F(PushService, ResetEmptiesTheDisplayButNotACycleUnderWay) {
    Open(Settings());
    const int port = ServerPort();
    TController first(70);
    first.Push(port);
    ASSERT_TRUE(WaitForConnections(1));

    TController slow(71, std::nullopt);
    slow.OnRequest([&](const TDatagram&) { FService->Reset(); });
    slow.Push(port);
    // The cycle completes after the reset: one connection and its response.
    ASSERT_TRUE(WaitFor(
        [](const TShown& shown) { return shown.Response == "timeout" && shown.Connections == 1; }));
    const TShown& shown = FFace->Shown();
    EXPECT_TRUE(shown.Devices.empty());
    EXPECT_EQ(shown.LastIP, "");
    EXPECT_FALSE(shown.LastShown);

    first.Push(port);
    ASSERT_TRUE(WaitForConnections(2));
    ASSERT_EQ(FFace->Shown().Devices.size(), 1u);
    EXPECT_NE(FFace->Shown().Devices[0].find("0070"), std::string::npos);
}

TEST_F(PushService, AssignDuringTheWaitStillSendsOneRequestPerPush) {
    Open(Settings());
    const int port = ServerPort();
    // A controller that acknowledges every request after a while, while the
    // operator presses Assign (same adapter, same port) during the wait.
    std::atomic<int> requests = 0;
    TUDPTestPeer controller([&](TUDPTestPeer& peer, const TDatagram& request) {
        if (++requests == 1) {
            FService->Assign(FService->RefreshAdapters().Selected, std::to_string(port));
            std::this_thread::sleep_for(200ms);
        }
        peer.Send(request.PeerPort, Frame(80, ServerNAD, WriteDataCommand, 1));
    });
    controller.Send(port, PushFrame(80));
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.Response == "ACK"; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(requests.load(), 1);
    // Assign cleared the count; the cycle then completed and counted.
    EXPECT_EQ(FFace->Shown().Connections, 1);
    EXPECT_TRUE(FService->View().NotifyArmed);
    // And the next push is answered as usual.
    controller.Send(port, PushFrame(80));
    ASSERT_TRUE(WaitForConnections(2));
    EXPECT_EQ(requests.load(), 2);
}

TEST_F(PushService, TheAdapterListSelectsTheAdapterInUse) {
    Open(Settings());
    const TAdapterChoice choice = FService->RefreshAdapters();
    EXPECT_EQ(choice.Lines,
              (std::vector<std::string>{"Loopback (127.0.0.1)", "Second loopback (127.0.0.2)"}));
    EXPECT_EQ(choice.Selected, 0);
    // A fresh enumeration each time: a removed adapter is gone.
    FAdapters.Set({SecondLoopback});
    const TAdapterChoice after = FService->RefreshAdapters();
    EXPECT_EQ(after.Lines.size(), 1u);
    EXPECT_EQ(after.Selected, -1);
}

TEST_F(PushService, ChoosingAnotherAdapterRebindsAtOnceWithThePortText) {
    Open(Settings());
    ASSERT_EQ(FService->RefreshAdapters().Selected, 0);
    // The adapter in use: nothing happens, even with another port text.
    EXPECT_FALSE(FService->ChooseAdapter(0, "0"));
    EXPECT_FALSE(FService->ChooseAdapter(5, "0"));

    ASSERT_TRUE(FService->ChooseAdapter(1, "0"));
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.ServerIP == "127.0.0.2"; }));
    const TServerView view = FService->View();
    EXPECT_EQ(view.AdapterName, "lo:2");
    ASSERT_TRUE(view.BoundPort);
    EXPECT_EQ(view.State, csListening);
    EXPECT_EQ(view.AdapterIP, "127.0.0.2");
    TController controller(90);
    controller.Push(*view.BoundPort, "127.0.0.2");
    ASSERT_TRUE(WaitForConnections(1));
    EXPECT_EQ(FService->RefreshAdapters().Selected, 1);
}

TEST_F(PushService, AssignReopensClearsTheDisplayAndShowsTheBoundPort) {
    Open(Settings());
    TController controller(91);
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(1));

    TPortHolder holder;
    FService->Assign(0, std::to_string(holder.Port()));
    ASSERT_TRUE(
        WaitFor([](const TShown& shown) { return shown.Status == "Error opening socket"; }));
    EXPECT_EQ(FFace->Shown().Picture, TStatusPicture::Error);
    EXPECT_EQ(FFace->Shown().Connections, 0);
    EXPECT_FALSE(FFace->Shown().LastShown);
    EXPECT_EQ(FService->View().State, csSocketError);
    controller.Push(holder.Port());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(FFace->Shown().Connections, 0);
    // The error stays on screen past the status hold.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(FFace->Shown().Status, "Error opening socket");

    // Port text "0": the system picks a free port, and the line shows it.
    FService->Assign(0, "0");
    ASSERT_TRUE(
        WaitFor([](const TShown& shown) { return shown.Picture == TStatusPicture::Active; }));
    const int port = ServerPort();
    EXPECT_EQ(FFace->Shown().Status, WaitingText(port));
    controller.Push(port);
    ASSERT_TRUE(WaitForConnections(1));
}

TEST_F(PushService, AssignWithNothingSelectedReopensThePreviousBinding) {
    Open(Settings());
    ASSERT_TRUE(
        WaitFor([](const TShown& shown) { return shown.Picture == TStatusPicture::Active; }));
    TController controller(92);
    controller.Push(ServerPort());
    ASSERT_TRUE(WaitForConnections(1));
    // The port text is ignored: the server reopens on 127.0.0.1 at port 0,
    // which picks a free port again, and the display is cleared.
    FService->Assign(-1, "1");
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.Connections == 0; }));
    const TServerView view = FService->View();
    ASSERT_TRUE(view.BoundPort);
    EXPECT_NE(*view.BoundPort, 1);
    EXPECT_EQ(view.AdapterName, "lo");
    controller.Push(*view.BoundPort);
    ASSERT_TRUE(WaitForConnections(1));
    EXPECT_EQ(FFace->Shown().Response, "ACK");
}

TEST_F(PushService, AVanishedAdapterFallsBackToTheHostsOwn) {
    Open(Settings());
    ASSERT_EQ(FService->RefreshAdapters().Selected, 0);
    // The second adapter is listed, then disappears before it is chosen.
    FAdapters.Set({Loopback});
    ASSERT_TRUE(FService->ChooseAdapter(1, "0"));
    ASSERT_TRUE(
        WaitFor([](const TShown& shown) { return shown.Picture == TStatusPicture::Active; }));
    EXPECT_EQ(FService->View().AdapterName, "lo");
    EXPECT_EQ(FService->View().ServerIP, "127.0.0.1");
}

// ---- Shutdown

TEST_F(PushService, ShutdownLetsACycleUnderWayFinishFirst) {
    Open();
    const int port = ServerPort();
    TController silent(100, std::nullopt);
    std::atomic<bool> requested = false;
    silent.OnRequest([&](const TDatagram&) { requested = true; });
    silent.Push(port);
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    while (!requested && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(requested);

    const auto closing = std::chrono::steady_clock::now();
    FService->RequestShutdown();
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.ShutdownReady; }));
    EXPECT_GE(std::chrono::steady_clock::now() - closing, 500ms);
    EXPECT_EQ(FFace->Shown().Response, "timeout");
    EXPECT_EQ(FFace->Shown().Connections, 1);
    // Closed: a push now goes unanswered.
    TController late(101);
    late.Push(port);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(late.Requests().empty());

    const std::vector<std::string> messages = MessagesAfterShutdown();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()),
              (std::vector<std::string>{"Timeout, connection finished", "Waiting for connection",
                                        "Server shutdown", std::string(47, '-')}));
}

TEST_F(PushService, ARebindAfterTheShutdownRequestDoesNotReopen) {
    Open(Settings());
    FService->RequestShutdown();
    FService->Assign(0, "0");
    ASSERT_TRUE(FService->ChooseAdapter(1, "0"));
    ASSERT_TRUE(WaitFor([](const TShown& shown) { return shown.ShutdownReady; }));
    const TServerView view = FService->View();
    EXPECT_FALSE(view.BoundPort);
    EXPECT_EQ(view.AdapterName, "lo");
}

} // namespace

// ---- Heartbeat (the watchdog's pings)

namespace {

TEST_F(PushService, TheHeartbeatShowsTheViewAndStopsWhileTheEndpointIsStuck) {
    Open();
    const int port = ServerPort();
    // Shared with the beats, which go on after this body has returned, until
    // the shutdown in TearDown: they must not reach state that is gone.
    struct TBeats {
        std::mutex Lock;
        std::condition_variable Changed;
        int Count = 0;
        bool Stuck = false;
        bool Release = false;
        std::string Status;
    };
    const auto beats = std::make_shared<TBeats>();
    FService->StartHeartbeat(std::chrono::milliseconds(10), [beats](const TServerView& view) {
        std::unique_lock guard(beats->Lock);
        beats->Status = view.ServerStatus;
        if (++beats->Count == 3) {
            // The endpoint's thread hangs here, as in a stuck cycle.
            beats->Stuck = true;
            beats->Changed.notify_all();
            beats->Changed.wait(guard, [&] { return beats->Release; });
        }
        beats->Changed.notify_all();
    });
    {
        std::unique_lock guard(beats->Lock);
        ASSERT_TRUE(
            beats->Changed.wait_for(guard, std::chrono::seconds(10), [&] { return beats->Stuck; }));
        EXPECT_EQ(beats->Status, WaitingText(port));
    }
    // The beats come from the endpoint's thread: while it hangs, nothing of
    // the service runs and no beat comes.
    auto view = std::async(std::launch::async, [&] { return FService->View(); });
    EXPECT_EQ(view.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::unique_lock guard(beats->Lock);
        EXPECT_EQ(beats->Count, 3);
        beats->Release = true;
        beats->Changed.notify_all();
    }
    view.get();
    std::unique_lock guard(beats->Lock);
    EXPECT_TRUE(beats->Changed.wait_for(guard, std::chrono::seconds(10), [&] {
        return beats->Count >= 6;
    })) << "the beats did not resume";
}

} // namespace
