// TPushService: the whole push cycle and everything a window shows. It runs on
// the UDP endpoint's thread: an accepted push is answered at once from the
// thread that received it, the 1000 ms wait for the reply is a deadline on that
// thread, and the reply or the deadline ends the cycle and re-arms in the same
// step. Faces take its events in order on their own thread and forward the
// operator's commands; none of them ever sits inside a cycle.
#pragma once

#include "comm/uCommunication.h"
#include "net/uEthernetUtils.h"
#include "server/device_health.h"
#include "server/log_writer.h"
#include "server/server_events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct TPushServiceSettings {
    // The communication log's full path.
    std::string LogFileName;
    // The start binding: every local address (or BindIP) at this port.
    int DefaultPort = TCommunicator::DefaultUDPPort;
    std::string BindIP;
    // An adapter to use from the start instead of the host's own; the start
    // binding is then its address.
    std::string AdapterName;
    // Logging to the file from the start ("&Log communication" ticked).
    bool LogToFile = false;
    // How big the log file may grow and how many old ones are kept.
    TLogRotation LogRotation;
    // Sees every log line, logged to the file or not, on the log's thread.
    TLogWriter::TEcho LogEcho;
    // Off for a face that shows nothing of the display (the console server):
    // no events are kept for it.
    bool PublishEvents = true;
    std::function<TLocalTime()> Clock = LocalTimeNow;
    std::string TimeSeparator = RegionalTimeSeparator();
};

class TPushService {
public:
    // Creates the communicator and logs "Server started"; nothing is bound yet.
    explicit TPushService(TPushServiceSettings settings);
    // Shuts down in order when the face has not done so.
    ~TPushService();
    TPushService(const TPushService&) = delete;
    TPushService& operator=(const TPushService&) = delete;

    // Called on the service's threads whenever events wait and no wake-up is
    // pending, at most about every 50 ms. Set it before Start.
    void SetWake(std::function<void()> wake);
    // Opens the server socket; returns once it is open or has failed.
    void Start();
    // Every event since the last call, in order; the face's thread.
    std::vector<TServerEvent> TakeEvents();
    TServerView View() const;
    // The devices' health and the totals, from any thread, without waiting
    // for the endpoint's thread; see TDeviceHealthBook::Snapshot.
    THealthSnapshot Health(std::uint64_t generation = 0, std::uint64_t change = 0) const;
    // Without the devices; and the devices in slices (see TDeviceHealthBook).
    THealthSnapshot HealthSummary() const;
    std::vector<TDeviceHealth> HealthSlice(std::uint64_t generation, std::size_t from,
                                           std::size_t count) const;
    // Changes whenever the health does.
    std::uint64_t HealthChange() const;

    // The operator's commands, from the face's thread. The adapter lines are
    // read afresh here; an index is one of the lines last returned.
    TAdapterChoice RefreshAdapters();
    // Rebinds to the adapter at index with the port text, unless it is the one
    // in use. True when it rebinds.
    bool ChooseAdapter(int index, const std::string& portText);
    // Rebinds to the adapter at index (or, with none there, to the binding as
    // it is) with the port text, and reopens the server socket.
    void Assign(int index, const std::string& portText);
    void Reset();
    void SetLogToFile(bool on);
    // Ends the service in order: a cycle under way completes, then the server
    // closes and ShutdownReady is published. Shutdown then finishes at once.
    void RequestShutdown();
    // RequestShutdown, waits for it, ends the endpoint's thread, logs
    // "Server shutdown" and the line of hyphens, and ends the log's thread.
    void Shutdown();

    // Calls beat with the view on the endpoint's thread now and every interval
    // until the shutdown: a sign of life that stops when that thread hangs.
    void StartHeartbeat(std::chrono::steady_clock::duration interval,
                        std::function<void(const TServerView&)> beat);

    // For tests: the count near its wrap.
    void SetConnectionCount(std::int32_t count);
    // For tests and fuzzers: the endpoint, to hand it datagrams, record its
    // sends and move its time on (switch to manual time before Start).
    TUDPServer& Endpoint();
    const std::string& LogFileName() const;

private:
    class TEventQueue;

    // All of these run on the endpoint's thread.
    // Lines are stamped when logged and handed to the writer together when
    // the step that logged them is done.
    void LogMessage(std::string message);
    void HandOverLog();
    void Publish(TServerEvent event);
    // held: the cycle's status, which a window holds on screen for a while;
    // otherwise it is set outright.
    void ShowStatus(const std::string& text, TStatusPicture picture, bool held = false);
    void ShowConnectionCount();
    void ClearLastConnection();
    void OpenServerSocket();
    void AssignBinding(const std::optional<TEthernetAdapterInfo>& record,
                       const std::string& portText);
    void PushReceived(std::int32_t source, const std::string& peerIP, std::int32_t peerPort);
    void NoteDevice(const TLocalTime& time, std::int32_t source, const std::string& peerIP,
                    std::int32_t peerPort);
    void SendWriteRequest();
    void ReplyReceived(bool nak);
    void ReplyDeadlineReached();
    void ReplyTimedOut();
    enum class TCycleResult { Ack, Nak, Timeout };
    void EndCycle(TCycleResult result);
    void Rearm();
    void RefreshStatus();
    void BeginShutdown();
    void FinishShutdown();
    std::optional<int> BoundPort() const;
    TServerView CurrentView() const;
    void Heartbeat();

    const TPushServiceSettings FSettings;
    std::atomic<bool> FLogToFile;
    TLogWriter FLog;

    // Guards FAdapters and the communicator's adapter record, which the face's
    // thread reads for the selector while the endpoint's thread rebinds.
    mutable std::mutex FAdapterLock;
    std::unique_ptr<TEthernetAdapterInfoList> FAdapters;
    std::unique_ptr<TCommunicator> FCommunicator;
    TUDPServer& FEndpoint;

    // The display and the cycle: endpoint's thread only.
    std::string FServerIP;
    std::optional<std::string> FShownStatus;
    TStatusPicture FShownPicture = TStatusPicture::Disabled;
    std::int32_t FConnectionCount = 0;
    bool FPushPending = false;
    bool FShutdownRequested = false;
    std::vector<TLogEntry> FLogLines;
    // One entry per device line: its key and the line's index.
    struct TDeviceKey {
        std::int32_t Nad = 0;
        std::uint32_t IP = 0;
        std::int32_t Port = 0;
        bool operator==(const TDeviceKey&) const = default;
    };
    struct TDeviceKeyHash {
        std::size_t operator()(const TDeviceKey& key) const noexcept {
            const std::uint64_t mixed =
                (std::uint64_t{key.IP} << 32) ^
                (std::uint64_t(std::uint32_t(key.Nad)) * 0x9E3779B97F4A7C15u) ^
                std::uint32_t(key.Port);
            return std::hash<std::uint64_t>{}(mixed);
        }
    };
    std::unordered_map<TDeviceKey, std::uint32_t, TDeviceKeyHash> FDeviceKeys;
    // Kept in step with the device lines, by the same index.
    TDeviceHealthBook FHealth;

    // Timers live after the communicator, so they go before its endpoint.
    std::unique_ptr<TEndpointTimer> FReplyDeadline;
    // When the request under way times out; none while no request waits.
    std::optional<std::chrono::steady_clock::time_point> FReplyDue;
    std::unique_ptr<TEndpointTimer> FHeartbeat;
    std::chrono::steady_clock::duration FHeartbeatInterval{};
    std::function<void(const TServerView&)> FBeat;
    std::unique_ptr<TEventQueue> FEvents;

    std::mutex FShutdownLock;
    std::condition_variable FShutdownChanged;
    bool FShutdownReady = false;
    bool FStopped = false;
};
