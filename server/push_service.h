// TPushService: drives the push cycle (server/push_cycle.h) on the UDP
// endpoint's thread. That thread hands the cycle each datagram and the reply
// deadline's expiry, and carries what each step leaves to the socket, the
// devices' health, the log's writer and the faces' event queue; so an
// accepted push is answered at once from the thread that received it. Faces
// take the events in order on their own thread and forward the operator's
// commands; none of them ever sits inside a cycle.
#pragma once

#include "comm/uCommunication.h"
#include "net/uEthernetUtils.h"
#include "server/device_health.h"
#include "server/event_queue.h"
#include "server/heartbeat.h"
#include "server/log_writer.h"
#include "server/push_cycle.h"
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
    // Logs "Server started"; nothing is bound yet.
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
    // A line from the face itself in the log and its echo, from any thread.
    void Note(std::string message);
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
    // All of these run on the endpoint's thread.
    TCycleTime Now() const;
    // Each step of the cycle, then its output carried out.
    void OnDatagram(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                    int peerPort);
    void OnDeadline();
    void OpenServerSocket();
    void AssignBinding(const std::optional<TEthernetAdapterInfo>& record,
                       const std::string& portText);
    // began: when the step began, for the push-to-request time.
    void CarryOut(std::chrono::steady_clock::time_point began);
    void ArmDeadline();
    TServerView CurrentView() const;

    const TPushServiceSettings FSettings;
    std::atomic<bool> FLogToFile;
    TLogWriter FLog;
    TPushCycle FCycle;
    // The step's output, reused so a step allocates little.
    TCycleOutput FOutput;
    // Kept in step with the device lines, by the same index.
    TDeviceHealthBook FHealth;
    std::atomic<std::uint64_t> FDatagramsRejected = 0;

    // Guards FAdapters and the adapter record, which the face's thread reads
    // for the selector while the endpoint's thread rebinds.
    mutable std::mutex FAdapterLock;
    std::unique_ptr<TEthernetAdapterInfoList> FAdapters;
    std::unique_ptr<TEthernetAdapterInfo> FAdapterInfo;
    // After the cycle, which its thread drives; before the timers, which need it.
    std::unique_ptr<TUDPServer> FEndpoint;

    TEndpointTimer FReplyDeadline;
    // When FReplyDeadline goes off while it is pending.
    std::chrono::steady_clock::time_point FDeadlineAt;
    THeartbeat FHeartbeat;
    TEventQueue FEvents;

    std::mutex FShutdownLock;
    std::condition_variable FShutdownChanged;
    bool FShutdownReady = false;
    bool FStopped = false;
};
