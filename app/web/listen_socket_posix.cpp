#include "listen_socket.h"

void ExclusivePortOptions(boost::asio::ip::tcp::acceptor& acceptor) {
    // Only a restart's connections in TIME_WAIT may coexist with the new listener.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true));
}
