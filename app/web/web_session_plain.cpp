// The web face's connections over plain TCP.
#include "web_session.h"

void ServePlainConnection(TWebFace::TImpl& face, boost::asio::ip::tcp::socket socket,
                          std::string peerAddress) {
    web_session::Serve(face, boost::beast::tcp_stream(std::move(socket)), std::move(peerAddress));
}
