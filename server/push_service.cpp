#include "server/push_service.h"

#include "server/display_batch.h"
#include "server/display_texts.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t MaxConnectionCount = 32000;
constexpr std::int32_t OwnNAD = 3;
constexpr std::uint16_t WriteAddress = 1047;
constexpr std::uint16_t WriteSize = 2;
constexpr auto ReplyTimeout = 1000ms;
// A face is woken at most this often, so its cost does not grow with the push rate.
constexpr auto MinWakeInterval = 50ms;
const std::string ShutdownSeparator(47, '-');

std::int32_t NextConnectionCount(std::int32_t count) {
    return count >= MaxConnectionCount ? 0 : count + 1;
}

TServerEvent Event(TServerEventKind kind, std::string text = {}) {
    TServerEvent event;
    event.Kind = kind;
    event.Text = std::move(text);
    return event;
}

} // namespace

// The events waiting for the face, and its wake-up: at most one pending at a
// time, and no sooner than MinWakeInterval after the one before.
class TPushService::TEventQueue {
public:
    explicit TEventQueue(TUDPServer& endpoint) : FEndpoint(endpoint), FWakeTimer(endpoint) {}

    void SetWake(std::function<void()> wake) { FWake = std::move(wake); }

    // Endpoint's thread.
    void Publish(TServerEvent event) {
        {
            std::lock_guard lock(FLock);
            CountLines(event);
            FEvents.push_back(std::move(event));
            // A face that falls behind (a busy or stopped thread) must not
            // make the queue grow with every push: what waits is folded into
            // the last word on each label and line, which is bounded by the
            // devices listed. The limit doubles with what folding leaves, so
            // folding stays rare.
            if (FEvents.size() > FFoldLimit) {
                FEvents = TDisplayBatch(FLinesAtTake, FEvents).ToEvents();
                FFoldLimit = std::max(MinFoldLimit, 2 * FEvents.size());
            }
            if (FWakePending)
                return;
        }
        if (FWakeTimer.Pending())
            return;
        const auto now = FEndpoint.SteadyNow();
        if (now - FLastWake >= MinWakeInterval)
            Wake(now);
        else
            FWakeTimer.Start(FLastWake + MinWakeInterval - now,
                             [this] { Wake(FEndpoint.SteadyNow()); });
    }

    // Any thread.
    std::vector<TServerEvent> Take() {
        std::lock_guard lock(FLock);
        FWakePending = false;
        FLinesAtTake = FLinesPublished;
        return std::exchange(FEvents, {});
    }

    // Endpoint's thread, when it is about to stop.
    void CancelWake() { FWakeTimer.Cancel(); }

private:
    static constexpr std::size_t MinFoldLimit = 10000;

    // The device lines a face shows once it has applied everything published.
    void CountLines(const TServerEvent& event) {
        if (event.Kind == TServerEventKind::DeviceLineAdded)
            ++FLinesPublished;
        else if (event.Kind == TServerEventKind::DevicesCleared)
            FLinesPublished = 0;
    }

    void Wake(std::chrono::steady_clock::time_point now) {
        {
            std::lock_guard lock(FLock);
            if (FWakePending || FEvents.empty())
                return;
            FWakePending = true;
        }
        FLastWake = now;
        if (FWake)
            FWake();
    }

    std::function<void()> FWake;
    std::mutex FLock;
    std::vector<TServerEvent> FEvents;
    bool FWakePending = false;
    std::size_t FLinesPublished = 0;
    // The lines the face showed when it last took the events waiting now.
    std::size_t FLinesAtTake = 0;
    std::size_t FFoldLimit = MinFoldLimit;
    // Endpoint's thread only.
    TUDPServer& FEndpoint;
    TEndpointTimer FWakeTimer;
    std::chrono::steady_clock::time_point FLastWake;
};

TPushService::TPushService(TPushServiceSettings settings)
    : FSettings(std::move(settings)), FLogToFile(FSettings.LogToFile),
      FLog(FSettings.LogFileName, FSettings.TimeSeparator, FSettings.LogEcho,
           FSettings.LogRotation),
      FAdapters(std::make_unique<TEthernetAdapterInfoList>()),
      FCommunicator(std::make_unique<TCommunicator>(FSettings.DefaultPort)),
      FEndpoint(FCommunicator->UDPServer()),
      FReplyDeadline(std::make_unique<TEndpointTimer>(FEndpoint)),
      FHeartbeat(std::make_unique<TEndpointTimer>(FEndpoint)),
      FEvents(std::make_unique<TEventQueue>(FEndpoint)) {
    FCommunicator->SetOnFrame(
        [this](std::int32_t source, std::int32_t, const std::string& peerIP, const std::string&,
               const std::string&,
               std::int32_t peerPort) { PushReceived(source, peerIP, peerPort); });
    FCommunicator->SetOnReply([this](bool nak) { ReplyReceived(nak); });
    FEndpoint.Execute([this] {
        LogMessage("Server started");
        HandOverLog();
        ShowStatus("", TStatusPicture::Disabled);
        if (!FSettings.AdapterName.empty() || !FSettings.BindIP.empty()) {
            std::lock_guard lock(FAdapterLock);
            TEthernetAdapterInfo& adapter = FCommunicator->AdapterInfo();
            if (!FSettings.AdapterName.empty())
                adapter.ReadAdapter(FSettings.AdapterName);
            else
                adapter.ReadAdapterWithIP(FSettings.BindIP);
            FEndpoint.ClearBindings();
            TSocketHandle& binding = FEndpoint.AddBinding();
            binding.IP = FSettings.AdapterName.empty() ? FSettings.BindIP : adapter.IPAddress;
        }
    });
}

TPushService::~TPushService() {
    Shutdown();
}

void TPushService::SetWake(std::function<void()> wake) {
    FEvents->SetWake(std::move(wake));
}

void TPushService::Start() {
    FEndpoint.Execute([this] { OpenServerSocket(); });
}

std::vector<TServerEvent> TPushService::TakeEvents() {
    return FEvents->Take();
}

TServerView TPushService::View() const {
    TServerView view;
    FEndpoint.Execute([&] { view = CurrentView(); });
    return view;
}

void TPushService::StartHeartbeat(std::chrono::steady_clock::duration interval,
                                  std::function<void(const TServerView&)> beat) {
    FEndpoint.Execute([&] {
        FHeartbeatInterval = interval;
        FBeat = std::move(beat);
        Heartbeat();
    });
}

void TPushService::Heartbeat() {
    FBeat(CurrentView());
    FHeartbeat->Start(FHeartbeatInterval, [this] { Heartbeat(); });
}

TServerView TPushService::CurrentView() const {
    TServerView view;
    view.ServerIP = FServerIP;
    view.ServerStatus = FShownStatus.value_or("");
    view.Picture = FShownPicture;
    view.ConnectionCount = FConnectionCount;
    view.DeviceCount = FDeviceKeys.size();
    view.PushPending = FPushPending;
    view.State = FCommunicator->State();
    view.NotifyArmed = FCommunicator->NotifyArmed();
    view.BoundPort = BoundPort();
    view.AdapterName = FCommunicator->AdapterInfo().AdapterName;
    view.AdapterIP = FCommunicator->AdapterInfo().IPAddress;
    return view;
}

TUDPServer& TPushService::Endpoint() {
    return FEndpoint;
}

THealthSnapshot TPushService::Health(std::uint64_t generation, std::uint64_t change) const {
    THealthSnapshot snapshot = FHealth.Snapshot(generation, change);
    snapshot.Totals.DatagramsRejected = FCommunicator->DatagramsRejected();
    return snapshot;
}

THealthSnapshot TPushService::HealthSummary() const {
    THealthSnapshot snapshot = FHealth.Summary();
    snapshot.Totals.DatagramsRejected = FCommunicator->DatagramsRejected();
    return snapshot;
}

std::vector<TDeviceHealth> TPushService::HealthSlice(std::uint64_t generation, std::size_t from,
                                                     std::size_t count) const {
    return FHealth.DeviceSlice(generation, from, count);
}

std::uint64_t TPushService::HealthChange() const {
    return FHealth.Change();
}

const std::string& TPushService::LogFileName() const {
    return FSettings.LogFileName;
}

// ---- The operator's commands

TAdapterChoice TPushService::RefreshAdapters() {
    TAdapterChoice choice;
    std::lock_guard lock(FAdapterLock);
    FAdapters->Refresh();
    FAdapters->FillComboBox([&](const std::string& line) { choice.Lines.push_back(line); });
    choice.Selected = FAdapters->IndexOfAdapter(FCommunicator->AdapterInfo());
    return choice;
}

bool TPushService::ChooseAdapter(int index, const std::string& portText) {
    std::optional<TEthernetAdapterInfo> record;
    {
        std::lock_guard lock(FAdapterLock);
        const TEthernetAdapterInfo* chosen = FAdapters->GetItem(index);
        // The adapter in use again: nothing is rebound, not even a new port.
        if (chosen == nullptr || chosen->AdapterName == FCommunicator->AdapterInfo().AdapterName)
            return false;
        record = *chosen;
    }
    FEndpoint.Post([this, record, portText] { AssignBinding(record, portText); });
    return true;
}

void TPushService::Assign(int index, const std::string& portText) {
    std::optional<TEthernetAdapterInfo> record;
    {
        std::lock_guard lock(FAdapterLock);
        if (const TEthernetAdapterInfo* chosen = FAdapters->GetItem(index))
            record = *chosen;
    }
    FEndpoint.Post([this, record, portText] { AssignBinding(record, portText); });
}

void TPushService::Reset() {
    FEndpoint.Post([this] {
        ClearLastConnection();
        FDeviceKeys.clear();
        FHealth.Clear();
        Publish(Event(TServerEventKind::DevicesCleared));
    });
}

void TPushService::SetLogToFile(bool on) {
    FLogToFile = on;
}

void TPushService::SetConnectionCount(std::int32_t count) {
    FEndpoint.Execute([this, count] { FConnectionCount = count; });
}

void TPushService::RequestShutdown() {
    FEndpoint.Post([this] { BeginShutdown(); });
}

void TPushService::Shutdown() {
    if (FStopped)
        return;
    RequestShutdown();
    {
        std::unique_lock lock(FShutdownLock);
        FShutdownChanged.wait(lock, [this] { return FShutdownReady; });
    }
    FEndpoint.Execute([this] { FEvents->CancelWake(); });
    // Nothing of the endpoint runs after this: the communicator's state and
    // the display are the caller's now.
    FEndpoint.Stop();
    LogMessage("Server shutdown");
    LogMessage(ShutdownSeparator);
    HandOverLog();
    FLog.Stop();
    FStopped = true;
}

// ---- Endpoint's thread

void TPushService::LogMessage(std::string message) {
    const bool toFile = FLogToFile;
    if (!toFile && !FLog.HasEcho())
        return;
    FLogLines.push_back(TLogEntry{FSettings.Clock(), std::move(message), toFile});
}

void TPushService::HandOverLog() {
    if (!FLogLines.empty())
        FLog.Add(std::exchange(FLogLines, {}));
}

void TPushService::Publish(TServerEvent event) {
    if (FSettings.PublishEvents)
        FEvents->Publish(std::move(event));
}

void TPushService::ShowStatus(const std::string& text, TStatusPicture picture, bool held) {
    if (text == FShownStatus && picture == FShownPicture)
        return;
    FShownStatus = text;
    FShownPicture = picture;
    TServerEvent event = Event(TServerEventKind::StatusShown, text);
    event.Picture = picture;
    event.Held = held;
    Publish(std::move(event));
}

void TPushService::ShowConnectionCount() {
    TServerEvent event = Event(TServerEventKind::ConnectionsShown);
    event.Number = FConnectionCount;
    Publish(std::move(event));
}

void TPushService::ClearLastConnection() {
    FConnectionCount = 0;
    FHealth.ClearLastConnection();
    Publish(Event(TServerEventKind::LastConnectionCleared));
}

std::optional<int> TPushService::BoundPort() const {
    if (const std::optional<TSocketHandle> binding = FEndpoint.CurrentBinding())
        return binding->Port;
    return std::nullopt;
}

void TPushService::OpenServerSocket() {
    ClearLastConnection();
    bool open = false;
    int port = 0;
    try {
        FServerIP = FCommunicator->AdapterInfo().IPAddress;
        Publish(Event(TServerEventKind::ServerIPShown, FServerIP));
        port = FEndpoint.Binding().Port;
        LogMessage("IP address " + FServerIP + ", port " + std::to_string(port));
        open = true;
    } catch (...) {
        // Shown as a state, a text and a picture; the error itself is not.
    }
    if (open) {
        LogMessage("Socket succesfully open, waiting for connection");
        ShowStatus(ServerStatusText(port, false), TStatusPicture::Active);
        Rearm();
    } else {
        FCommunicator->SetNotifyArmed(false);
        FCommunicator->SetState(csSocketError);
        LogMessage("Error opening socket");
        ShowStatus("Error opening socket", TStatusPicture::Error);
    }
    RefreshStatus();
    HandOverLog();
}

void TPushService::AssignBinding(const std::optional<TEthernetAdapterInfo>& record,
                                 const std::string& portText) {
    // A rebind that comes in while the service stops must not reopen it.
    if (FShutdownRequested)
        return;
    try {
        FEndpoint.SetActive(false);
        if (record) {
            TEthernetAdapterInfo adapter = FCommunicator->AdapterInfo();
            if (!adapter.ReadAdapter(record->AdapterName))
                adapter.ReadLocalHost();
            {
                std::lock_guard lock(FAdapterLock);
                FCommunicator->AdapterInfo() = adapter;
            }
            FEndpoint.ClearBindings();
            TSocketHandle& binding = FEndpoint.AddBinding();
            binding.IP = adapter.IPAddress;
            binding.Port = PortFromText(portText);
        }
    } catch (...) {
        // Rebinding errors are silent; the server reopens on what is bound.
    }
    OpenServerSocket();
}

void TPushService::PushReceived(std::int32_t source, const std::string& peerIP,
                                std::int32_t peerPort) {
    const auto pushed = std::chrono::steady_clock::now();
    FCommunicator->SetNotifyArmed(false);
    const TLocalTime time = FSettings.Clock();
    TServerEvent shown = Event(TServerEventKind::LastConnectionShown, peerIP);
    shown.Time = time;
    shown.Number = peerPort;
    shown.Nad = source;
    Publish(std::move(shown));
    // The peer fields first, so the request can only ever go to this sender.
    FCommunicator->SetPeerNAD(source);
    FCommunicator->SetOwnNAD(OwnNAD);
    FCommunicator->SetPeerIP(peerIP);
    FCommunicator->SetPeerPort(peerPort);
    LogMessage("Connection received from ip " + peerIP + ", port " + std::to_string(peerPort) +
               ", nad " + std::to_string(source));
    NoteDevice(time, source, peerIP, peerPort);
    FPushPending = true;
    RefreshStatus();
    SendWriteRequest();
    FHealth.RequestSent(std::chrono::steady_clock::now() - pushed);
    // The cycle's lines go to the writer once the request is out, so that
    // waking the writer never delays the request.
    HandOverLog();
}

void TPushService::NoteDevice(const TLocalTime& time, std::int32_t source,
                              const std::string& peerIP, std::int32_t peerPort) {
    TServerEvent event = Event(
        TServerEventKind::DeviceLineAdded,
        FormatDeviceLine(time, FSettings.TimeSeparator, FormatDeviceKey(source, peerIP, peerPort)));
    // The key's text is the NAD, the address and the port: the same text is
    // the same three numbers, which take a fraction of the text's memory.
    const TDeviceKey key{source, IPToLongWord(peerIP), peerPort};
    const auto [entry, added] =
        FDeviceKeys.try_emplace(key, static_cast<std::uint32_t>(FDeviceKeys.size()));
    if (!added) {
        // Seen before: its line keeps its place and shows the new time.
        event.Kind = TServerEventKind::DeviceLineReplaced;
        event.Index = entry->second;
    }
    FHealth.PushReceived(entry->second, key.Nad, key.IP, key.Port, WallClockMs());
    Publish(std::move(event));
}

void TPushService::SendWriteRequest() {
    Publish(Event(TServerEventKind::ResponseShown));
    LogMessage("Write data request sent, value 1");
    // The 16-bit value 1, least significant byte first, in a zeroed buffer.
    const std::uint8_t data[10] = {1};
    FCommunicator->StartWriteData(WriteAddress, WriteSize, data);
    FReplyDue = FEndpoint.SteadyNow() + ReplyTimeout;
    // A timer already set goes off no later than this deadline: it stays, so
    // that a busy server does not reset the system's timer for every request.
    if (!FReplyDeadline->Pending())
        FReplyDeadline->Start(ReplyTimeout, [this] { ReplyDeadlineReached(); });
}

void TPushService::ReplyDeadlineReached() {
    if (!FReplyDue)
        return; // the reply came; no cycle waits
    const auto now = FEndpoint.SteadyNow();
    if (now < *FReplyDue) {
        // Set for an earlier cycle: wait on for this one's deadline.
        FReplyDeadline->Start(*FReplyDue - now, [this] { ReplyDeadlineReached(); });
        return;
    }
    FReplyDue.reset();
    ReplyTimedOut();
}

void TPushService::ReplyReceived(bool nak) {
    // Any frame accepted while a request waits is its reply, whoever sent it.
    if (!FPushPending)
        return;
    FReplyDue.reset();
    EndCycle(nak ? TCycleResult::Nak : TCycleResult::Ack);
}

void TPushService::ReplyTimedOut() {
    // A server that failed to reopen during the wait stays in its error state.
    if (FCommunicator->State() != csSocketError)
        FCommunicator->SetState(csIdle);
    EndCycle(TCycleResult::Timeout);
}

void TPushService::EndCycle(TCycleResult result) {
    FHealth.CycleEnded(result == TCycleResult::Ack   ? TCycleReply::Ack
                       : result == TCycleResult::Nak ? TCycleReply::Nak
                                                     : TCycleReply::Timeout,
                       WallClockMs());
    switch (result) {
    case TCycleResult::Ack:
        LogMessage("Ack received, connection finished");
        Publish(Event(TServerEventKind::ResponseShown, "ACK"));
        break;
    case TCycleResult::Nak:
        Publish(Event(TServerEventKind::ResponseShown, "NAK"));
        LogMessage("Nak received, connection finished");
        break;
    case TCycleResult::Timeout:
        Publish(Event(TServerEventKind::ResponseShown, "timeout"));
        LogMessage("Timeout, connection finished");
        break;
    }
    LogMessage("Waiting for connection");
    FConnectionCount = NextConnectionCount(FConnectionCount);
    ShowConnectionCount();
    FPushPending = false;
    HandOverLog();
    if (FShutdownRequested) {
        FinishShutdown();
        return;
    }
    Rearm();
    RefreshStatus();
}

// Listening for the next push, unless a cycle is under way (its reply must
// end it, not start another one), the server is not open, or it is stopping.
void TPushService::Rearm() {
    if (!FEndpoint.Active() || FShutdownRequested)
        return;
    if (FPushPending) {
        // Reopened during the wait: the reply may arrive on the new socket.
        FCommunicator->SetState(csListening);
        return;
    }
    FCommunicator->SetNotifyArmed(true);
    FCommunicator->SetState(csListening);
}

// The status line follows the cycle. Each window holds a new text of it on
// screen for a while by its own clock, since events may reach it late.
void TPushService::RefreshStatus() {
    // After a failed rebind the error stays on screen: there is no port to show.
    const std::optional<int> port = BoundPort();
    if (FCommunicator->State() == csSocketError || !port)
        return;
    ShowStatus(ServerStatusText(*port, FPushPending),
               FPushPending ? TStatusPicture::Ping : TStatusPicture::Active, true);
}

void TPushService::BeginShutdown() {
    if (FShutdownRequested)
        return;
    FShutdownRequested = true;
    FCommunicator->SetNotifyArmed(false);
    if (!FPushPending)
        FinishShutdown();
}

void TPushService::FinishShutdown() {
    FCommunicator->SetState(csIdle);
    FCommunicator->StopServer();
    FReplyDue.reset();
    FReplyDeadline->Cancel();
    Publish(Event(TServerEventKind::ShutdownReady));
    {
        std::lock_guard lock(FShutdownLock);
        FShutdownReady = true;
    }
    FShutdownChanged.notify_all();
}
