// The web face on Boost.Beast: one io_context whose single thread accepts,
// reads and answers every connection, with a deadline on every read and write,
// so a slow or hostile client holds a connection for seconds at most and never
// a thread. The connection is a template over its stream, so the same code
// serves a plain TCP socket and an encrypted stream.
#include "web_face.h"

#include "listen_socket.h"
#include "web_feed.h"
#include "web_request.h"
#include "web_texts.h"

#include "server/push_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <set>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Live updates go out at most this often, whatever the push rate.
constexpr auto TickInterval = 250ms;
// A live client's send buffer in the system (which doubles it), and the most
// a piece of its stream holds: an event's status and a slice of devices.
constexpr int LiveSendBuffer = 64 * 1024;
constexpr int LargestPiece = 512 * 1024;
// Room for a request's head and a little of the next one pipelined behind it.
constexpr std::size_t ReadBufferLimit = WebLimits::MaxHead + 4096;

// What the face asks of every connection, whatever its stream.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Ends the connection; its pending reads and writes end with an error.
    virtual void Close() = 0;
    // The ticker found something new: a live-update client sends it.
    virtual void Wake() = 0;
};

using TTlsStream = beast::ssl_stream<beast::tcp_stream>;

void CloseStream(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
}

// No TLS close_notify: every answer says how long it is, so a cut cannot
// pass for a shorter one, and a client that stopped reading would hold it.
void CloseStream(TTlsStream& stream) {
    CloseStream(stream.next_layer());
}

} // namespace

struct TWebFace::TImpl {
    TImpl(TPushService& service, TWallMs started, TWebFaceSettings settings)
        : Source{service, started}, AllowHosts(std::move(settings.AllowHosts)),
          Authorise(std::move(settings.Authorise)), MetricsDevices(settings.MetricsDevices) {
        if (settings.Tls)
            Tls.emplace(settings.Tls.release()); // the context owns it from here
    }

    void Accept();
    void OnAccepted(tcp::socket socket);
    void ShutDown();
    // Live clients: the ticker runs while there is one.
    void LiveClientJoined();
    void LiveClientLeft();
    void Tick();

    const TWebSource Source;
    const std::vector<std::string> AllowHosts;
    const TWebAuthorise Authorise;
    const bool MetricsDevices;
    std::optional<asio::ssl::context> Tls;
    std::optional<THostRule> Hosts; // known once bound
    int Port = 0;

    // Only the face's thread reads and changes these. They outlive the
    // context: connections still held by its handlers leave them on the way.
    bool Stopping = false;
    std::set<TConnection*> Connections;
    int LiveClients = 0;
    bool Ticking = false;
    TLiveTick LastTick;
    std::uint64_t LastChange = ~std::uint64_t{0};
    std::string LastShown;

    asio::io_context Context{1};
    tcp::acceptor Acceptor{Context};
    asio::steady_timer Ticker{Context};
    std::thread Thread;
};

namespace {

// One client's connection: it reads a request, answers it, and reads the
// next, so pipelined requests are answered in order.
template <class TStream>
class TSession : public TConnection, public std::enable_shared_from_this<TSession<TStream>> {
public:
    TSession(TWebFace::TImpl& face, TStream stream, std::string peerAddress)
        : FFace(face), FStream(std::move(stream)), FPeerAddress(std::move(peerAddress)) {
        FFace.Connections.insert(this);
    }
    ~TSession() override {
        if (FFeed)
            FFace.LiveClientLeft();
        FFace.Connections.erase(this);
    }

    void Begin() {
        if constexpr (std::is_same_v<TStream, TTlsStream>) {
            // The handshake is part of the first request's time: plain HTTP
            // or a client that never finishes it is closed, served nothing.
            Lowest().expires_after(WebLimits::RequestTime);
            FStream.async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](boost::system::error_code error) {
                    if (error)
                        return self->Close();
                    self->ReadRequest();
                });
        } else {
            ReadRequest();
        }
    }

    void Close() override {
        if (std::exchange(FClosed, true))
            return;
        CloseStream(FStream);
        // Last: this may be the last hold on the connection.
        const auto waiting = std::move(FWaiting);
    }

    void Wake() override {
        if (FFeed)
            WriteNextPiece();
    }

private:
    auto& Lowest() { return beast::get_lowest_layer(FStream); }

    // An idle connection waits IdleTime for a request's first byte; from
    // there the whole head must come within RequestTime.
    void ReadRequest() {
        if (FClosed || FFace.Stopping)
            return Close();
        FParser.emplace();
        LimitParser(*FParser);
        if (FBuffer.size() > 0)
            return ReadHead();
        Lowest().expires_after(WebLimits::IdleTime);
        FStream.async_read_some(
            FBuffer.prepare(1024),
            [self = this->shared_from_this()](boost::system::error_code error, std::size_t size) {
                self->FBuffer.commit(size);
                if (error)
                    return self->Close();
                self->ReadHead();
            });
    }

    void ReadHead() {
        Lowest().expires_after(WebLimits::RequestTime);
        http::async_read_header(
            FStream, FBuffer, *FParser,
            [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                self->OnHead(error);
            });
    }

    void OnHead(boost::system::error_code error) {
        if (FClosed)
            return;
        const TWebRequest& request = FParser->get();
        if (error) {
            const int status = ReadFailureStatus(error, *FParser);
            if (status == 0)
                return Close();
            return Send(Refusal(request, status), false, false);
        }
        const THeadVerdict verdict = JudgeHead(*FParser, *FFace.Hosts);
        FKeepAlive = verdict.KeepAlive;
        if (verdict.Refusal != 0)
            return Send(Refusal(request, verdict.Refusal), IsHead(), FKeepAlive);
        if (!FFace.Authorise)
            return Route();
        TWebRequestHead head{
            std::string(request.method_string()), std::string(request.target()), {}, FPeerAddress};
        for (const auto& field : request)
            head.Fields.emplace_back(field.name_string(), field.value());
        // The answer may come on another thread: the session's last hold on
        // itself moves on to the face's thread with it, so the session never
        // ends (and leaves the face's connections) on the other one.
        FFace.Authorise(
            head, [self = this->shared_from_this()](std::optional<TWebRefusal> refusal) mutable {
                asio::io_context& context = self->FFace.Context;
                asio::post(context, [self = std::move(self), refusal = std::move(refusal)] {
                    self->OnAuthorised(refusal);
                });
            });
    }

    void OnAuthorised(const std::optional<TWebRefusal>& refusal) {
        if (FClosed)
            return;
        if (!refusal)
            return Route();
        const TWebRequest& request = FParser->get();
        TTextResponse response = TextResponse(request, static_cast<http::status>(refusal->Status),
                                              refusal->Body, "text/plain");
        for (const auto& [name, value] : refusal->Fields)
            response.set(name, value);
        Send(std::move(response), IsHead(), FKeepAlive);
    }

    bool IsHead() { return FParser->get().method() == http::verb::head; }

    void Route() {
        const TWebRequest& request = FParser->get();
        const TRouting routing = RouteOf(request);
        switch (routing.Route) {
        case TRoute::MethodRefused:
            return Send(Refusal(request, 405), false, FKeepAlive);
        case TRoute::NotFound:
            return Send(Refusal(request, 404), IsHead(), FKeepAlive);
        case TRoute::Asset:
            return Send(AssetResponse(request, *routing.Asset), IsHead(), FKeepAlive);
        case TRoute::Status:
            return Send(TextResponse(request, http::status::ok, FFace.Source.StatusNow(),
                                     "application/json"),
                        IsHead(), FKeepAlive);
        case TRoute::Metrics: {
            constexpr const char* Type = "text/plain; version=0.0.4; charset=utf-8";
            if (!FFace.MetricsDevices)
                return Send(
                    TextResponse(request, http::status::ok, FFace.Source.MetricsNow(), Type),
                    IsHead(), FKeepAlive);
            // Each device adds a line: like /api/devices, a long list goes out in slices.
            auto list = std::make_shared<TDeviceListPieces>(
                TDeviceListPieces::Metrics(FFace.Source, FFace.Source.Service.HealthSummary()));
            return StartStream(StreamHead(request, Type), [list] { return list->Next(); });
        }
        case TRoute::Devices: {
            auto list = std::make_shared<TDeviceListPieces>(
                TDeviceListPieces::Whole(FFace.Source, FFace.Source.Service.HealthSummary()));
            return StartStream(StreamHead(request, "application/json"),
                               [list] { return list->Next(); });
        }
        case TRoute::Events:
            if (IsHead())
                return StartStream(StreamHead(request, "text/event-stream"), nullptr);
            if (FFace.LiveClients >= WebLimits::MaxLiveClients)
                return Send(Refusal(request, 503), false, FKeepAlive);
            FFeed = std::make_unique<TLiveFeed>(FFace.Source);
            FFace.LiveClientJoined();
            LimitUnsent();
            TStreamResponse head = StreamHead(request, "text/event-stream");
            // A buffering proxy in front passes the events on at once.
            head.set("X-Accel-Buffering", "no");
            return StartStream(std::move(head), [this]() -> std::optional<std::string> {
                return FFeed->Next(FFace.LastTick, TLiveFeed::TClock::now());
            });
        }
    }

    // A live client's unsent data is the piece being written and what the
    // system holds for it: a small send buffer keeps the second well below
    // MaxUnsent (the system would let it grow to megabytes), so the write of
    // a client that does not read soon waits and ends at WriteTime.
    void LimitUnsent() {
        static_assert(LiveSendBuffer * 2 + LargestPiece < WebLimits::MaxUnsent);
        boost::system::error_code ignored;
        Lowest().socket().set_option(asio::socket_base::send_buffer_size(LiveSendBuffer), ignored);
    }

    // A whole answer; HEAD gets its head alone. Then the next request, or
    // the end of the connection.
    template <class TBody>
    void Send(http::response<TBody> response, bool headOnly, bool keepAlive) {
        response.keep_alive(keepAlive);
        auto message = std::make_shared<http::response<TBody>>(std::move(response));
        auto serializer = std::make_shared<http::response_serializer<TBody>>(*message);
        Lowest().expires_after(WebLimits::WriteTime);
        auto sent = [self = this->shared_from_this(), message, serializer,
                     keepAlive](boost::system::error_code error, std::size_t) {
            if (error || !keepAlive)
                return self->Close();
            self->ReadRequest();
        };
        if (headOnly)
            http::async_write_header(FStream, *serializer, std::move(sent));
        else
            http::async_write(FStream, *serializer, std::move(sent));
    }

    // An answer whose body pieces come from next (nothing: the end; empty:
    // none yet, until the next Wake).
    void StartStream(TStreamResponse head, std::function<std::optional<std::string>()> next) {
        const bool headOnly = IsHead() || !next;
        FChunked = head.chunked();
        FKeepAlive = FKeepAlive && head.keep_alive();
        auto message = std::make_shared<TStreamResponse>(std::move(head));
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*message);
        if (!headOnly)
            FNextPiece = std::move(next);
        FWriting = true;
        Lowest().expires_after(WebLimits::WriteTime);
        http::async_write_header(FStream, *serializer,
                                 [self = this->shared_from_this(), message, serializer,
                                  headOnly](boost::system::error_code error, std::size_t) {
                                     self->FWriting = false;
                                     if (error)
                                         return self->Close();
                                     if (headOnly)
                                         return self->EndStream();
                                     self->WriteNextPiece();
                                 });
    }

    // A piece is made only once the one before is sent: nothing queues up
    // behind a client that does not read, and one whose write has waited
    // WriteTime is dropped.
    void WriteNextPiece() {
        if (FWriting || FClosed || !FNextPiece)
            return;
        std::optional<std::string> piece = FNextPiece();
        if (!piece)
            return FinishStream();
        if (piece->empty()) {
            // Nothing is pending on the stream: the face holds the connection
            // until the next Wake.
            FWaiting = this->shared_from_this();
            return;
        }
        FPiece = std::move(*piece);
        FWriting = true;
        Lowest().expires_after(WebLimits::WriteTime);
        auto written = [self = this->shared_from_this()](boost::system::error_code error,
                                                         std::size_t) {
            self->FWriting = false;
            if (error)
                return self->Close();
            self->WriteNextPiece();
        };
        if (FChunked)
            asio::async_write(FStream, http::make_chunk(asio::buffer(FPiece)), std::move(written));
        else
            asio::async_write(FStream, asio::buffer(FPiece), std::move(written));
        FWaiting.reset(); // the write holds it now
    }

    void FinishStream() {
        FNextPiece = nullptr;
        FPiece = {};
        if (!FChunked)
            return Close();
        FWriting = true;
        Lowest().expires_after(WebLimits::WriteTime);
        asio::async_write(
            FStream, http::make_chunk_last(),
            [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                self->FWriting = false;
                if (error)
                    return self->Close();
                self->EndStream();
            });
    }

    void EndStream() {
        if (!FKeepAlive)
            return Close();
        ReadRequest();
    }

    TWebFace::TImpl& FFace;
    TStream FStream;
    const std::string FPeerAddress;
    beast::flat_buffer FBuffer{ReadBufferLimit};
    std::optional<TRequestParser> FParser;
    bool FKeepAlive = false;
    bool FClosed = false;
    // While a body goes out in pieces.
    std::function<std::optional<std::string>()> FNextPiece;
    std::string FPiece;
    bool FChunked = false;
    bool FWriting = false;
    std::unique_ptr<TLiveFeed> FFeed;
    std::shared_ptr<TSession> FWaiting;
};

} // namespace

void TWebFace::TImpl::Accept() {
    Acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (Stopping)
            return;
        if (!error)
            OnAccepted(std::move(socket));
        Accept();
    });
}

void TWebFace::TImpl::OnAccepted(tcp::socket socket) {
    if (Connections.size() >= static_cast<std::size_t>(WebLimits::MaxConnections)) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return;
    if (Tls) {
        auto session = std::make_shared<TSession<TTlsStream>>(
            *this, TTlsStream(beast::tcp_stream(std::move(socket)), *Tls),
            peer.address().to_string());
        return session->Begin();
    }
    auto session = std::make_shared<TSession<beast::tcp_stream>>(
        *this, beast::tcp_stream(std::move(socket)), peer.address().to_string());
    session->Begin();
}

// Everything ends: the acceptor, the ticker and every connection, whose
// pending work then ends too, so the thread's run returns.
void TWebFace::TImpl::ShutDown() {
    Stopping = true;
    boost::system::error_code ignored;
    Acceptor.close(ignored);
    Ticker.cancel();
    const std::set<TConnection*> connections = Connections;
    for (TConnection* connection : connections)
        connection->Close();
}

void TWebFace::TImpl::LiveClientJoined() {
    ++LiveClients;
    if (std::exchange(Ticking, true))
        return;
    Ticker.expires_after(TickInterval);
    Ticker.async_wait([this](boost::system::error_code error) {
        if (!error)
            Tick();
    });
}

void TWebFace::TImpl::LiveClientLeft() {
    --LiveClients;
}

// While anyone listens: every tick, wake the live clients; the tick's count
// moves on when the status or a device has changed since the last one.
void TWebFace::TImpl::Tick() {
    if (Stopping || LiveClients == 0) {
        Ticking = false;
        return;
    }
    const std::uint64_t change = Source.Service.HealthChange();
    const TServerView view = Source.Service.View();
    // Uptime alone is no change: compare what the page shows.
    std::string shown = view.ServerIP + '\n' + view.ServerStatus + '\n' +
                        PictureName(view.Picture) + '\n' + std::to_string(view.ConnectionCount);
    if (change != LastChange || shown != LastShown) {
        LastChange = change;
        LastShown = std::move(shown);
        LastTick.Status = Source.StatusNow();
        ++LastTick.Count;
    }
    const std::set<TConnection*> connections = Connections;
    for (TConnection* connection : connections)
        connection->Wake();
    Ticker.expires_after(TickInterval);
    Ticker.async_wait([this](boost::system::error_code error) {
        if (!error)
            Tick();
    });
}

TWebFace::TWebFace(TPushService& service, TWallMs started, TWebFaceSettings settings)
    : FImpl(std::make_unique<TImpl>(service, started, std::move(settings))) {}

TWebFace::~TWebFace() {
    Stop();
}

bool TWebFace::Start(const std::string& address, int port) {
    TImpl& face = *FImpl;
    boost::system::error_code error;
    const asio::ip::address ip = asio::ip::make_address(address, error);
    if (error || port < 0 || port > 65535)
        return false;
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    face.Acceptor.open(endpoint.protocol(), error);
    if (error)
        return false;
    ExclusivePortOptions(face.Acceptor);
    face.Acceptor.bind(endpoint, error);
    if (!error)
        face.Acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        face.Acceptor.close(error);
        return false;
    }
    face.Port = face.Acceptor.local_endpoint().port();
    face.Hosts.emplace(ip.is_loopback(), face.AllowHosts);
    face.Accept();
    face.Thread = std::thread([&face] { face.Context.run(); });
    return true;
}

int TWebFace::Port() const {
    return FImpl->Port;
}

void TWebFace::Stop() {
    TImpl& face = *FImpl;
    if (!face.Thread.joinable())
        return;
    asio::post(face.Context, [&face] { face.ShutDown(); });
    face.Thread.join();
}
