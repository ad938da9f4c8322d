/*
 * Turns arriving datagrams, the reply timer's expiry and the operator's commands into steps of
 * FCycle on the endpoint's thread. A step fills the shared FOutput; CarryOut then sends, closes,
 * logs, records health and publishes from it, and clears it for the next step. Callers on other
 * threads reach the cycle through the endpoint, with Execute where they need the result and Post
 * where they do not. The adapter record has a lock of its own, and the log switch and the rejected
 * count are atomics. Once Shutdown has stopped the endpoint, its caller makes the last step
 * itself.
 */
#include "server/push_service.h"

#include "server/display_texts.h"

#include <chrono>
#include <exception>
#include <utility>

TPushService::TPushService(TPushServiceSettings settings)
    : FSettings(std::move(settings)), FLogToFile(FSettings.LogToFile),
      FLog(FSettings.LogFileName, FSettings.TimeSeparator, FSettings.LogEcho,
           FSettings.LogRotation),
      FCycle(FSettings.TimeSeparator, FSettings.PublishEvents, FLog.HasEcho()),
      FAdapters(std::make_unique<TEthernetAdapterInfoList>()),
      FAdapterInfo(std::make_unique<TEthernetAdapterInfo>()),
      FEndpoint(std::make_unique<TUDPServer>(
          FSettings.DefaultPort, true,
          [this](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                 int peerPort) { OnDatagram(data, size, peerIP, peerPort); })),
      FReplyDeadline(*FEndpoint), FHeartbeat(*FEndpoint), FEvents(*FEndpoint) {
    // Without the host's adapter the record stays empty.
    FAdapterInfo->ReadLocalHost();
    FEndpoint->Execute([this] {
        FCycle.SetLogToFile(FLogToFile);
        FCycle.Started(Now(), FOutput);
        CarryOut(std::chrono::steady_clock::now());
        // AdapterName wins when both are set: BindIP is then not read. Clearing the bindings first
        // leaves this one address as the only binding.
        if (!FSettings.AdapterName.empty() || !FSettings.BindIP.empty()) {
            std::lock_guard lock(FAdapterLock);
            if (!FSettings.AdapterName.empty())
                FAdapterInfo->ReadAdapter(FSettings.AdapterName);
            else
                FAdapterInfo->ReadAdapterWithIP(FSettings.BindIP);
            FEndpoint->ClearBindings();
            TSocketHandle& binding = FEndpoint->AddBinding();
            binding.IP = FSettings.AdapterName.empty() ? FSettings.BindIP : FAdapterInfo->IPAddress;
        }
    });
}

TPushService::~TPushService() {
    Shutdown();
}

void TPushService::SetWake(std::function<void()> wake) {
    FEvents.SetWake(std::move(wake));
}

void TPushService::Start() {
    FEndpoint->Execute([this] { OpenServerSocket(); });
}

std::vector<TServerEvent> TPushService::TakeEvents() {
    return FEvents.Take();
}

TServerView TPushService::View() const {
    TServerView view;
    // Copied between two steps, so the view never mixes the state before and after one. The
    // capture by reference holds because Execute returns only when the copy is made.
    FEndpoint->Execute([&] { view = CurrentView(); });
    return view;
}

void TPushService::StartHeartbeat(std::chrono::steady_clock::duration interval,
                                  std::function<void(const TServerView&)> beat) {
    FEndpoint->Execute([&] {
        FHeartbeat.Start(interval, [this, beat = std::move(beat)] { beat(CurrentView()); });
    });
}

// Reads the adapter record without FAdapterLock: once the service is built, only the endpoint's
// thread writes it, and this runs there.
TServerView TPushService::CurrentView() const {
    TServerView view = FCycle.View();
    view.AdapterName = FAdapterInfo->AdapterName;
    view.AdapterIP = FAdapterInfo->IPAddress;
    return view;
}

TUDPServer& TPushService::Endpoint() {
    return *FEndpoint;
}

// The rejected count comes from its own atomic, which CarryOut stores after the health updates, so
// it can be one step behind the rest of the snapshot.
THealthSnapshot TPushService::Health(std::uint64_t generation, std::uint64_t change) const {
    THealthSnapshot snapshot = FHealth.Snapshot(generation, change);
    snapshot.Totals.DatagramsRejected = FDatagramsRejected;
    return snapshot;
}

THealthSnapshot TPushService::HealthSummary() const {
    THealthSnapshot snapshot = FHealth.Summary();
    snapshot.Totals.DatagramsRejected = FDatagramsRejected;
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
    // Held across all three calls, so that Selected is an index into exactly these Lines.
    std::lock_guard lock(FAdapterLock);
    FAdapters->Refresh();
    FAdapters->FillComboBox([&](const std::string& line) { choice.Lines.push_back(line); });
    choice.Selected = FAdapters->IndexOfAdapter(*FAdapterInfo);
    return choice;
}

bool TPushService::ChooseAdapter(int index, const std::string& portText) {
    std::optional<TEthernetAdapterInfo> record;
    {
        std::lock_guard lock(FAdapterLock);
        const TEthernetAdapterInfo* chosen = FAdapters->GetItem(index);
        // The adapter in use again: nothing is rebound, not even a new port.
        if (chosen == nullptr || chosen->AdapterName == FAdapterInfo->AdapterName)
            return false;
        // Copied under the lock, because the pointer leads into a list that the next
        // RefreshAdapters rebuilds, perhaps before the posted rebind runs.
        record = *chosen;
    }
    FEndpoint->Post([this, record, portText] { AssignBinding(record, portText); });
    return true;
}

// Unlike ChooseAdapter, this also rebinds to the adapter in use, so it can move that adapter to a
// new port. With no adapter at index the record stays empty, and AssignBinding reopens the
// existing binding unchanged.
void TPushService::Assign(int index, const std::string& portText) {
    std::optional<TEthernetAdapterInfo> record;
    {
        std::lock_guard lock(FAdapterLock);
        if (const TEthernetAdapterInfo* chosen = FAdapters->GetItem(index))
            record = *chosen;
    }
    FEndpoint->Post([this, record, portText] { AssignBinding(record, portText); });
}

void TPushService::Reset() {
    FEndpoint->Post([this] {
        FCycle.Reset(FOutput);
        CarryOut(std::chrono::steady_clock::now());
    });
}

void TPushService::SetLogToFile(bool on) {
    // The cycle sees the change when a later step copies the flag into it; Note reads it directly.
    FLogToFile = on;
}

void TPushService::Note(std::string message) {
    FLog.Add(FSettings.Clock(), std::move(message), FLogToFile);
}

void TPushService::SetConnectionCount(std::int32_t count) {
    FEndpoint->Execute([this, count] { FCycle.SetConnectionCount(count); });
}

void TPushService::RequestShutdown() {
    FEndpoint->Post([this] {
        FCycle.RequestShutdown(FOutput);
        CarryOut(std::chrono::steady_clock::now());
    });
}

// Call it from a thread other than the endpoint's, which must still run the step that sets
// FShutdownReady. With a push pending, that step is the one that handles its reply or time-out.
void TPushService::Shutdown() {
    if (FStopped)
        return;
    RequestShutdown();
    {
        std::unique_lock lock(FShutdownLock);
        // The predicate also covers a server that closed before the wait began, when the
        // notification has already gone by.
        FShutdownChanged.wait(lock, [this] { return FShutdownReady; });
    }
    FEndpoint->Execute([this] { FEvents.CancelWake(); });
    // Nothing of the endpoint runs after this: the cycle is the caller's now.
    FEndpoint->Stop();
    FCycle.SetLogToFile(FLogToFile);
    FCycle.Stopped(Now(), FOutput);
    // The last lines must be handed over before FLog.Stop ends the writer's thread.
    FLog.Add(std::move(FOutput.LogLines));
    FOutput.Clear();
    FLog.Stop();
    FStopped = true;
}

// ---- Endpoint's thread

TCycleTime TPushService::Now() const {
    return TCycleTime{FEndpoint->SteadyNow(), FSettings.Clock(), WallClockMs()};
}

void TPushService::OnDatagram(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                              int peerPort) {
    // Taken before the cycle sees the datagram, so the push-to-request time includes decoding and
    // sending.
    const auto began = std::chrono::steady_clock::now();
    FCycle.SetLogToFile(FLogToFile);
    FCycle.Datagram(Now(), data, size, peerIP, peerPort, FOutput);
    CarryOut(began);
}

void TPushService::OnDeadline() {
    FCycle.SetLogToFile(FLogToFile);
    FCycle.TimePassed(Now(), FOutput);
    CarryOut(std::chrono::steady_clock::now());
}

void TPushService::OpenServerSocket() {
    std::optional<int> port;
    try {
        // Asking for the binding is what opens the socket. If that throws, port stays empty and
        // ServerOpened takes this as a failed open.
        port = FEndpoint->Binding().Port;
    } catch (...) {
        // Shown as a state, a text and a picture; the error itself is not.
    }
    FCycle.SetLogToFile(FLogToFile);
    FCycle.ServerOpened(Now(), FAdapterInfo->IPAddress, port, FOutput);
    CarryOut(std::chrono::steady_clock::now());
}

void TPushService::AssignBinding(const std::optional<TEthernetAdapterInfo>& record,
                                 const std::string& portText) {
    // A rebind that comes in while the service stops must not reopen it.
    if (FCycle.ShutdownRequested())
        return;
    try {
        FEndpoint->SetActive(false);
        if (record) {
            // Worked on as a copy, so the adapter is read without holding the lock and a face
            // never sees a half-filled record. It is read afresh by name, and the local host
            // stands in if that fails.
            TEthernetAdapterInfo adapter = *FAdapterInfo;
            if (!adapter.ReadAdapter(record->AdapterName))
                adapter.ReadLocalHost();
            {
                std::lock_guard lock(FAdapterLock);
                *FAdapterInfo = adapter;
            }
            FEndpoint->ClearBindings();
            TSocketHandle& binding = FEndpoint->AddBinding();
            binding.IP = adapter.IPAddress;
            binding.Port = PortFromText(portText);
        }
    } catch (...) {
        // Rebinding errors are silent; the server reopens on what is bound.
    }
    // Outside the try, so the server reopens after a failed rebind too.
    OpenServerSocket();
}

void TPushService::CarryOut(std::chrono::steady_clock::time_point began) {
    for (const TCycleSend& send : FOutput.Sends) {
        try {
            FEndpoint->SendBuffer(send.Host, send.Port, send.Bytes.data(), send.Bytes.size());
        } catch (const std::exception&) {
            // A failed send ends as a time-out, unless another frame arrives.
        }
    }
    // The socket closes before FShutdownReady is set below, so Shutdown never goes on with the
    // server still open.
    if (FOutput.CloseServer) {
        FEndpoint->SetActive(false);
        FReplyDeadline.Cancel();
    }
    if (FOutput.RequestSent)
        FHealth.RequestSent(std::chrono::steady_clock::now() - began);
    // The step's lines go to the writer together, once the request is out,
    // so that waking the writer never delays the request; and before the
    // face is woken, which costs more.
    if (!FOutput.LogLines.empty())
        FLog.Add(std::move(FOutput.LogLines));
    // Applied in the order the cycle made them, since an index counts from the last Cleared.
    for (const THealthUpdate& update : FOutput.Health) {
        switch (update.Kind) {
        case THealthUpdate::TKind::PushReceived:
            FHealth.PushReceived(update.Index, update.Nad, update.IP, update.Port, update.Time);
            break;
        case THealthUpdate::TKind::CycleEnded:
            FHealth.CycleEnded(update.Reply, update.Time);
            break;
        case THealthUpdate::TKind::Cleared:
            FHealth.Clear();
            break;
        case THealthUpdate::TKind::LastConnectionCleared:
            FHealth.ClearLastConnection();
            break;
        }
    }
    FDatagramsRejected = FCycle.DatagramsRejected();
    FEvents.Publish(FOutput.Events);
    // Kept aside because Clear wipes the flag, while the waiter must be told only after the step's
    // log lines and events are out.
    const bool closed = FOutput.CloseServer;
    FOutput.Clear();
    ArmDeadline();
    if (closed) {
        {
            // Set under the lock, or Shutdown could test the flag, miss the change and then sleep
            // through the notification.
            std::lock_guard lock(FShutdownLock);
            FShutdownReady = true;
        }
        FShutdownChanged.notify_all();
    }
}

// A timer already set goes off no later than the cycle's deadline: it stays,
// so that a busy server does not reset the system's timer for every request.
void TPushService::ArmDeadline() {
    const auto due = FCycle.Deadline();
    // Example: a request at 0 ms is due at 1001 ms. Its reply comes at 5 ms and the next request
    // at 10 ms, due at 1011 ms; the timer stays at 1001 ms. OnDeadline then finds nothing timed
    // out, and this method arms the remaining 10 ms.
    if (!due || (FReplyDeadline.Pending() && FDeadlineAt <= *due))
        return;
    FDeadlineAt = *due;
    FReplyDeadline.Start(*due - FEndpoint->SteadyNow(), [this] { OnDeadline(); });
}
