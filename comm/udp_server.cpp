// The UDP endpoint on Boost.Asio: one io_context whose single thread is the
// endpoint's thread. Opening, closing and receiving happen on that thread;
// sends may come from any thread under the socket lock.
#include "comm/udp_server.h"

#include "net/uEthernetUtils.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

using boost::asio::ip::udp;

// Room for a burst of thousands of pushes while the endpoint's thread is busy
// in a handler: the kernel charges each queued datagram about a kilobyte of
// bookkeeping, however small it is, and ten thousand full-size frames need
// about 16 MiB.
constexpr int WantedReceiveBuffer = 16 * 1024 * 1024;

udp::endpoint MakeEndpoint(const std::string& ip, int port) {
    // A port outside 0..65535 is not rejected: its low 16 bits are used.
    const auto portBits = static_cast<unsigned short>(port);
    if (ip.empty())
        return udp::endpoint(boost::asio::ip::address_v4::any(), portBits);
    // Dotted decimal only: some systems' parsers also take forms like "1.2.3".
    boost::system::error_code error;
    boost::asio::ip::address_v4 address;
    if (IsValidIPAddress(ip))
        address = boost::asio::ip::make_address_v4(ip, error);
    else
        error = boost::asio::error::invalid_argument;
    if (error)
        throw EUDPError("not an IPv4 address: \"" + ip + "\"");
    return udp::endpoint(address, portBits);
}

void SetIntOption(udp::socket& socket, int level, int name, int value) {
    ::setsockopt(socket.native_handle(), level, name, reinterpret_cast<const char*>(&value),
                 sizeof value);
}

// A port that another socket holds must fail the bind: no address reuse, and
// on Windows the exclusive flag, since there another program may otherwise
// bind over ours.
void ClaimPortExclusively([[maybe_unused]] udp::socket& socket) {
#ifdef _WIN32
    SetIntOption(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
#endif
}

void EnlargeReceiveBuffer(udp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::receive_buffer_size(WantedReceiveBuffer), ignored);
#ifndef _WIN32
    // Linux reports twice the size it granted (it counts its bookkeeping), so
    // less than twice the wish means the system limit capped it. Only root
    // may go past that limit; for anyone else the capped size has to do.
    boost::asio::socket_base::receive_buffer_size granted;
    socket.get_option(granted, ignored);
    if (granted.value() < 2 * WantedReceiveBuffer)
        SetIntOption(socket, SOL_SOCKET, SO_RCVBUFFORCE, WantedReceiveBuffer);
#endif
}

std::string ErrorText(const char* what, const boost::system::error_code& error) {
    return std::string(what) + ": " + error.message();
}

} // namespace

// One bound socket with the buffer its receive fills. One byte more than the
// largest datagram, so a longer one shows as too long instead of cut short.
struct TReceiver {
    explicit TReceiver(boost::asio::io_context& context) : Socket(context) {}
    udp::socket Socket;
    udp::endpoint Sender;
    std::array<std::uint8_t, TUDPServer::MaxDatagramSize + 1> Buffer{};
};

struct TUDPServer::TImpl {
    TImpl(int defaultPort, bool broadcast, TReadEvent onRead)
        : FDefaultPort(defaultPort), FBroadcast(broadcast), FOnRead(std::move(onRead)) {}

    void Open();
    void Close();
    void StartReceive(TReceiver& receiver);
    void Deliver(TReceiver& receiver, std::size_t size);
    void HandToReader(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                      int peerPort);
    // Runs work on the endpoint's thread and waits for it, passing on what it throws.
    void RunOnEndpoint(const std::function<void()>& work);
    bool InThread() const { return std::this_thread::get_id() == FThreadId; }

    const int FDefaultPort;
    const bool FBroadcast;
    const TReadEvent FOnRead;
    std::vector<TSocketHandle> FBindings;

    boost::asio::io_context FContext{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FWork{
        FContext.get_executor()};
    std::thread FThread;
    std::thread::id FThreadId;
    bool FStopped = false;

    // Guards the sockets and FBound against senders and readers on other
    // threads; the endpoint's thread is the only one that changes them.
    mutable std::mutex FSocketLock;
    std::vector<std::unique_ptr<TReceiver>> FSockets;
    // The bindings as bound, ports read back; empty while closed.
    std::vector<TSocketHandle> FBound;
    // Moves on at every close, so a receive that completes afterwards is
    // recognised as one of the closed sockets'. Endpoint's thread only.
    std::uint64_t FGeneration = 0;
    // Guarded by FSocketLock.
    TSendHook FSendHook;

    // Manual steady time: SteadyNow reads it from any thread.
    using TSteadyTime = std::chrono::steady_clock::time_point;
    std::atomic<bool> FManualTime{false};
    std::atomic<std::chrono::steady_clock::rep> FManualTicks{0};
    TSteadyTime ManualNow() const {
        return TSteadyTime(std::chrono::steady_clock::duration(FManualTicks.load()));
    }
    void SetManualNow(TSteadyTime time) { FManualTicks = time.time_since_epoch().count(); }
    // The timers' expiries waiting on manual time, by due time and then in
    // the order they were started. Endpoint's thread only.
    std::map<std::pair<TSteadyTime, std::uint64_t>, std::function<void()>> FManualExpiries;
    std::uint64_t FManualStarts = 0;
    void AddManualExpiry(std::chrono::steady_clock::duration delay, std::function<void()> expiry) {
        FManualExpiries.emplace(std::make_pair(ManualNow() + delay, FManualStarts++),
                                std::move(expiry));
    }
    void AdvanceManualTime(std::chrono::steady_clock::duration step);
};

void TUDPServer::TImpl::RunOnEndpoint(const std::function<void()>& work) {
    if (InThread() || !FThread.joinable()) {
        work();
        return;
    }
    std::promise<void> done;
    boost::asio::post(FContext, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void TUDPServer::TImpl::Open() {
    if (!FSockets.empty())
        return;
    if (FStopped)
        throw EUDPError("the endpoint has stopped");
    if (FBindings.empty())
        FBindings.push_back(TSocketHandle{"", FDefaultPort});
    std::vector<std::unique_ptr<TReceiver>> opened;
    std::vector<TSocketHandle> bound;
    for (const TSocketHandle& binding : FBindings) {
        const udp::endpoint local = MakeEndpoint(binding.IP, binding.Port);
        auto receiver = std::make_unique<TReceiver>(FContext);
        boost::system::error_code error;
        receiver->Socket.open(udp::v4(), error);
        if (error)
            throw EUDPError(ErrorText("socket", error));
        ClaimPortExclusively(receiver->Socket);
        if (FBroadcast)
            receiver->Socket.set_option(boost::asio::socket_base::broadcast(true), error);
        EnlargeReceiveBuffer(receiver->Socket);
        receiver->Socket.bind(local, error);
        if (error)
            throw EUDPError(ErrorText("bind", error));
        // Set here, once, so that a send from another thread never races
        // the first receive's own switch to non-blocking.
        receiver->Socket.native_non_blocking(true, error);
        bound.push_back(TSocketHandle{binding.IP, receiver->Socket.local_endpoint(error).port()});
        opened.push_back(std::move(receiver));
    }
    {
        std::lock_guard lock(FSocketLock);
        FSockets = std::move(opened);
        FBound = std::move(bound);
    }
    for (const std::unique_ptr<TReceiver>& receiver : FSockets)
        StartReceive(*receiver);
}

void TUDPServer::TImpl::Close() {
    if (FSockets.empty())
        return;
    ++FGeneration;
    std::vector<std::unique_ptr<TReceiver>> closing;
    {
        std::lock_guard lock(FSocketLock);
        closing.swap(FSockets);
        FBound.clear();
    }
    for (const std::unique_ptr<TReceiver>& receiver : closing) {
        boost::system::error_code ignored;
        receiver->Socket.close(ignored);
    }
    // A read handler may be the one closing: the datagram it was handed stays
    // valid until it returns, so the receivers go only after it.
    boost::asio::post(FContext, [retired = std::move(closing)] {});
}

void TUDPServer::TImpl::StartReceive(TReceiver& receiver) {
    const std::uint64_t generation = FGeneration;
    receiver.Socket.async_receive_from(
        boost::asio::buffer(receiver.Buffer), receiver.Sender,
        [this, &receiver, generation](const boost::system::error_code& error, std::size_t size) {
            // A closed socket's receiver is gone: touch it only while its
            // generation is the current one.
            if (generation != FGeneration)
                return;
            // Any other error (a datagram too long for the buffer, or the
            // echo of an earlier send that found no listener) ends that
            // datagram only.
            if (!error && size <= MaxDatagramSize)
                Deliver(receiver, size);
            if (generation == FGeneration)
                StartReceive(receiver);
        });
}

void TUDPServer::TImpl::Deliver(TReceiver& receiver, std::size_t size) {
    HandToReader(receiver.Buffer.data(), size, receiver.Sender.address().to_v4().to_string(),
                 receiver.Sender.port());
}

void TUDPServer::TImpl::HandToReader(const std::uint8_t* data, std::size_t size,
                                     const std::string& peerIP, int peerPort) {
    try {
        FOnRead(data, size, peerIP, peerPort);
    } catch (...) {
        // The handler's failure ends that datagram only.
    }
}

void TUDPServer::TImpl::AdvanceManualTime(std::chrono::steady_clock::duration step) {
    if (!FManualTime)
        throw std::logic_error("the endpoint's time is not manual");
    const TSteadyTime until = ManualNow() + step;
    // Nothing of a stopped endpoint runs, timers included.
    while (!FStopped && !FManualExpiries.empty() && FManualExpiries.begin()->first.first <= until) {
        const auto first = FManualExpiries.begin();
        SetManualNow(std::max(ManualNow(), first->first.first));
        const std::function<void()> expiry = std::move(first->second);
        FManualExpiries.erase(first);
        expiry();
    }
    SetManualNow(until);
}

TUDPServer::TUDPServer(int defaultPort, bool broadcast, TReadEvent onRead)
    : FImpl(std::make_unique<TImpl>(defaultPort, broadcast, std::move(onRead))) {
    std::promise<std::thread::id> started;
    FImpl->FThread = std::thread([impl = FImpl.get(), &started] {
        started.set_value(std::this_thread::get_id());
        impl->FContext.run();
    });
    FImpl->FThreadId = started.get_future().get();
}

TUDPServer::~TUDPServer() {
    Stop();
}

void TUDPServer::Stop() {
    if (!FImpl->FThread.joinable())
        return;
    FImpl->RunOnEndpoint([impl = FImpl.get()] {
        impl->Close();
        impl->FStopped = true;
    });
    FImpl->FWork.reset();
    FImpl->FContext.stop();
    FImpl->FThread.join();
}

int TUDPServer::DefaultPort() const {
    return FImpl->FDefaultPort;
}

void TUDPServer::ClearBindings() {
    FImpl->FBindings.clear();
}

TSocketHandle& TUDPServer::AddBinding() {
    return FImpl->FBindings.emplace_back(TSocketHandle{"", FImpl->FDefaultPort});
}

const std::vector<TSocketHandle>& TUDPServer::Bindings() const {
    return FImpl->FBindings;
}

TSocketHandle TUDPServer::Binding() {
    if (const std::optional<TSocketHandle> bound = CurrentBinding())
        return *bound;
    if (!FImpl->FThread.joinable())
        throw EUDPError("the endpoint has stopped");
    FImpl->RunOnEndpoint([impl = FImpl.get()] { impl->Open(); });
    std::lock_guard lock(FImpl->FSocketLock);
    if (FImpl->FBound.empty())
        throw EUDPError("the endpoint closed while it was opened");
    return FImpl->FBound.front();
}

std::optional<TSocketHandle> TUDPServer::CurrentBinding() const {
    std::lock_guard lock(FImpl->FSocketLock);
    if (FImpl->FBound.empty())
        return std::nullopt;
    return FImpl->FBound.front();
}

bool TUDPServer::Active() const {
    std::lock_guard lock(FImpl->FSocketLock);
    return !FImpl->FBound.empty();
}

void TUDPServer::SetActive(bool active) {
    if (active) {
        Binding();
        return;
    }
    if (!FImpl->FThread.joinable())
        return;
    FImpl->RunOnEndpoint([impl = FImpl.get()] { impl->Close(); });
}

void TUDPServer::SendBuffer(const std::string& host, int port, const std::uint8_t* data,
                            std::size_t count) {
    Binding();
    if (host.empty())
        throw EUDPError("no target address");
    const udp::endpoint target = MakeEndpoint(host, port);
    std::lock_guard lock(FImpl->FSocketLock);
    if (FImpl->FSockets.empty())
        throw EUDPError("the endpoint is not open");
    if (FImpl->FSendHook) {
        FImpl->FSendHook(host, port, data, count);
        return;
    }
    boost::system::error_code error;
    const std::size_t sent =
        FImpl->FSockets.front()->Socket.send_to(boost::asio::buffer(data, count), target, 0, error);
    if (error)
        throw EUDPError(ErrorText("sendto", error));
    if (sent != count)
        throw EUDPError("sendto: datagram sent in part");
}

void TUDPServer::Post(std::function<void()> work) {
    boost::asio::post(FImpl->FContext, std::move(work));
}

void TUDPServer::Execute(const std::function<void()>& work) {
    FImpl->RunOnEndpoint(work);
}

bool TUDPServer::InEndpointThread() const {
    return FImpl->InThread();
}

std::chrono::steady_clock::time_point TUDPServer::SteadyNow() const {
    if (FImpl->FManualTime)
        return FImpl->ManualNow();
    return std::chrono::steady_clock::now();
}

void TUDPServer::DeliverDatagram(const std::uint8_t* data, std::size_t size,
                                 const std::string& peerIP, int peerPort) {
    if (size > MaxDatagramSize)
        return;
    FImpl->RunOnEndpoint([&, impl = FImpl.get()] {
        if (!impl->FSockets.empty())
            impl->HandToReader(data, size, peerIP, peerPort);
    });
}

void TUDPServer::SetSendHook(TSendHook hook) {
    std::lock_guard lock(FImpl->FSocketLock);
    FImpl->FSendHook = std::move(hook);
}

void TUDPServer::UseManualTime() {
    FImpl->SetManualNow(std::chrono::steady_clock::now());
    FImpl->FManualTime = true;
}

void TUDPServer::AdvanceTime(std::chrono::steady_clock::duration step) {
    FImpl->RunOnEndpoint([impl = FImpl.get(), step] { impl->AdvanceManualTime(step); });
}

struct TEndpointTimer::TImpl {
    explicit TImpl(TUDPServer::TImpl& endpoint) : FEndpoint(endpoint), FTimer(endpoint.FContext) {}
    TUDPServer::TImpl& FEndpoint;
    boost::asio::steady_timer FTimer;
    // Moves on at every Start and Cancel; an expiry of an older one is ignored.
    std::uint64_t FGeneration = 0;
    bool FPending = false;
};

TEndpointTimer::TEndpointTimer(TUDPServer& endpoint)
    : FImpl(std::make_shared<TImpl>(*endpoint.FImpl)) {}

TEndpointTimer::~TEndpointTimer() {
    Cancel();
}

void TEndpointTimer::Start(std::chrono::steady_clock::duration delay,
                           std::function<void()> handler) {
    const std::uint64_t generation = ++FImpl->FGeneration;
    FImpl->FPending = true;
    // The expiry holds the timer's state, so a timer destroyed with an
    // expiry under way leaves it something valid to look at.
    auto expiry = [state = FImpl, generation, handler = std::move(handler)] {
        if (generation != state->FGeneration)
            return;
        state->FPending = false;
        handler();
    };
    if (FImpl->FEndpoint.FManualTime) {
        FImpl->FEndpoint.AddManualExpiry(delay, std::move(expiry));
        return;
    }
    FImpl->FTimer.expires_after(delay);
    FImpl->FTimer.async_wait(
        [expiry = std::move(expiry)](const boost::system::error_code&) { expiry(); });
}

void TEndpointTimer::Cancel() {
    ++FImpl->FGeneration;
    FImpl->FPending = false;
    FImpl->FTimer.cancel();
}

bool TEndpointTimer::Pending() const {
    return FImpl->FPending;
}
