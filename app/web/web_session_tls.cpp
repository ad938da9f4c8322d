// The web face's connections over TLS: only TLS is spoken on its port.
#include "web_session.h"

void ServeTlsConnection(TWebFace::TImpl& face, boost::asio::ip::tcp::socket socket,
                        std::string peerAddress) {
    using namespace web_session;
    Serve(face, TTlsStream(beast::tcp_stream(std::move(socket)), *face.Tls),
          std::move(peerAddress));
}
