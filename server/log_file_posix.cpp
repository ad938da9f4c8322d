// The log file on Linux.
#include "server/log_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// These functions work from the path alone and keep no state, so the order of sizing, renaming and
// appending is the caller's. An append takes the size at opening as the base for cutting back a
// short write, which relies on there being one writer.
bool AppendToLogFile(const std::string& path, std::string_view lines) {
    // O_NONBLOCK: opening a named pipe without a reader would wait for one.
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    const off_t before = status.st_size;
    std::size_t written = 0;
    while (written < lines.size()) {
        const ssize_t result = write(fd, lines.data() + written, lines.size() - written);
        // Interrupted before any byte went out, so the same rest is tried again.
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        written += static_cast<std::size_t>(result);
    }
    const bool whole = written == lines.size();
    // With 100 bytes before and 6 of "ab\r\ncd\r\n" written, the cut is at 104.
    if (!whole) {
        // A torn line would merge with the next one written after it.
        [[maybe_unused]] const int cut =
            ftruncate(fd, before + static_cast<off_t>(WholeLinesIn(lines, written)));
    }
    close(fd);
    return whole;
}

std::uint64_t LogFileSize(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

bool LogFileExists(const std::string& path) {
    struct stat status {};
    // Unlike stat, lstat also finds a dangling symbolic link, so its name counts as taken.
    return lstat(path.c_str(), &status) == 0;
}

bool RenameLogFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveLogFile(const std::string& path) {
    // False too when there was no such file.
    return unlink(path.c_str()) == 0;
}
