#include "web_feed.h"

#include "web_texts.h"

#include "server/push_service.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t SliceSize = 500;

} // namespace

std::string TWebSource::StatusNow() const {
    const THealthSnapshot health = Service.HealthSummary();
    return StatusJson({Service.View(), &health, Started, WallClockMs()});
}

std::string TWebSource::MetricsNow() const {
    const THealthSnapshot health = Service.HealthSummary();
    return MetricsText({Service.View(), &health, Started, WallClockMs()});
}

TDeviceListPieces::TDeviceListPieces(std::string head, std::size_t deviceCount, TSlicer slicer,
                                     std::string tail)
    : FHead(std::move(head)), FDeviceCount(deviceCount), FSlicer(std::move(slicer)),
      FTail(std::move(tail)) {}

TDeviceListPieces TDeviceListPieces::Whole(const TWebSource& source, const THealthSnapshot& summary,
                                           std::string prefix, std::string suffix) {
    TPushService& service = source.Service;
    const std::uint64_t generation = summary.Generation;
    return TDeviceListPieces(
        std::move(prefix) + DevicesJsonHead(summary, true), summary.DeviceCount,
        [&service, generation](std::size_t from, std::size_t count) {
            return service.HealthSlice(generation, from, count);
        },
        DevicesJsonTail + std::move(suffix));
}

TDeviceListPieces TDeviceListPieces::Of(std::shared_ptr<const THealthSnapshot> health, bool full,
                                        std::string prefix, std::string suffix) {
    std::string head = std::move(prefix) + DevicesJsonHead(*health, full);
    const std::size_t deviceCount = health->Devices.size();
    return TDeviceListPieces(
        std::move(head), deviceCount,
        [health = std::move(health)](std::size_t from, std::size_t count) {
            const auto at = [&health](std::size_t index) {
                return health->Devices.begin() + static_cast<std::ptrdiff_t>(index);
            };
            return std::vector<TDeviceHealth>(at(from),
                                              at(std::min(from + count, health->Devices.size())));
        },
        DevicesJsonTail + std::move(suffix));
}

std::optional<std::string> TDeviceListPieces::Next() {
    if (FDone)
        return std::nullopt;
    std::string json = std::exchange(FHead, {});
    if (FFrom < FDeviceCount) {
        const std::vector<TDeviceHealth> slice = FSlicer(FFrom, SliceSize);
        AppendDevicesJson(json, slice, FFrom == 0);
        FFrom += SliceSize;
        // A short slice: the list was cleared meanwhile.
        if (slice.size() == SliceSize && FFrom < FDeviceCount)
            return json;
    }
    FDone = true;
    return json + FTail;
}

std::string TLiveFeed::Next(const TLiveTick& tick, TClock::time_point now) {
    std::string piece;
    if (FPieces) {
        if (std::optional<std::string> next = FPieces->Next())
            piece = std::move(*next);
        else
            FPieces.reset();
    }
    if (piece.empty() && !FPieces && (FFirst || tick.Count != FSeen))
        piece = NextEvent(tick);
    if (piece.empty() && now - FLastSent >= KeepAliveInterval)
        piece = ":\n\n";
    if (!piece.empty())
        FLastSent = now;
    return piece;
}

// An event's data is one line: the JSON has no line breaks.
std::string TLiveFeed::NextEvent(const TLiveTick& tick) {
    const bool first = std::exchange(FFirst, false);
    FSeen = tick.Count;
    const std::string status = first || tick.Status.empty() ? FSource.StatusNow() : tick.Status;
    std::string prefix = "event: update\ndata: {\"status\":" + status + ",\"devices\":";
    const THealthSnapshot summary = FSource.Service.HealthSummary();
    if (summary.Generation != FGeneration) {
        // New, or the list was cleared: every device, in slices.
        FGeneration = summary.Generation;
        FChange = summary.Change;
        FPieces = TDeviceListPieces::Whole(FSource, summary, std::move(prefix), "}\n\n");
    } else {
        auto changed =
            std::make_shared<const THealthSnapshot>(FSource.Service.Health(FGeneration, FChange));
        FChange = changed->Change;
        const bool full = changed->Generation != FGeneration;
        FPieces = TDeviceListPieces::Of(std::move(changed), full, std::move(prefix), "}\n\n");
    }
    return *FPieces->Next();
}
