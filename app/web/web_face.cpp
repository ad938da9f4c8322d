#include "web_face.h"

#include "listen_socket.h"
#include "web_assets.h"
#include "web_texts.h"

#include "server/push_service.h"

#include <httplib.h>

#include <chrono>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Live updates go out at most this often, whatever the push rate.
constexpr auto TickInterval = 250ms;
// An idle stream gets a comment line this often: a client that has gone is
// only noticed when a write to it fails, and its place is then free again.
constexpr auto KeepAliveInterval = 2s;
// Every live client holds a worker; the rest serve the page, the API and the 503s.
constexpr std::size_t Workers = TWebFace::MaxLiveClients + 4;

void Send(httplib::Response& response, const std::string& body, const char* type) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, type);
}

// The server takes patterns: a path matches itself only.
std::string ExactPath(const std::string& path) {
    std::string pattern;
    for (const char c : path) {
        if (c == '.')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

bool TWebFace::Available() {
    return true;
}

TWebFace::TWebFace(TPushService& service, TWallMs started)
    : FService(service), FStarted(started), FServer(std::make_shared<httplib::Server>()) {
    httplib::Server& server = *FServer;
    server.new_task_queue = [] { return new httplib::ThreadPool(Workers); };
    server.set_socket_options(ExclusivePortOptions);
    server.set_payload_max_length(4096);
    server.set_keep_alive_timeout(2);
    server.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    });
    // Read-only: every other method is refused, whatever the path.
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "GET" || request.method == "HEAD")
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("Only GET and HEAD are served.\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });

    for (const TWebAsset& asset : WebAssets()) {
        server.Get(ExactPath(asset.Path), [&asset](const httplib::Request&,
                                                   httplib::Response& response) {
            response.set_header("Cache-Control", "no-cache");
            response.set_content(reinterpret_cast<const char*>(asset.Data), asset.Size, asset.Type);
        });
    }
    server.Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
        Send(response, StatusNow(), "application/json");
    });
    // Written in pieces as the client takes them: a long list is never held
    // as one text.
    // Written in slices as the client takes them: a long list is never
    // copied or held as one text.
    server.Get("/api/devices", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "application/json", [this](std::size_t, httplib::DataSink& sink) {
                const bool written = WriteDeviceList([&sink](const std::string& piece) {
                    return sink.write(piece.data(), piece.size());
                });
                if (written)
                    sink.done();
                return written;
            });
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        constexpr const char* Type = "text/plain; version=0.0.4; charset=utf-8";
        const THealthSnapshot health = FService.HealthSummary();
        std::string text = MetricsText({FService.View(), &health, FStarted, WallClockMs()});
        if (!FMetricsDevices) {
            Send(response, text, Type);
            return;
        }
        // Each device adds a line: like /api/devices, a long list goes out in slices.
        text += DeviceMetricsHead();
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            Type, [this, health, text](std::size_t, httplib::DataSink& sink) {
                std::string rest = text;
                const bool written = WriteDeviceSlices(
                    health, rest,
                    [](std::string& piece, const std::vector<TDeviceHealth>& slice, bool) {
                        AppendDeviceMetrics(piece, slice);
                    },
                    [&sink](const std::string& piece) {
                        return sink.write(piece.data(), piece.size());
                    });
                if (written && (rest.empty() || sink.write(rest.data(), rest.size())))
                    sink.done();
                return written;
            });
    });
    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
        if (++FLiveClients > MaxLiveClients) {
            --FLiveClients;
            response.status = 503;
            response.set_header("Retry-After", "5");
            response.set_content("Too many live clients.\n", "text/plain");
            return;
        }
        // The ticker runs only while someone listens; the lock orders this
        // wake-up after its check.
        { std::lock_guard lock(FLock); }
        FChanged.notify_all();
        struct TClient {
            bool First = true;
            std::uint64_t Seen = 0;
            std::uint64_t Generation = 0;
            std::uint64_t Change = 0;
        };
        auto client = std::make_shared<TClient>();
        response.set_header("Cache-Control", "no-store");
        // A buffering reverse proxy passes the stream as it comes instead of
        // soaking it up for a client that reads slowly.
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, client](std::size_t, httplib::DataSink& sink) {
                const bool first = std::exchange(client->First, false);
                return WriteNextEvent(client->Seen, client->Generation, client->Change, first,
                                      [&sink](const std::string& piece) {
                                          return sink.write(piece.data(), piece.size());
                                      });
            },
            [this](bool) { --FLiveClients; });
    });
}

TWebFace::~TWebFace() {
    Stop();
}

bool TWebFace::Start(const std::string& address, int port) {
    if (port == 0) {
        FPort = FServer->bind_to_any_port(address);
        if (FPort <= 0)
            return false;
    } else if (!FServer->bind_to_port(address, port)) {
        return false;
    } else {
        FPort = port;
    }
    FListener = std::thread([this] { FServer->listen_after_bind(); });
    FTicker = std::thread([this] { RunTicks(); });
    return true;
}

void TWebFace::Stop() {
    {
        std::lock_guard lock(FLock);
        if (FStopping)
            return;
        FStopping = true;
    }
    FChanged.notify_all();
    if (FListener.joinable()) {
        FServer->stop();
        FListener.join();
    }
    if (FTicker.joinable())
        FTicker.join();
}

std::string TWebFace::StatusNow() {
    const THealthSnapshot health = FService.HealthSummary();
    return StatusJson({FService.View(), &health, FStarted, WallClockMs()});
}

// While anyone listens: every tick, wake the live clients when the status or
// a device has changed since the last wake-up.
void TWebFace::RunTicks() {
    std::uint64_t lastChange = ~std::uint64_t{0};
    std::string lastStatus;
    std::unique_lock lock(FLock);
    while (!FStopping) {
        if (FLiveClients == 0) {
            FChanged.wait(lock, [this] { return FStopping || FLiveClients > 0; });
            continue;
        }
        lock.unlock();
        const std::uint64_t change = FService.HealthChange();
        const TServerView view = FService.View();
        // Uptime alone is no change: compare what the page shows.
        const std::string shown = view.ServerIP + '\n' + view.ServerStatus + '\n' +
                                  PictureName(view.Picture) + '\n' +
                                  std::to_string(view.ConnectionCount);
        const bool changed = change != lastChange || shown != lastStatus;
        std::string status = changed ? StatusNow() : std::string();
        lock.lock();
        if (changed) {
            lastChange = change;
            lastStatus = shown;
            FStatus = std::move(status);
            ++FTick;
            FChanged.notify_all();
        }
        FChanged.wait_for(lock, TickInterval, [this] { return FStopping; });
    }
}

// The next event for one live client: at first the status and every device,
// then on each tick the status and the devices changed since its last event.
// False when the face stops or the client has gone.
bool TWebFace::WriteNextEvent(std::uint64_t& seen, std::uint64_t& generation, std::uint64_t& change,
                              bool first, const std::function<bool(const std::string&)>& write) {
    std::string status;
    {
        std::unique_lock lock(FLock);
        if (!first) {
            const bool woken = FChanged.wait_for(lock, KeepAliveInterval,
                                                 [&] { return FStopping || FTick != seen; });
            if (FStopping)
                return false;
            if (!woken)
                return write(":\n\n");
        }
        seen = FTick;
        status = FStatus;
    }
    if (first || status.empty())
        status = StatusNow();
    if (!write("event: update\ndata: {\"status\":" + status + ",\"devices\":"))
        return false;
    // An event's data is one line: the JSON has no line breaks.
    const THealthSnapshot summary = FService.HealthSummary();
    if (summary.Generation != generation) {
        // New, or the list was cleared: every device, in slices.
        generation = summary.Generation;
        change = summary.Change;
        return WriteDeviceList(write, summary) && write("}\n\n");
    }
    const THealthSnapshot changed = FService.Health(generation, change);
    change = changed.Change;
    return write(DevicesJson(changed, changed.Generation != generation) + "}\n\n");
}

bool TWebFace::WriteDeviceList(const std::function<bool(const std::string&)>& write,
                               std::optional<THealthSnapshot> summary) {
    if (!summary)
        summary = FService.HealthSummary();
    std::string json = DevicesJsonHead(*summary, true);
    return WriteDeviceSlices(*summary, json, AppendDevicesJson, write) &&
           write(json + DevicesJsonTail);
}

bool TWebFace::WriteDeviceSlices(
    const THealthSnapshot& summary, std::string& text,
    const std::function<void(std::string&, const std::vector<TDeviceHealth>&, bool first)>& append,
    const std::function<bool(const std::string&)>& write) {
    constexpr std::size_t SliceSize = 500;
    for (std::size_t from = 0; from < summary.DeviceCount; from += SliceSize) {
        const std::vector<TDeviceHealth> slice =
            FService.HealthSlice(summary.Generation, from, SliceSize);
        append(text, slice, from == 0);
        if (!write(std::exchange(text, {})))
            return false;
        if (slice.size() < SliceSize)
            break; // cleared meanwhile
    }
    return true;
}
