// THeartbeat: calls its beat on the endpoint's thread now and every interval
// after: a sign of life that stops when that thread hangs.
#pragma once

#include "comm/udp_server.h"

#include <chrono>
#include <functional>

class THeartbeat {
public:
    explicit THeartbeat(TUDPServer& endpoint) : FTimer(endpoint) {}

    // Endpoint's thread.
    void Start(std::chrono::steady_clock::duration interval, std::function<void()> beat);

private:
    void Beat();

    TEndpointTimer FTimer;
    std::chrono::steady_clock::duration FInterval{};
    std::function<void()> FBeat;
};
