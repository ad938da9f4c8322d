// Inside the web face: its state, which only its thread touches, and what it
// asks of each connection. The connections themselves (web_session.h) are
// built in one unit per stream, so that the heavy templates of the plain and
// the encrypted stream compile side by side.
#pragma once

#include "web_face.h"
#include "web_feed.h"
#include "web_rules.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What the face asks of every connection, whatever its stream.
class TConnection {
public:
    virtual ~TConnection() = default;
    // Ends the connection; its pending reads and writes end with an error.
    virtual void Close() = 0;
    // The ticker found something new: a live-update client sends it.
    virtual void Wake() = 0;
};

struct TWebFace::TImpl {
    TImpl(TPushService& service, TWallMs started, TWebFaceSettings settings)
        : Source{service, started}, AllowHosts(std::move(settings.AllowHosts)),
          Authorise(std::move(settings.Authorise)), MetricsDevices(settings.MetricsDevices) {
        if (settings.Tls)
            Tls.emplace(settings.Tls.release()); // the context owns it from here
    }

    void Accept();
    void OnAccepted(boost::asio::ip::tcp::socket socket);
    void ShutDown();
    // Live clients: the ticker runs while there is one.
    void LiveClientJoined();
    void LiveClientLeft();
    void Tick();

    const TWebSource Source;
    const std::vector<std::string> AllowHosts;
    const TWebAuthorise Authorise;
    const bool MetricsDevices;
    std::optional<boost::asio::ssl::context> Tls;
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

    boost::asio::io_context Context{1};
    boost::asio::ip::tcp::acceptor Acceptor{Context};
    boost::asio::steady_timer Ticker{Context};
    std::thread Thread;
};

// Serve a connection just accepted, until it ends: plain HTTP, or TLS with
// the face's context.
void ServePlainConnection(TWebFace::TImpl& face, boost::asio::ip::tcp::socket socket,
                          std::string peerAddress);
void ServeTlsConnection(TWebFace::TImpl& face, boost::asio::ip::tcp::socket socket,
                        std::string peerAddress);
