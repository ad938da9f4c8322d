/*
 * Keeps health figures for devices that push data: per device, in total, by minute and for the
 * last connection. PushReceived remembers the device a cycle belongs to, and CycleEnded credits
 * the reply to it, so the push must come first. FLock guards this shared state. FChange rises with
 * pushes, cycle ends and clears and is stamped on the device concerned, so that Snapshot can
 * return only newer entries; FGeneration rises when the device list is emptied.
 */
#include "server/device_health.h"

#include <algorithm>

namespace {

constexpr TWallMs MsPerMinute = 60'000;

// Rounds down for times before the epoch too, where plain division would round towards zero: -1 ms
// gives -60000 / 60000 = minute -1, not 0.
std::int64_t MinuteOf(TWallMs time) {
    return time >= 0 ? time / MsPerMinute : (time - MsPerMinute + 1) / MsPerMinute;
}

} // namespace

const char* CycleReplyText(TCycleReply reply) {
    switch (reply) {
    case TCycleReply::Ack:
        return "ACK";
    case TCycleReply::Nak:
        return "NAK";
    case TCycleReply::Timeout:
        return "timeout";
    case TCycleReply::None:
        break;
    }
    return "";
}

TWallMs WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TDeviceHealthBook::PushReceived(std::size_t index, std::int32_t nad, std::uint32_t ip,
                                     std::int32_t port, TWallMs now) {
    std::lock_guard lock(FLock);
    ++FChange;
    // Only a push that grows the list records the identity and FirstSeen; later pushes at this
    // index update the activity fields alone.
    if (index >= FDevices.size()) {
        FDevices.resize(index + 1);
        TDeviceHealth& added = FDevices[index];
        added.Nad = nad;
        added.IP = ip;
        added.Port = port;
        added.FirstSeen = now;
    }
    TDeviceHealth& device = FDevices[index];
    device.LastSeen = now;
    ++device.Pushes;
    device.LastReply = TCycleReply::None;
    device.Changed = FChange;
    // CycleEnded is given no index and finds its device through this.
    FCycleDevice = index;
    ++FTotals.Pushes;
    FLastConnection = TLastConnectionHealth{true, now, nad, ip, port, TCycleReply::None};
}

void TDeviceHealthBook::RequestSent(std::chrono::nanoseconds sincePush) {
    const double seconds = std::chrono::duration<double>(sincePush).count();
    // Picks the first bound not below the delay, so a delay equal to a bound counts under it. One
    // beyond the last bound gives an index equal to the number of bounds, which needs a slot of
    // its own in RequestDelayCounts.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(RequestDelayBuckets.begin(), RequestDelayBuckets.end(), seconds) -
        RequestDelayBuckets.begin());
    std::lock_guard lock(FLock);
    ++FTotals.RequestsSent;
    ++FTotals.RequestDelayCounts[bucket];
    FTotals.RequestDelaySum += seconds;
}

void TDeviceHealthBook::CycleEnded(TCycleReply reply, TWallMs now) {
    std::lock_guard lock(FLock);
    ++FChange;
    switch (reply) {
    case TCycleReply::Ack:
        ++FTotals.Acks;
        break;
    case TCycleReply::Nak:
        ++FTotals.Naks;
        break;
    case TCycleReply::Timeout:
        ++FTotals.Timeouts;
        break;
    case TCycleReply::None:
        return;
    }
    CountMinute(reply, now);
    if (FLastConnection.Shown)
        FLastConnection.Reply = reply;
    if (FCycleDevice >= FDevices.size())
        return; // cleared during the cycle
    TDeviceHealth& device = FDevices[FCycleDevice];
    device.LastReply = reply;
    device.Changed = FChange;
    if (reply == TCycleReply::Ack)
        ++device.Acks;
    else if (reply == TCycleReply::Nak)
        ++device.Naks;
    else
        ++device.Timeouts;
    // Forgotten once credited, so a further cycle end without a push is not counted for this
    // device again.
    FCycleDevice = NoDevice;
}

// Runs with FLock already held by CycleEnded and must not take it again. The minutes form a ring
// of HourMinutes slots; adding HourMinutes before the second remainder keeps the index from going
// negative.
void TDeviceHealthBook::CountMinute(TCycleReply reply, TWallMs now) {
    const std::int64_t minute = MinuteOf(now);
    TMinuteResults& slot =
        FMinutes[static_cast<std::size_t>(minute % std::int64_t{HourMinutes} + HourMinutes) %
                 HourMinutes];
    // A slot still holding another minute is left from an earlier round and starts afresh.
    if (slot.Minute != minute)
        slot = TMinuteResults{minute};
    if (reply == TCycleReply::Ack)
        ++slot.Acks;
    else if (reply == TCycleReply::Nak)
        ++slot.Naks;
    else
        ++slot.Timeouts;
}

// Totals and minute results survive; only the devices and the last connection go. The new
// generation makes the next Snapshot send the full list.
void TDeviceHealthBook::Clear() {
    std::lock_guard lock(FLock);
    ++FChange;
    ++FGeneration;
    // Released, not kept: a list of many devices should not hold its memory after a reset.
    std::vector<TDeviceHealth>().swap(FDevices);
    FCycleDevice = NoDevice;
    FLastConnection = {};
}

void TDeviceHealthBook::ClearLastConnection() {
    std::lock_guard lock(FLock);
    ++FChange;
    FLastConnection = {};
}

std::uint64_t TDeviceHealthBook::Change() const {
    std::lock_guard lock(FLock);
    return FChange;
}

THealthSnapshot TDeviceHealthBook::Snapshot(std::uint64_t generation, std::uint64_t change,
                                            TWallMs now) const {
    return Take(generation, change, now, true);
}

// The two zeros are never compared, because devices are not asked for.
THealthSnapshot TDeviceHealthBook::Summary(TWallMs now) const {
    return Take(0, 0, now, false);
}

std::vector<TDeviceHealth> TDeviceHealthBook::DeviceSlice(std::uint64_t generation,
                                                          std::size_t from,
                                                          std::size_t count) const {
    std::lock_guard lock(FLock);
    // A slice from an older list would mix two sets of devices, so another generation gets
    // nothing. A count reaching past the end is cut to what remains.
    if (generation != FGeneration || from >= FDevices.size())
        return {};
    const auto begin = FDevices.begin() + static_cast<std::ptrdiff_t>(from);
    return {begin, begin + static_cast<std::ptrdiff_t>(std::min(count, FDevices.size() - from))};
}

THealthSnapshot TDeviceHealthBook::Take(std::uint64_t generation, std::uint64_t change, TWallMs now,
                                        bool withDevices) const {
    THealthSnapshot snapshot;
    const std::int64_t nowMinute = MinuteOf(now);
    std::lock_guard lock(FLock);
    snapshot.Generation = FGeneration;
    snapshot.Change = FChange;
    snapshot.DeviceCount = FDevices.size();
    snapshot.Totals = FTotals;
    snapshot.LastConnection = FLastConnection;
    if (!withDevices) {
        // none
    } else if (generation != FGeneration) {
        // The reader's copy belongs to another list, so it gets every device.
        snapshot.Devices = FDevices;
    } else if (change != FChange) {
        // Same list, so only devices stamped after the reader's change number are copied. If the
        // numbers are equal, none are.
        for (const TDeviceHealth& device : FDevices)
            if (device.Changed > change)
                snapshot.Devices.push_back(device);
    }
    // Old slots stay in the ring until their place is reused, so the window is checked here; it
    // ends with the current minute.
    for (const TMinuteResults& slot : FMinutes)
        if (slot.Minute > nowMinute - std::int64_t{HourMinutes} && slot.Minute <= nowMinute &&
            (slot.Acks || slot.Naks || slot.Timeouts))
            snapshot.LastHour.push_back(slot);
    // Ring order follows the remainder, not time, so the slots are put in order of minute.
    std::sort(snapshot.LastHour.begin(), snapshot.LastHour.end(),
              [](const TMinuteResults& a, const TMinuteResults& b) { return a.Minute < b.Minute; });
    return snapshot;
}
