#include "listen_socket.h"

#include <sys/socket.h>

void ExclusivePortOptions(socket_t sock) {
    // Only a restart's connections in TIME_WAIT may coexist with the new listener.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
