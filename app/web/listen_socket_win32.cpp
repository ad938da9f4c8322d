#include "listen_socket.h"

void ExclusivePortOptions(socket_t sock) {
    // Windows lets another socket take a port held without this.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}
