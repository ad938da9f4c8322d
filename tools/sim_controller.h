// One simulated controller: its own UDP endpoint, pushes to the server,
// watches for the write-data request and answers it, either from the main
// thread (WaitForRequest + Reply) or at once on the listener thread (auto reply).
#pragma once

#include "tools/sim_frames.h"
#include "tools/sim_options.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TUDPServer;

using TSimClock = std::chrono::steady_clock;

struct TSimRequest {
    TSimBytes Bytes;
    std::string PeerIP;
    int PeerPort = 0;
    TSimClock::time_point Arrival;
    // The push it answers: the latest one with the request's destination NAD,
    // else simply the latest push.
    std::int32_t Nad = 0;
    TSimClock::time_point Pushed;
    // Byte for byte the request for that push's NAD.
    bool Exact = false;
};

struct TSimCounters {
    std::uint64_t Pushes = 0;
    std::uint64_t Requests = 0;
    std::uint64_t ExactRequests = 0;
    std::uint64_t RepliesSent = 0;
    // Sends the endpoint refused, and replies held back from non-loopback senders.
    std::uint64_t SendFailures = 0;
};

class TSimController {
public:
    // Binds at once; throws EUDPError when the bind fails.
    TSimController(const TSimEndpoint& bind, const TSimEndpoint& server, bool allowRemote);
    ~TSimController();
    TSimController(const TSimController&) = delete;
    TSimController& operator=(const TSimController&) = delete;

    int LocalPort() const { return FLocalPort; }

    // Every later request is answered on the listener thread, at once, with
    // this ack code, and is not queued for WaitForRequest.
    void SetAutoReply(std::uint8_t ackCode);

    // Sends one push and returns the moment it left.
    TSimClock::time_point Push(const TSimPushSettings& settings);

    // The next request not yet taken, or nothing after the time-out.
    std::optional<TSimRequest> WaitForRequest(std::chrono::milliseconds timeout);
    // Drops requests not yet taken, such as a late answer to an earlier push.
    std::size_t DiscardPending();
    // Answers a request at its sender's address; false when it could not be sent.
    bool Reply(const TSimRequest& request, std::uint8_t ackCode);

    // True once at least count requests have arrived in all.
    bool WaitForRequestCount(std::uint64_t count, std::chrono::microseconds timeout);

    TSimCounters Counters() const;
    // Push -> request latencies in microseconds since the last call, one per
    // request that followed a push, each measured from the push it answers.
    std::vector<double> TakeLatencies();

private:
    void OnDatagram(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                    int peerPort);
    bool Send(const std::string& host, int port, const TSimBytes& bytes);

    const TSimEndpoint FServerAddress;
    const bool FAllowRemote;
    int FLocalPort = 0;

    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::optional<std::uint8_t> FAutoReply;
    // The latest pushes, newest last; enough to tell which one a request answers.
    std::deque<std::pair<std::int32_t, TSimClock::time_point>> FRecentPushes;
    std::deque<TSimRequest> FPending;
    std::vector<double> FLatencies;
    TSimCounters FCounters;

    std::mutex FSendLock;
    // Last member: destroyed first, so its listener thread has ended before
    // the fields it writes go away.
    std::unique_ptr<TUDPServer> FEndpoint;
};
