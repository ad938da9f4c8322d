// One line to log, as the push cycle makes it and the log writer takes it.
#pragma once

#include "server/local_time.h"

#include <string>

// Its stamp, its message, and whether it goes to the file (else only to the echo).
struct TLogEntry {
    TLocalTime Time;
    std::string Message;
    bool ToFile = false;
};
