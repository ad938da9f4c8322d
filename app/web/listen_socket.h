// The options of the web face's listening socket. A second program must never
// share its port, so a port in use is an error at start, like the UDP port.
#pragma once

#include <boost/asio/ip/tcp.hpp>

void ExclusivePortOptions(boost::asio::ip::tcp::acceptor& acceptor);
