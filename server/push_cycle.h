// TPushCycle: the push cycle and the receive rules as a plain state machine.
// It has no thread, socket, clock or lock: the caller hands in a datagram with
// its sender, the time passing and the operator's commands, each with the time
// of the step, and carries out what the step leaves in a TCycleOutput (the
// datagrams to send, the display's events, the log's lines, the devices'
// health) and calls again at Deadline(). So tests, fuzzers and simulations
// drive it on one thread with a clock of their own.
#pragma once

#include "comm/frame_receiver.h"
#include "server/device_health.h"
#include "server/log_entry.h"
#include "server/server_events.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The time of a step, as each of its uses reads it.
struct TCycleTime {
    // For the reply's deadline.
    std::chrono::steady_clock::time_point Steady;
    // The stamp of log lines and device lines.
    TLocalTime Local;
    // The devices' health.
    TWallMs Wall = 0;
};

struct TCycleSend {
    std::string Host;
    int Port = 0;
    std::vector<std::uint8_t> Bytes;
};

// One change of the devices' health, applied in order to a TDeviceHealthBook.
struct THealthUpdate {
    enum class TKind : std::uint8_t { PushReceived, CycleEnded, Cleared, LastConnectionCleared };
    TKind Kind = TKind::PushReceived;
    // PushReceived: the device's line, its NAD, address and port.
    std::size_t Index = 0;
    std::int32_t Nad = 0;
    std::uint32_t IP = 0;
    std::int32_t Port = 0;
    // CycleEnded: how.
    TCycleReply Reply = TCycleReply::None;
    TWallMs Time = 0;
};

// What a step asks of its driver, in the order listed.
struct TCycleOutput {
    std::vector<TCycleSend> Sends;
    // The last cycle has ended on shutdown: the server closes.
    bool CloseServer = false;
    // A push was answered: the driver notes how long that took.
    bool RequestSent = false;
    std::vector<TLogEntry> LogLines;
    std::vector<THealthUpdate> Health;
    std::vector<TServerEvent> Events;

    // Empties it for the next step, keeping what it has allocated.
    void Clear();
};

class TPushCycle {
public:
    static constexpr std::chrono::milliseconds ReplyTimeout{1000};
    static constexpr std::int32_t MaxConnectionCount = 32000;
    // The server's own NAD in its requests.
    static constexpr std::int32_t OwnNAD = 3;

    // publishEvents off: no display events are made (a face that shows none).
    // logEcho: every line is wanted, logged to the file or not.
    TPushCycle(std::string timeSeparator, bool publishEvents, bool logEcho);

    // ---- In
    // Logs "Server started" and shows an empty status.
    void Started(const TCycleTime& time, TCycleOutput& out);
    // The server socket was (re)opened for the adapter at serverIP: bound at
    // port, or failed with none.
    void ServerOpened(const TCycleTime& time, const std::string& serverIP, std::optional<int> port,
                      TCycleOutput& out);
    // A datagram from peerIP:peerPort.
    void Datagram(const TCycleTime& time, const std::uint8_t* data, std::size_t size,
                  const std::string& peerIP, std::int32_t peerPort, TCycleOutput& out);
    // Time has passed; a reply not in by its deadline ends the cycle.
    void TimePassed(const TCycleTime& time, TCycleOutput& out);
    void Reset(TCycleOutput& out);
    // A cycle under way completes first; then the server closes.
    void RequestShutdown(TCycleOutput& out);
    // After the server has stopped: the last lines of the log.
    void Stopped(const TCycleTime& time, TCycleOutput& out);
    void SetLogToFile(bool on) { FLogToFile = on; }
    // For tests: the count near its wrap.
    void SetConnectionCount(std::int32_t count) { FConnectionCount = count; }

    // ---- Out
    // When to call TimePassed next; none while no reply is awaited.
    std::optional<std::chrono::steady_clock::time_point> Deadline() const { return FReplyDue; }
    // The display and the cycle; the adapter's fields are the driver's.
    TServerView View() const;
    bool ShutdownRequested() const { return FShutdownRequested; }
    bool ShutdownReady() const { return FShutdownReady; }
    std::uint64_t DatagramsRejected() const { return FDatagramsRejected; }

private:
    enum class TCycleResult { Ack, Nak, Timeout };

    // Whether anyone wants the log's lines: the file or the echo.
    bool Logging() const { return FLogToFile || FLogEcho; }
    // A line of the log; a line built from parts is built only when Logging().
    void LogMessage(const TCycleTime& time, std::string message, TCycleOutput& out) const;
    // A fixed line: no text is made of it while no one wants it.
    void LogMessage(const TCycleTime& time, const char* message, TCycleOutput& out) const;
    void Publish(TServerEvent event, TCycleOutput& out) const;
    // held: the cycle's status, which a window holds on screen for a while;
    // otherwise it is set outright.
    void ShowStatus(const std::string& text, TStatusPicture picture, bool held, TCycleOutput& out);
    void ClearLastConnection(TCycleOutput& out);
    void PushReceived(const TCycleTime& time, std::int32_t source, const std::string& peerIP,
                      std::int32_t peerPort, TCycleOutput& out);
    void NoteDevice(const TCycleTime& time, std::int32_t source, const std::string& peerIP,
                    std::int32_t peerPort, TCycleOutput& out);
    void SendWriteRequest(const TCycleTime& time, std::int32_t peerNAD, const std::string& peerIP,
                          std::int32_t peerPort, TCycleOutput& out);
    void EndCycle(const TCycleTime& time, TCycleResult result, TCycleOutput& out);
    void Rearm();
    void RefreshStatus(TCycleOutput& out);
    void FinishShutdown(TCycleOutput& out);

    const std::string FTimeSeparator;
    const bool FPublishEvents;
    const bool FLogEcho;
    bool FLogToFile = false;

    TFrameReceiver FReceiver;
    TAcceptedFrame FFrame;
    std::uint64_t FDatagramsRejected = 0;
    // The bound port while the server is open, and its status lines
    // (waiting, answering), made once per opening instead of twice a cycle.
    std::optional<int> FBoundPort;
    std::array<std::string, 2> FPortStatus;

    std::string FServerIP;
    std::optional<std::string> FShownStatus;
    TStatusPicture FShownPicture = TStatusPicture::Disabled;
    std::int32_t FConnectionCount = 0;
    bool FPushPending = false;
    // When the request under way times out; none while no request waits.
    std::optional<std::chrono::steady_clock::time_point> FReplyDue;
    bool FShutdownRequested = false;
    bool FShutdownReady = false;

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
};
