#include "tools/sim_controller.h"

#include "comm/udp_server.h"

namespace {

// Requests nobody takes are dropped beyond this many, so a flood stays bounded.
constexpr std::size_t MaxPendingRequests = 1024;

} // namespace

TSimController::TSimController(const TSimEndpoint& bind, const TSimEndpoint& server,
                               bool allowRemote)
    : FServerAddress(server), FAllowRemote(allowRemote) {
    FEndpoint = std::make_unique<TUDPServer>(
        bind.Port, false,
        [this](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
               int peerPort) { OnDatagram(data, size, peerIP, peerPort); });
    TSocketHandle& binding = FEndpoint->AddBinding();
    binding.IP = bind.Host;
    binding.Port = bind.Port;
    FLocalPort = FEndpoint->Binding().Port;
}

TSimController::~TSimController() {
    FEndpoint.reset();
}

void TSimController::SetAutoReply(std::uint8_t ackCode) {
    std::lock_guard lock(FLock);
    FAutoReply = ackCode;
}

TSimClock::time_point TSimController::Push(const TSimPushSettings& settings) {
    const TSimBytes frame = BuildPushFrame(settings);
    TSimClock::time_point sent;
    {
        // Noted before the send: the request may arrive before Send returns.
        std::lock_guard lock(FLock);
        if (FLastNad != settings.Nad || FExpected.empty()) {
            FExpected = BuildExpectedRequest(settings.Nad);
            FLastNad = settings.Nad;
        }
        sent = TSimClock::now();
        FLastPush = sent;
        ++FCounters.Pushes;
    }
    Send(FServerAddress.Host, FServerAddress.Port, frame);
    return sent;
}

void TSimController::OnDatagram(const std::uint8_t* data, std::size_t size,
                                const std::string& peerIP, int peerPort) {
    TSimRequest request;
    request.Arrival = TSimClock::now();
    request.Bytes.assign(data, data + size);
    request.PeerIP = peerIP;
    request.PeerPort = peerPort;

    std::optional<std::uint8_t> autoReply;
    {
        std::lock_guard lock(FLock);
        request.Exact = request.Bytes == FExpected;
        ++FCounters.Requests;
        if (request.Exact) {
            ++FCounters.ExactRequests;
        }
        if (FLastPush) {
            FLatencies.push_back(
                std::chrono::duration<double, std::micro>(request.Arrival - *FLastPush).count());
        }
        autoReply = FAutoReply;
        if (!autoReply) {
            if (FPending.size() >= MaxPendingRequests) {
                FPending.pop_front();
            }
            FPending.push_back(request);
        }
    }
    if (autoReply) {
        Reply(request, *autoReply);
    }
    FArrived.notify_all();
}

std::optional<TSimRequest> TSimController::WaitForRequest(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    if (!FArrived.wait_for(lock, timeout, [this] { return !FPending.empty(); })) {
        return std::nullopt;
    }
    TSimRequest request = std::move(FPending.front());
    FPending.pop_front();
    return request;
}

std::size_t TSimController::DiscardPending() {
    std::lock_guard lock(FLock);
    const std::size_t count = FPending.size();
    FPending.clear();
    return count;
}

bool TSimController::Reply(const TSimRequest& request, std::uint8_t ackCode) {
    std::int32_t nad = 0;
    {
        std::lock_guard lock(FLock);
        if (!FAllowRemote && !IsLoopbackAddress(request.PeerIP)) {
            ++FCounters.SendFailures;
            return false;
        }
        nad = FLastNad;
    }
    if (!Send(request.PeerIP, request.PeerPort, BuildReplyFrame(nad, ackCode))) {
        return false;
    }
    std::lock_guard lock(FLock);
    ++FCounters.RepliesSent;
    return true;
}

bool TSimController::Send(const std::string& host, int port, const TSimBytes& bytes) {
    try {
        std::lock_guard lock(FSendLock);
        FEndpoint->SendBuffer(host, port, bytes.data(), bytes.size());
        return true;
    } catch (const EUDPError&) {
        std::lock_guard lock(FLock);
        ++FCounters.SendFailures;
        return false;
    }
}

bool TSimController::WaitForRequestCount(std::uint64_t count, std::chrono::microseconds timeout) {
    std::unique_lock lock(FLock);
    return FArrived.wait_for(lock, timeout, [&] { return FCounters.Requests >= count; });
}

TSimCounters TSimController::Counters() const {
    std::lock_guard lock(FLock);
    return FCounters;
}

std::vector<double> TSimController::TakeLatencies() {
    std::lock_guard lock(FLock);
    std::vector<double> latencies;
    latencies.swap(FLatencies);
    return latencies;
}
