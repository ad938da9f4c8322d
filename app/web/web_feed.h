// The answers of the web face made from the push service: whole texts, and the
// bodies written in pieces, each made only when the client has taken the one
// before, so a long list or a slow client never makes the face hold more than
// a slice of it.
#pragma once

#include "server/device_health.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TPushService;

struct TWebSource {
    TPushService& Service;
    TWallMs Started;

    std::string StatusNow() const;
    std::string MetricsNow() const;
};

// A device list's JSON in slices of a few hundred devices, between a prefix
// and a suffix.
class TDeviceListPieces {
public:
    using TSlicer = std::function<std::vector<TDeviceHealth>(std::size_t from, std::size_t count)>;
    TDeviceListPieces(std::string head, std::size_t deviceCount, TSlicer slicer, std::string tail);
    // Every device the service lists, read slice by slice.
    static TDeviceListPieces Whole(const TWebSource& source, const THealthSnapshot& summary,
                                   std::string prefix = {}, std::string suffix = {});
    // The devices of a snapshot; full when they are every device.
    static TDeviceListPieces Of(std::shared_ptr<const THealthSnapshot> health, bool full,
                                std::string prefix, std::string suffix);

    // The next piece, nothing after the last.
    std::optional<std::string> Next();

private:
    std::string FHead;
    std::size_t FDeviceCount;
    std::size_t FFrom = 0;
    TSlicer FSlicer;
    std::string FTail;
    bool FDone = false;
};

// What the face's ticker last found: it counts the wake-ups at which
// something the page shows had changed, with the status of the last one.
struct TLiveTick {
    std::uint64_t Count = 0;
    std::string Status;
};

// One live-update client's event stream: at first the status and every
// device, then on each tick the status and the devices changed since its last
// event, and a comment line when it has heard nothing for a while (a client
// that has gone is only noticed when a write to it fails).
class TLiveFeed {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr auto KeepAliveInterval = std::chrono::seconds(2);

    explicit TLiveFeed(const TWebSource& source) : FSource(source) {}
    // The next piece due for this client, empty when none is.
    std::string Next(const TLiveTick& tick, TClock::time_point now);

private:
    std::string NextEvent(const TLiveTick& tick);

    const TWebSource& FSource;
    bool FFirst = true;
    std::uint64_t FSeen = 0;
    std::uint64_t FGeneration = 0;
    std::uint64_t FChange = 0;
    std::optional<TDeviceListPieces> FPieces;
    TClock::time_point FLastSent{};
};
