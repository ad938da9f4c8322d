// The web face on Boost.Beast: one io_context whose single thread accepts,
// reads and answers every connection, with a deadline on every read and write,
// so a slow or hostile client holds a connection for seconds at most and never
// a thread.
#include "web_face.h"

#include "listen_socket.h"
#include "web_face_impl.h"
#include "web_texts.h"

#include "server/push_service.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Live updates go out at most this often, whatever the push rate.
constexpr auto TickInterval = 250ms;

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
    if (Tls)
        return ServeTlsConnection(*this, std::move(socket), peer.address().to_string());
    ServePlainConnection(*this, std::move(socket), peer.address().to_string());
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
