// The web face: a read-only HTTP server over the push service, with the live
// page, its JSON API, Server-Sent Events and the Prometheus metrics. It only
// reads what the service shows and never opens anything a request names: its
// page and pictures are compiled in. It runs on one thread of its own, never
// the UDP endpoint's, so no client can delay a push cycle.
#pragma once

#include "tls_context.h"

#include "server/device_health.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TPushService;

// What a check before routing sees of a request.
struct TWebRequestHead {
    std::string Method;
    std::string Target;
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string PeerAddress;
};
// An answer a check gives instead of the page, e.g. 401 with its headers.
struct TWebRefusal {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Body;
};
// Called on the face's thread for every request whose Host is served, before
// routing. It calls done exactly once, from any thread, and may do so later
// (slow work belongs on a thread of its own, never the face's); no refusal
// lets the request through. done must not be called after TWebFace::Stop.
using TWebRefusalCallback = std::function<void(std::optional<TWebRefusal>)>;
using TWebAuthorise = std::function<void(const TWebRequestHead&, TWebRefusalCallback done)>;

struct TWebFaceSettings {
    // Host names served besides the loopback ones on a loopback bind.
    std::vector<std::string> AllowHosts{};
    // Empty: every request is let through.
    TWebAuthorise Authorise{};
    // Null: plain HTTP. Else only TLS is spoken on the port.
    TTlsContext Tls{};
    // --metrics-devices: /metrics lists each device's last push too.
    bool MetricsDevices = false;
};

class TWebFace {
public:
    TWebFace(TPushService& service, TWallMs started, TWebFaceSettings settings = {});
    ~TWebFace();
    TWebFace(const TWebFace&) = delete;
    TWebFace& operator=(const TWebFace&) = delete;

    // Binds address:port (port 0: one the system picks) and starts serving.
    // False when the port cannot be opened.
    bool Start(const std::string& address, int port);
    int Port() const;
    // Ends every client and the server; nothing runs after it returns.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};
