// Drives the push service through its cycle step by step, in-process: its
// endpoint is handed datagrams as if they came from a few peers on loopback,
// its sends are recorded instead of leaving a socket, and its steady time is a
// manual one, so the 1000 ms reply deadline and the face's wake-ups are steps,
// not waits. After every step it checks what must hold whatever arrives:
//   - a request goes out only for an accepted push, one per push, at once, to
//     the sender of the datagram that completed it, and never while a cycle
//     is under way or the service is stopping;
//   - a cycle ends by its reply or when its 1000 ms are up, never earlier and
//     never later;
//   - the connection count equals the cycles ended since it was last cleared
//     (32000 is followed by 0);
//   - a face's display built event by event equals the one built from the
//     same events folded (TDisplayBatch), its status hold included, and both
//     show what the service does;
//   - the log names each accepted push's sender and NAD, in the order of the
//     requests, and counts one cycle end per cycle;
//   - events that wait for the face have woken it, or will within 50 ms;
//   - shutdown always completes, also with a cycle under way.
// A failed check aborts, which libFuzzer reports as a crash.
//
// Input: a set-up byte (the connection count to start from, logging on or
// off), then steps, each an opcode byte and its operands; see RunStep.
#include "comm/frame_codec.h"
#include "net/adapter_table.h"
#include "server/display_batch.h"
#include "server/display_texts.h"
#include "server/push_service.h"
#include "server/status_hold.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;

// Names the broken check's line, so a crash report says which invariant failed.
void CheckAt(bool condition, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_push_cycle: check failed at line %d\n", line);
    std::abort();
}
#define Check(condition) CheckAt((condition), __LINE__)

// ---- The world around the service: adapters, peers, a held port

const TAdapterTableEntry Loopback{"lo", "Loopback", "127.0.0.1", "255.0.0.0"};
const TAdapterTableEntry SecondLoopback{"lo:2", "Second loopback", "127.0.0.2", "255.0.0.0"};

// The adapter table the service reads; a step may take adapters away.
std::mutex AdapterLock;
std::vector<TAdapterTableEntry> Adapters;

void SetAdapters(std::vector<TAdapterTableEntry> entries) {
    std::lock_guard lock(AdapterLock);
    Adapters = std::move(entries);
}

struct TPeer {
    const char* IP;
    int Port;
};
// Loopback only; and the send hook keeps every request off the network anyway.
constexpr std::array<TPeer, 4> Peers = {
    {{"127.0.0.1", 40001}, {"127.0.0.1", 40002}, {"127.0.0.2", 40001}, {"127.0.0.3", 65535}}};

// A port on 127.0.0.1 that the service cannot bind: the socket error path.
int HeldPort() {
    static TUDPServer* holder = [] {
        auto* server = new TUDPServer(
            0, false, [](const std::uint8_t*, std::size_t, const std::string&, int) {});
        server->AddBinding() = TSocketHandle{"127.0.0.1", 0};
        return server;
    }();
    static const int port = holder->Binding().Port;
    return port;
}

void SetUpWorld() {
    static const bool done = [] {
        InstallAdapterTableSource({[](std::vector<TAdapterTableEntry>& entries) {
                                       std::lock_guard lock(AdapterLock);
                                       entries = Adapters;
                                       return true;
                                   },
                                   [] { return std::string("127.0.0.1"); }});
        HeldPort();
        return true;
    }();
    (void)done;
    SetAdapters({Loopback, SecondLoopback});
}

std::string LogFilePath() {
    return (std::filesystem::temp_directory_path() /
            ("fuzz_push_cycle_" + std::to_string(::getpid()) + ".log"))
        .string();
}

// ---- Reading the input

class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool Empty() const { return FAt >= FSize; }
    std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    TBytes Bytes(std::size_t count) {
        count = std::min(count, FSize - std::min(FAt, FSize));
        TBytes bytes(FData + FAt, FData + FAt + count);
        FAt += count;
        return bytes;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

// ---- A face: applies events one by one, or a folded batch at once

struct TDisplay {
    std::string ServerIP;
    std::string Status;
    TStatusPicture Picture = TStatusPicture::Disabled;
    std::int32_t Connections = 0;
    bool LastShown = false;
    std::string LastIP;
    std::int32_t LastPort = 0;
    std::int32_t LastNad = 0;
    std::string Response;
    std::vector<std::string> Devices;
    bool ShutdownReady = false;
    bool operator==(const TDisplay&) const = default;

    void Apply(const TServerEvent& event) {
        switch (event.Kind) {
        case TServerEventKind::ServerIPShown:
            ServerIP = event.Text;
            break;
        case TServerEventKind::StatusShown:
            Status = event.Text;
            Picture = event.Picture;
            break;
        case TServerEventKind::ConnectionsShown:
            Connections = event.Number;
            break;
        case TServerEventKind::LastConnectionShown:
            ShowLast(event);
            break;
        case TServerEventKind::LastConnectionCleared:
            Connections = 0;
            ClearLast();
            break;
        case TServerEventKind::ResponseShown:
            Response = event.Text;
            break;
        case TServerEventKind::DeviceLineAdded:
            Devices.push_back(event.Text);
            break;
        case TServerEventKind::DeviceLineReplaced:
            Check(event.Index < Devices.size());
            Devices[event.Index] = event.Text;
            break;
        case TServerEventKind::DevicesCleared:
            Devices.clear();
            break;
        case TServerEventKind::ShutdownReady:
            ShutdownReady = true;
            break;
        }
    }

    // As a face applies a folded batch: each label once, then the list's edits.
    void Apply(const TDisplayBatch& batch) {
        if (batch.ServerIP)
            ServerIP = *batch.ServerIP;
        if (batch.LastConnection == TDisplayBatch::TChange::Cleared) {
            Connections = 0;
            ClearLast();
        } else if (batch.LastConnection == TDisplayBatch::TChange::Shown) {
            ShowLast(batch.LastConnectionShown);
        }
        if (batch.Connections)
            Connections = *batch.Connections;
        for (const TServerEvent& status : batch.Statuses()) {
            Status = status.Text;
            Picture = status.Picture;
        }
        if (batch.Response)
            Response = *batch.Response;
        if (batch.DevicesCleared)
            Devices.clear();
        for (const auto& [index, text] : batch.ReplacedLines) {
            Check(index < Devices.size());
            Devices[index] = text;
        }
        Devices.insert(Devices.end(), batch.AddedLines.begin(), batch.AddedLines.end());
        ShutdownReady = ShutdownReady || batch.ShutdownReady;
    }

private:
    void ShowLast(const TServerEvent& event) {
        LastShown = true;
        LastIP = event.Text;
        LastPort = event.Number;
        LastNad = event.Nad;
    }
    // The last connection's labels, its response among them.
    void ClearLast() {
        LastShown = false;
        LastIP.clear();
        LastPort = 0;
        LastNad = 0;
        Response.clear();
    }
};

// ---- The run: the service, its recorded sends and log, and what must hold

struct TRequest {
    std::string Host;
    int Port = 0;
    std::int32_t Nad = 0;
};

// The one request for a push from nad: value 1 at address 1047, from NAD 3.
TBytes ExpectedRequest(std::int32_t nad) {
    TBytes buffer(MaxFrameSize, 0);
    const TBytes payload = {0x17, 0x04, 0x02, 0x00, 0x01, 0x00};
    std::copy(payload.begin(), payload.end(), buffer.begin());
    auto length = static_cast<std::uint16_t>(payload.size());
    Check(BuildFrame(3, nad, WriteDataCommand, 0, 0, buffer.data(), length));
    buffer.resize(length);
    return buffer;
}

std::int32_t NextConnectionCount(std::int32_t count) {
    return count >= 32000 ? 0 : count + 1;
}

class TRun {
public:
    explicit TRun(std::uint8_t setup) {
        TPushServiceSettings settings;
        settings.LogFileName = LogFilePath();
        settings.DefaultPort = 0;
        settings.BindIP = "127.0.0.1";
        settings.LogToFile = (setup & 0x80) != 0;
        settings.LogEcho = [this](const std::string& lines) {
            std::lock_guard lock(FLogLock);
            FLog += lines;
        };
        settings.Clock = [] { return TLocalTime{2026, 12, 15, 16, 40, 0, 0}; };
        settings.TimeSeparator = ":";
        FService.emplace(std::move(settings));
        TUDPServer& endpoint = FService->Endpoint();
        endpoint.UseManualTime();
        endpoint.SetSendHook(
            [this](const std::string& host, int port, const std::uint8_t* data, std::size_t count) {
                std::lock_guard lock(FSendLock);
                FSends.push_back({host, port, TBytes(data, data + count)});
            });
        // No later than the queue's own last wake-up, which came before manual time.
        FLastWakeAt = endpoint.SteadyNow();
        FService->SetWake([this, &endpoint] {
            std::lock_guard lock(FWakeLock);
            FWokenSinceTake = true;
            FLastWakeAt = endpoint.SteadyNow();
        });
        FService->Start();
        TakeEvents();
        // A count near its wrap, so that inputs reach it. The seam publishes
        // nothing, so the faces are told too.
        static constexpr std::array<std::int32_t, 4> StartCounts = {0, 31998, 32000, 17};
        FExpectedCount = StartCounts[setup & 3];
        FService->SetConnectionCount(FExpectedCount);
        FOneByOne.Connections = FFolded.Connections = FExpectedCount;
        FView = FService->View();
        CheckView();
    }

    ~TRun() { std::filesystem::remove(LogFilePath()); }

    void RunStep(TInput& input);
    void Finish();

private:
    struct TSend {
        std::string Host;
        int Port = 0;
        TBytes Bytes;
    };

    std::vector<TSend> TakeSends() {
        std::lock_guard lock(FSendLock);
        return std::exchange(FSends, {});
    }

    void Datagram(const TPeer& peer, const TBytes& bytes);
    void MoveTime(std::chrono::milliseconds step);
    // command: true when it clears the connection count.
    void Command(const std::function<bool()>& command);
    void TakeEvents();
    void CheckView();
    void FireDueHolds();
    void CheckHolds();
    void CheckLog();
    static std::string PortText(TInput& input);

    TServerView FView;
    std::mutex FSendLock;
    std::vector<TSend> FSends;
    std::mutex FLogLock;
    std::string FLog;
    std::mutex FWakeLock;
    bool FWokenSinceTake = false;
    std::chrono::steady_clock::time_point FLastWakeAt;

    // The model: what the service must show.
    std::int32_t FExpectedCount = 0;
    std::size_t FCyclesEnded = 0;
    std::vector<TRequest> FRequests;
    // The requests made when the face last took its events.
    std::size_t FRequestsShown = 0;
    std::chrono::milliseconds FNow{0};
    std::chrono::milliseconds FRequestSentAt{0};
    bool FShutdownRequested = false;
    // A frame cut in two: the part still to send.
    TBytes FRest;

    TDisplay FOneByOne;
    TDisplay FFolded;
    // The window's status hold on the face's clock (manual steady time), fed
    // the statuses one by one or those the batch keeps.
    TStatusHold FHoldOneByOne;
    TStatusHold FHoldFolded;
    // Last, so that it goes first: its threads use the members above.
    std::optional<TPushService> FService;
};

// A datagram step: at most one request, and only for a push that starts a cycle.
void TRun::Datagram(const TPeer& peer, const TBytes& bytes) {
    const TServerView before = FView;
    FService->Endpoint().DeliverDatagram(bytes.data(), bytes.size(), peer.IP, peer.Port);
    // View runs after the work the step posted, so it sees the step's effect.
    FView = FService->View();
    const std::vector<TSend> sends = TakeSends();
    Check(sends.size() <= 1);
    if (sends.size() == 1) {
        const TSend& send = sends.front();
        Check(!before.PushPending && !FShutdownRequested);
        Check(FView.PushPending);
        Check(send.Host == peer.IP && send.Port == peer.Port);
        std::int32_t source = 0;
        std::int32_t destination = 0;
        std::uint8_t ackCode = 0;
        std::uint8_t reserved = 0;
        std::string data;
        std::string text;
        BytesToHexText(send.Bytes.data(), send.Bytes.size(), text);
        Check(ParseFrameText(text, source, destination, ackCode, reserved, data));
        Check(send.Bytes == ExpectedRequest(destination));
        FRequests.push_back({send.Host, send.Port, destination});
        FRequestSentAt = FNow;
    } else if (before.PushPending && !FView.PushPending) {
        // A reply ended the cycle.
        ++FCyclesEnded;
        FExpectedCount = NextConnectionCount(FExpectedCount);
    } else {
        Check(before.PushPending == FView.PushPending);
    }
    CheckView();
}

// Time moving on: only the reply deadline ends a cycle, exactly when it is due.
void TRun::MoveTime(std::chrono::milliseconds step) {
    const TServerView before = FView;
    FService->Endpoint().AdvanceTime(step);
    FNow += step;
    FireDueHolds();
    FView = FService->View();
    Check(TakeSends().empty());
    if (before.PushPending) {
        const bool due = FNow - FRequestSentAt >= 1000ms;
        Check(FView.PushPending != due);
        if (due) {
            ++FCyclesEnded;
            FExpectedCount = NextConnectionCount(FExpectedCount);
        }
    } else {
        Check(!FView.PushPending);
    }
    CheckView();
}

// An operator's command: it neither sends nor ends a cycle.
void TRun::Command(const std::function<bool()>& command) {
    const TServerView before = FView;
    const bool clearsCount = command();
    FView = FService->View();
    Check(TakeSends().empty());
    Check(FView.PushPending == before.PushPending);
    if (clearsCount)
        FExpectedCount = 0;
    CheckView();
}

void TRun::CheckView() {
    Check(FView.ConnectionCount == FExpectedCount);
    Check(FRequests.size() == FCyclesEnded + (FView.PushPending ? 1 : 0));
    if (FShutdownRequested)
        Check(!FView.NotifyArmed);
}

// The window's hold timer goes off when its hold ends.
void TRun::FireDueHolds() {
    const auto now = FService->Endpoint().SteadyNow();
    for (TStatusHold* hold : {&FHoldOneByOne, &FHoldFolded}) {
        if (const auto ends = hold->HoldEnds(); ends && *ends <= now)
            hold->TimerFired(*ends);
    }
    CheckHolds();
}

// A hold fed the batch's statuses shows what one fed every status shows, now and later.
void TRun::CheckHolds() {
    Check(FHoldOneByOne.Shown() == FHoldFolded.Shown());
    Check(FHoldOneByOne.Latest() == FHoldFolded.Latest());
    Check(FHoldOneByOne.HoldEnds() == FHoldFolded.HoldEnds());
}

// The face takes what waits: event by event and folded give the same display,
// which is the service's, and the pushes shown are those that were answered.
void TRun::TakeEvents() {
    bool woken = false;
    std::chrono::steady_clock::time_point lastWakeAt;
    {
        std::lock_guard lock(FWakeLock);
        woken = std::exchange(FWokenSinceTake, false);
        lastWakeAt = FLastWakeAt;
    }
    const std::vector<TServerEvent> events = FService->TakeEvents();
    // Events that wait have woken the face, or will within 50 ms of the last wake-up.
    if (!events.empty() && !woken)
        Check(FService->Endpoint().SteadyNow() < lastWakeAt + 50ms);
    const TDisplayBatch batch(FFolded.Devices.size(), events);
    // The batch turned back into events, as the queue folds what waits.
    TDisplay refolded = FOneByOne;
    for (const TServerEvent& event : batch.ToEvents())
        refolded.Apply(event);
    FFolded.Apply(batch);
    const auto now = FService->Endpoint().SteadyNow();
    for (const TServerEvent& status : batch.Statuses())
        FHoldFolded.Apply(status, now);
    std::vector<const TServerEvent*> pushes;
    for (const TServerEvent& event : events) {
        FOneByOne.Apply(event);
        if (event.Kind == TServerEventKind::StatusShown)
            FHoldOneByOne.Apply(event, now);
        if (event.Kind == TServerEventKind::LastConnectionShown)
            pushes.push_back(&event);
    }
    Check(FOneByOne == FFolded && refolded == FOneByOne);
    CheckHolds();

    const TServerView view = FService->View();
    Check(FOneByOne.ServerIP == view.ServerIP);
    Check(FOneByOne.Status == view.ServerStatus && FOneByOne.Picture == view.Picture);
    Check(FOneByOne.Connections == view.ConnectionCount);
    Check(FOneByOne.Devices.size() == view.DeviceCount);

    // The pushes shown are the latest answered, in order: all of them, or,
    // where the queue was folded because the face fell far behind, the last
    // one before the fold and those after it.
    Check(pushes.size() <= FRequests.size() - FRequestsShown);
    for (std::size_t i = 0; i < pushes.size(); ++i) {
        const TRequest& request = FRequests[FRequests.size() - pushes.size() + i];
        Check(pushes[i]->Text == request.Host && pushes[i]->Number == request.Port &&
              pushes[i]->Nad == request.Nad);
    }
    FRequestsShown = FRequests.size();
}

// Ends the run as a face does: request, let the cycle under way finish, take
// the events, and shut down; then the log must tell the same story.
void TRun::Finish() {
    if (!FShutdownRequested) {
        FShutdownRequested = true;
        Command([this] {
            FService->RequestShutdown();
            return false;
        });
    }
    if (FView.PushPending)
        MoveTime(1000ms);
    Check(!FView.PushPending);
    TakeEvents();
    Check(FOneByOne.ShutdownReady);
    FService->Shutdown();
    CheckLog();
    FService.reset();
}

// Every line the service logged, in order: one "Connection received" per
// request, naming its target, and one cycle end per cycle ended.
void TRun::CheckLog() {
    std::string log;
    {
        std::lock_guard lock(FLogLock);
        log = FLog;
    }
    std::size_t received = 0;
    std::size_t requestsLogged = 0;
    std::size_t ends = 0;
    std::size_t from = 0;
    std::string lastLine;
    while (from < log.size()) {
        const std::size_t end = log.find('\n', from);
        Check(end != std::string::npos);
        const std::string line = log.substr(from, end - from);
        from = end + 1;
        // The stamp: "dd.mm.yyyy hh:mm:ss.zzz " before the message.
        Check(line.size() >= 24);
        const std::string message = line.substr(24);
        const std::string connection = "Connection received from ip ";
        if (message.rfind(connection, 0) == 0) {
            Check(received < FRequests.size());
            const TRequest& request = FRequests[received++];
            Check(message == connection + request.Host + ", port " + std::to_string(request.Port) +
                                 ", nad " + std::to_string(request.Nad));
        } else if (message == "Write data request sent, value 1") {
            ++requestsLogged;
            Check(requestsLogged == received);
        } else if (message == "Ack received, connection finished" ||
                   message == "Nak received, connection finished" ||
                   message == "Timeout, connection finished") {
            ++ends;
            Check(ends <= requestsLogged);
        }
        lastLine = message;
    }
    Check(received == FRequests.size() && requestsLogged == received);
    Check(ends == FCyclesEnded);
    Check(lastLine == std::string(47, '-'));
}

// Any text the operator may type; one that would bind a real fixed port is
// replaced by "0" (a free port), since other programs on this machine may
// hold or need it. The held port is the way to a failed bind.
std::string TRun::PortText(TInput& input) {
    const std::uint8_t head = input.Byte();
    if (head & 0x80)
        return std::to_string(HeldPort());
    const TBytes bytes = input.Bytes(head % 8);
    std::string text(bytes.begin(), bytes.end());
    const auto port = static_cast<std::uint16_t>(PortFromText(text));
    if (port != 0 && port != HeldPort())
        return "0";
    return text;
}

constexpr std::array<std::chrono::milliseconds, 8> TimeSteps = {1ms,   49ms,  50ms,   99ms,
                                                                100ms, 999ms, 1000ms, 1001ms};

constexpr int StepKinds = 12;

// Steps by opcode % 12, with operands (variant = opcode / 12):
//   0, 1  a datagram: peer, length, bytes
//   2, 3  a built frame: head (peer in bits 0-1, payload length in bits 2-4),
//         source NAD (2 bytes, little-endian), destination NAD, command, ack
//         code, cut (sent up to there; the rest is kept for step 4)
//   4     the kept rest of a cut frame: peer
//   5, 6  time moves on: 0-7 pick 1, 49, 50, 99, 100, 999, 1000, 1001 ms,
//         larger values that many times 7 ms
//   7     Reset
//   8     Assign (ChooseAdapter when the variant is odd): adapter index + 1,
//         port text (top bit: the held port; else length % 8, characters)
//   9     the adapter table: both loopbacks, only the second, or none
//   10    odd variant: shutdown requested; else log to file on (variant bit 1) or off
//   11    the face takes its events
void TRun::RunStep(TInput& input) {
    // The opcode's remainder picks the step, its quotient a variant.
    const std::uint8_t opcode = input.Byte();
    const int variant = opcode / StepKinds;
    switch (opcode % StepKinds) {
    case 0:
    case 1: {
        // Any bytes, from one of the peers.
        const TPeer& peer = Peers[input.Byte() % Peers.size()];
        const std::uint8_t length = input.Byte();
        Datagram(peer, input.Bytes(length));
        break;
    }
    case 2:
    case 3: {
        // A well-formed frame (a push, a reply, or anything else), whole or
        // only its first part, the rest kept for a later step.
        const std::uint8_t head = input.Byte();
        const TPeer& peer = Peers[head % Peers.size()];
        const std::int32_t source = input.Byte() | input.Byte() << 8;
        const std::int32_t destination = input.Byte();
        const std::uint8_t command = input.Byte();
        const std::uint8_t ackCode = input.Byte();
        const std::uint8_t cut = input.Byte();
        TBytes frame(MaxFrameSize, 0);
        auto length = static_cast<std::uint16_t>((head >> 2) % 8);
        if (!BuildFrame(source, destination, command, ackCode, 0, frame.data(), length))
            break;
        frame.resize(length);
        if (cut < frame.size()) {
            FRest.assign(frame.begin() + cut, frame.end());
            frame.resize(cut);
        }
        Datagram(peer, frame);
        break;
    }
    case 4: {
        const TPeer& peer = Peers[input.Byte() % Peers.size()];
        Datagram(peer, std::exchange(FRest, {}));
        break;
    }
    case 5:
    case 6: {
        const std::uint8_t choice = input.Byte();
        MoveTime(choice < TimeSteps.size() ? TimeSteps[choice]
                                           : std::chrono::milliseconds(choice * 7));
        break;
    }
    case 7:
        Command([this] {
            FService->Reset();
            return true;
        });
        break;
    case 8: {
        const int index = input.Byte() % 4 - 1;
        const std::string portText = PortText(input);
        const bool choose = (variant & 1) != 0;
        Command([&] {
            FService->RefreshAdapters();
            bool reopens = true;
            if (choose)
                reopens = FService->ChooseAdapter(index, portText);
            else
                FService->Assign(index, portText);
            // Reopening clears the count; a rebind while stopping does not reopen.
            return reopens && !FShutdownRequested;
        });
        break;
    }
    case 9: {
        // The adapter table changes under the selector.
        const std::uint8_t choice = input.Byte() % 3;
        if (choice == 0)
            SetAdapters({Loopback, SecondLoopback});
        else if (choice == 1)
            SetAdapters({SecondLoopback});
        else
            SetAdapters({});
        break;
    }
    case 10:
        Command([&] {
            if (variant & 1) {
                FShutdownRequested = true;
                FService->RequestShutdown();
            } else {
                FService->SetLogToFile((variant & 2) != 0);
            }
            return false;
        });
        break;
    case 11:
        TakeEvents();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUpWorld();
    TInput input(data, size);
    TRun run(input.Byte());
    while (!input.Empty())
        run.RunStep(input);
    run.Finish();
    return 0;
}
