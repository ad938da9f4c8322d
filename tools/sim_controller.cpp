/*
 * Matches each datagram from the server with the push it most likely answers, and measures the
 * time between them. Two threads meet here: the caller pushes, waits and replies, while the
 * endpoint's listener thread runs OnDatagram, which either queues the request or replies to it
 * directly. Pushes, pending requests, latencies and counters are shared under FLock, and FSendLock
 * keeps sends from the two threads apart. Functions that call Send must not hold FLock, because
 * Send takes it to count a failure.
 */
#include "tools/sim_controller.h"

#include "comm/udp_server.h"

#include <iterator>

namespace {

// Requests nobody takes are dropped beyond this many, so a flood stays bounded.
constexpr std::size_t MaxPendingRequests = 1024;
constexpr std::size_t RecentPushesKept = 16;
constexpr std::size_t DestinationOffset = 8;

// The destination NAD of a frame, if the datagram is long enough to hold one.
std::optional<std::int32_t> DestinationNad(const TSimBytes& bytes) {
    if (bytes.size() < DestinationOffset + 4) {
        return std::nullopt;
    }
    // The lowest byte comes first in the frame, so the loop starts at the highest one: bytes E8 03
    // 00 00 give 0x000003E8, which is 1000.
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[DestinationOffset + i];
    }
    return static_cast<std::int32_t>(value);
}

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
    // Read back rather than copied from bind, because port 0 asks the system to choose a free port
    // and the real number is known only after binding.
    FLocalPort = FEndpoint->Binding().Port;
}

TSimController::~TSimController() {
    // Stop the listener while the endpoint still exists: a reply sent from the
    // read handler goes through FEndpoint, which reset() nulls before it
    // destroys the endpoint and joins the thread.
    FEndpoint->SetActive(false);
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
        sent = TSimClock::now();
        // The oldest push goes first, so a request that answers a push more than 16 pushes back is
        // matched to a newer one.
        if (FRecentPushes.size() >= RecentPushesKept) {
            FRecentPushes.pop_front();
        }
        FRecentPushes.emplace_back(settings.Nad, sent);
        ++FCounters.Pushes;
    }
    // Called after FLock is released, since a failing Send locks it again. A failure shows only in
    // SendFailures; the push stays counted and its time is still returned.
    Send(FServerAddress.Host, FServerAddress.Port, frame);
    return sent;
}

void TSimController::OnDatagram(const std::uint8_t* data, std::size_t size,
                                const std::string& peerIP, int peerPort) {
    TSimRequest request;
    // Stamped before taking the lock, so waiting for another thread does not lengthen the latency.
    request.Arrival = TSimClock::now();
    request.Bytes.assign(data, data + size);
    request.PeerIP = peerIP;
    request.PeerPort = peerPort;

    std::optional<std::uint8_t> autoReply;
    {
        std::lock_guard lock(FLock);
        ++FCounters.Requests;
        if (!FRecentPushes.empty()) {
            const auto nad = DestinationNad(request.Bytes);
            // Falls back to the newest push when no NAD matches. The search runs from newest to
            // oldest: after pushes for 1000, 1001 and 1000 again, a request for 1000 is matched to
            // the third push and one for 1001 to the second.
            auto answered = std::prev(FRecentPushes.end());
            for (auto push = FRecentPushes.rbegin(); push != FRecentPushes.rend(); ++push) {
                if (nad && push->first == *nad) {
                    answered = std::prev(push.base());
                    break;
                }
            }
            request.Nad = answered->first;
            request.Pushed = answered->second;
            request.Exact = request.Bytes == BuildExpectedRequest(request.Nad);
            FLatencies.push_back(
                std::chrono::duration<double, std::micro>(request.Arrival - request.Pushed)
                    .count());
        }
        if (request.Exact) {
            ++FCounters.ExactRequests;
        }
        // Copied under the lock so that Reply, which locks FLock itself, can run after it is
        // released.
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
    // Wakes both kinds of waiter, as they share this condition but test different things. It is
    // also needed with auto reply on, when nothing is queued but WaitForRequestCount may be
    // waiting.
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
    // The peer address comes from the datagram, so the check made on the configured server does
    // not cover it.
    if (!FAllowRemote && !IsLoopbackAddress(request.PeerIP)) {
        std::lock_guard lock(FLock);
        ++FCounters.SendFailures;
        return false;
    }
    if (!Send(request.PeerIP, request.PeerPort, BuildReplyFrame(request.Nad, ackCode))) {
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
        // The send lock is already released here, because leaving the try block destroyed its
        // guard; the two locks are never held together.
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
