#include "listen_socket.h"

#include <winsock2.h>

void ExclusivePortOptions(boost::asio::ip::tcp::acceptor& acceptor) {
    // Windows lets another socket take a port held without this.
    BOOL yes = TRUE;
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}
