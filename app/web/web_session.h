// One connection of the web face, a template over its stream: the same code
// serves a plain TCP socket and an encrypted stream. Only the two units that
// start connections (web_session_plain.cpp, web_session_tls.cpp) include it.
#pragma once

#include "web_face_impl.h"
#include "web_request.h"

#include "server/push_service.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace web_session {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A live client's send buffer in the system (which doubles it), and the most
// a piece of its stream holds: an event's status and a slice of devices.
constexpr int LiveSendBuffer = 64 * 1024;
constexpr int LargestPiece = 512 * 1024;
// Room for a request's head and a little of the next one pipelined behind it.
constexpr std::size_t ReadBufferLimit = WebLimits::MaxHead + 4096;

using TTlsStream = beast::ssl_stream<beast::tcp_stream>;

inline void CloseStream(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
}

// No TLS close_notify: every answer says how long it is, so a cut cannot
// pass for a shorter one, and a client that stopped reading would hold it.
inline void CloseStream(TTlsStream& stream) {
    CloseStream(stream.next_layer());
}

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

template <class TStream>
void Serve(TWebFace::TImpl& face, TStream stream, std::string peerAddress) {
    std::make_shared<TSession<TStream>>(face, std::move(stream), std::move(peerAddress))->Begin();
}

} // namespace web_session
