// Loaded into a program under test with LD_PRELOAD: sends the program the
// signal named in VELKO_STOP_AT_LOAD (TERM, INT or HUP) from a library
// initialiser, before main runs. That is a stop request at a point of
// start-up a test can name, however fast or slow the machine is.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

[[gnu::constructor]] void StopAtLoad() {
    const char* name = std::getenv("VELKO_STOP_AT_LOAD");
    if (name == nullptr)
        return;
    int signal = 0;
    if (std::strcmp(name, "TERM") == 0)
        signal = SIGTERM;
    else if (std::strcmp(name, "INT") == 0)
        signal = SIGINT;
    else if (std::strcmp(name, "HUP") == 0)
        signal = SIGHUP;
    // Only the program itself: a child it starts would inherit the variable.
    unsetenv("VELKO_STOP_AT_LOAD");
    if (signal != 0)
        kill(getpid(), signal);
}

} // namespace
