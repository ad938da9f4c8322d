// The web face: a read-only HTTP server over the push service, with the live
// page, its JSON API, Server-Sent Events and the Prometheus metrics. It only
// reads what the service shows and never opens anything a request names: its
// page and pictures are compiled in.
#pragma once

#include "server/device_health.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TPushService;
namespace httplib {
class Server;
}

class TWebFace {
public:
    // At most this many live-update clients at once; more get 503.
    static constexpr int MaxLiveClients = 16;

    // False in a build without the HTTP library.
    static bool Available();

    TWebFace(TPushService& service, TWallMs started);
    ~TWebFace();
    TWebFace(const TWebFace&) = delete;
    TWebFace& operator=(const TWebFace&) = delete;

    // Binds address:port (port 0: one the system picks) and starts serving.
    // False when the port cannot be opened.
    bool Start(const std::string& address, int port);
    // --metrics-devices: /metrics lists each device's last push too. Set before Start.
    void SetMetricsDevices(bool on) { FMetricsDevices = on; }
    int Port() const { return FPort; }
    // Ends every live client and the server; nothing runs after it returns.
    void Stop();

private:
    void RunTicks();
    std::string StatusNow();
    // Every device, in slices: the list's JSON as /api/devices gives it.
    bool WriteDeviceList(const std::function<bool(const std::string&)>& write,
                         std::optional<THealthSnapshot> summary = std::nullopt);
    // The devices summary counts, read and written a slice at a time: append
    // adds a slice to text (first: the list's first slice), then text is
    // written and emptied. False when a write fails.
    bool WriteDeviceSlices(const THealthSnapshot& summary, std::string& text,
                           const std::function<void(std::string&, const std::vector<TDeviceHealth>&,
                                                    bool first)>& append,
                           const std::function<bool(const std::string&)>& write);
    bool WriteNextEvent(std::uint64_t& seen, std::uint64_t& generation, std::uint64_t& change,
                        bool first, const std::function<bool(const std::string&)>& write);

    TPushService& FService;
    const TWallMs FStarted;
    // Shared, not unique: the build without the library never completes its type.
    std::shared_ptr<httplib::Server> FServer;
    std::thread FListener;
    std::thread FTicker;
    int FPort = 0;
    bool FMetricsDevices = false;
    std::atomic<int> FLiveClients = 0;

    // The ticker wakes the live clients at most every 250 ms, when something
    // they show has changed; FTick counts those wake-ups.
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStopping = false;
    std::uint64_t FTick = 0;
    std::string FStatus;
};
