// The counts behind the web face and the metrics: each device's pushes and
// cycle results, the service's totals and the last hour's cycles per minute.
// The service updates it where the cycle runs, so the counts stay exact even
// for a face that falls behind; any thread may read it through Snapshot.
// Memory grows with the devices listed, never with the pushes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

// How a cycle ended; None while it waits or before the first cycle.
enum class TCycleReply : std::uint8_t { None, Ack, Nak, Timeout };

const char* CycleReplyText(TCycleReply reply); // "", "ACK", "NAK", "timeout"

// Milliseconds since 1970-01-01 UTC.
using TWallMs = std::int64_t;
TWallMs WallClockMs();

struct TDeviceHealth {
    std::int32_t Nad = 0;
    std::uint32_t IP = 0; // host order, as IPToLongWord gives it
    std::int32_t Port = 0;
    TWallMs FirstSeen = 0;
    TWallMs LastSeen = 0;
    std::uint64_t Pushes = 0;
    std::uint64_t Acks = 0;
    std::uint64_t Naks = 0;
    std::uint64_t Timeouts = 0;
    TCycleReply LastReply = TCycleReply::None;
    // The book's change number when this record last changed.
    std::uint64_t Changed = 0;
};

// The push-to-request time's histogram buckets, upper bounds in seconds.
inline constexpr std::array<double, 10> RequestDelayBuckets = {
    0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.1, 1.0};

// Counts since the service started; Reset does not clear them.
struct THealthTotals {
    std::uint64_t Pushes = 0;
    std::uint64_t Acks = 0;
    std::uint64_t Naks = 0;
    std::uint64_t Timeouts = 0;
    std::uint64_t RequestsSent = 0;
    std::uint64_t DatagramsRejected = 0;
    // Cumulative per bucket is left to the reader: each holds its own share.
    std::array<std::uint64_t, RequestDelayBuckets.size() + 1> RequestDelayCounts{};
    double RequestDelaySum = 0;
};

// The cycles that ended in one minute of the wall clock.
struct TMinuteResults {
    std::int64_t Minute = 0; // minutes since 1970-01-01 UTC
    std::uint32_t Acks = 0;
    std::uint32_t Naks = 0;
    std::uint32_t Timeouts = 0;
};

struct TLastConnectionHealth {
    bool Shown = false;
    TWallMs Time = 0;
    std::int32_t Nad = 0;
    std::uint32_t IP = 0;
    std::int32_t Port = 0;
    TCycleReply Reply = TCycleReply::None;
};

struct THealthSnapshot {
    // Changes with every Clear: a reader then starts over from a full list.
    std::uint64_t Generation = 0;
    // The last change number; pass it back to get only what changed after it.
    std::uint64_t Change = 0;
    std::size_t DeviceCount = 0;
    // Every device, or only those changed after the number asked for, in
    // the order they were first seen.
    std::vector<TDeviceHealth> Devices;
    THealthTotals Totals;
    TLastConnectionHealth LastConnection;
    // The minutes of the last hour that had cycles, oldest first.
    std::vector<TMinuteResults> LastHour;
};

class TDeviceHealthBook {
public:
    // A push from the device listed at index (a new index adds it).
    void PushReceived(std::size_t index, std::int32_t nad, std::uint32_t ip, std::int32_t port,
                      TWallMs now);
    // The request to the device that pushed went out this long after its push.
    void RequestSent(std::chrono::nanoseconds sincePush);
    // The cycle of the last push ended; its device may have been cleared since.
    void CycleEnded(TCycleReply reply, TWallMs now);
    // "&Reset": the devices and the last connection go, the totals stay.
    void Clear();
    void ClearLastConnection();

    // Devices changed after change within generation; everything when the
    // generation is another one.
    // The last hour is the hour before now.
    THealthSnapshot Snapshot(std::uint64_t generation = 0, std::uint64_t change = 0,
                             TWallMs now = WallClockMs()) const;
    // The same without any device: the totals, the last connection and hour.
    THealthSnapshot Summary(TWallMs now = WallClockMs()) const;
    // Devices [from, from + count) of the list as it is now, so a reader can
    // take a long list in slices instead of one copy; fewer at the list's
    // end, none when generation is no longer the current one.
    std::vector<TDeviceHealth> DeviceSlice(std::uint64_t generation, std::size_t from,
                                           std::size_t count) const;
    // The change number alone: a reader polls this to see whether anything is new.
    std::uint64_t Change() const;

private:
    static constexpr std::size_t NoDevice = SIZE_MAX;
    static constexpr std::size_t HourMinutes = 60;

    void CountMinute(TCycleReply reply, TWallMs now);
    THealthSnapshot Take(std::uint64_t generation, std::uint64_t change, TWallMs now,
                         bool withDevices) const;

    mutable std::mutex FLock;
    std::uint64_t FGeneration = 1;
    std::uint64_t FChange = 0;
    std::vector<TDeviceHealth> FDevices;
    std::size_t FCycleDevice = NoDevice;
    THealthTotals FTotals;
    TLastConnectionHealth FLastConnection;
    // A ring indexed by minute; an entry older than an hour is stale.
    std::array<TMinuteResults, HourMinutes> FMinutes{};
};
