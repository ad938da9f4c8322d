// The options of the web face's listening socket. A second program must never
// share its port (the library's default lets it on Linux, with SO_REUSEPORT),
// so a port in use is an error at start, like the UDP port.
#pragma once

#include <httplib.h>

void ExclusivePortOptions(socket_t sock);
