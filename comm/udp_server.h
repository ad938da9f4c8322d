// The UDP endpoint: bindings, one socket per binding, and the endpoint's own
// thread, which receives every datagram, runs work posted to it and fires its
// timers. Sends may come from any thread and leave from the first bound socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class EUDPError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One binding: a local address and port. An empty IP means every local address.
struct TSocketHandle {
    std::string IP;
    int Port = 0;
};

class TUDPServer {
public:
    // Called on the endpoint's thread once per datagram, in arrival order,
    // never two at a time. Anything it throws is absorbed.
    using TReadEvent = std::function<void(const std::uint8_t* data, std::size_t size,
                                          const std::string& peerIP, int peerPort)>;

    static constexpr std::size_t MaxDatagramSize = 8192;

    // Starts the endpoint's thread; nothing is bound yet.
    TUDPServer(int defaultPort, bool broadcast, TReadEvent onRead);
    ~TUDPServer();
    TUDPServer(const TUDPServer&) = delete;
    TUDPServer& operator=(const TUDPServer&) = delete;

    int DefaultPort() const;

    // Bindings may only be changed while the endpoint is closed, by the thread
    // that opens and closes it.
    void ClearBindings();
    // A new binding on every local address at the default port. The reference
    // stays valid until the next AddBinding or ClearBindings.
    TSocketHandle& AddBinding();
    const std::vector<TSocketHandle>& Bindings() const;

    // Opens a closed endpoint (no bindings: one on every local address at the
    // default port) and returns the first binding with the port read back from
    // its socket. Throws EUDPError when a bind fails; the endpoint stays closed.
    TSocketHandle Binding();
    // The first binding of an open endpoint, without opening; nothing when closed.
    std::optional<TSocketHandle> CurrentBinding() const;

    bool Active() const;
    // false: closes the sockets; no datagram is delivered after it returns.
    // true: the same as reading Binding().
    void SetActive(bool active);

    // Sends one datagram from the first bound socket, opening the endpoint
    // first when it is closed. Throws EUDPError when it cannot be sent whole.
    void SendBuffer(const std::string& host, int port, const std::uint8_t* data, std::size_t count);

    // Runs work on the endpoint's thread, after the work posted before it.
    void Post(std::function<void()> work);
    // Runs work on the endpoint's thread and waits for it, passing on what it
    // throws; at once when called there, or once the thread has stopped.
    void Execute(const std::function<void()>& work);
    bool InEndpointThread() const;
    // Closes the endpoint and ends its thread: nothing of it runs after Stop
    // returns, and it cannot be opened again. Not from the endpoint's thread.
    void Stop();

    // The steady time the endpoint's timers run on; read it instead of the
    // system's clock wherever a time is compared with theirs.
    std::chrono::steady_clock::time_point SteadyNow() const;

    // ---- Seams for tests and fuzzers, which drive the endpoint in-process,
    // step by step. Unused, the endpoint behaves as without them.

    // Hands a datagram to the read event as if it had arrived from peerIP:
    // peerPort, on the endpoint's thread after the work posted before it, and
    // waits until it has been handled. Like a real one it is dropped while the
    // endpoint is closed or stopped.
    void DeliverDatagram(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                         int peerPort);
    // From now on SendBuffer hands each datagram to hook instead of the
    // socket, after the same checks, under the socket lock.
    using TSendHook = std::function<void(const std::string& host, int port,
                                         const std::uint8_t* data, std::size_t count)>;
    void SetSendHook(TSendHook hook);
    // Stops steady time at its present value: from now on it moves only by
    // AdvanceTime. Call it before any timer of this endpoint is started.
    void UseManualTime();
    // Moves manual time on by step, running on the endpoint's thread, in
    // order, each timer that falls due on the way, with SteadyNow() showing
    // its due time; returns once they have run. Work they post runs after.
    void AdvanceTime(std::chrono::steady_clock::duration step);

private:
    friend class TEndpointTimer;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// A one-shot timer whose handler runs on the endpoint's thread. Start and
// Cancel belong to that thread; once cancelled or restarted, an earlier
// expiry's handler never runs.
class TEndpointTimer {
public:
    explicit TEndpointTimer(TUDPServer& endpoint);
    ~TEndpointTimer();
    TEndpointTimer(const TEndpointTimer&) = delete;
    TEndpointTimer& operator=(const TEndpointTimer&) = delete;

    void Start(std::chrono::steady_clock::duration delay, std::function<void()> handler);
    void Cancel();
    bool Pending() const;

private:
    struct TImpl;
    std::shared_ptr<TImpl> FImpl;
};
