// Standard output on Linux: file descriptor 1, written with write(2) so that no
// buffer of the C library is left to be flushed (and waited for) at exit.
#include "standard_output.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

TOutputResult WriteStandardOutput(std::string_view text) {
    TOutputResult result;
    while (result.Written < text.size()) {
        const ssize_t written =
            write(STDOUT_FILENO, text.data() + result.Written, text.size() - result.Written);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EPIPE) {
            result.Status = TOutputStatus::Closed;
            return result;
        }
        if (written <= 0) {
            result.Status = TOutputStatus::Failed;
            return result;
        }
        result.Written += static_cast<std::size_t>(written);
    }
    return result;
}

void SurviveClosedOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}
