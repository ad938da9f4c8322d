/*
 * Answers the path questions through /proc, std::filesystem and plain file descriptors, and
 * reports failure by an empty string, false or the unchanged input. UserLogFolder only builds a
 * name from the environment, so MakeFolderOf has to run before a log can be opened there.
 */
#include "program_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return program.parent_path().string() + "/";
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

bool MakeFolderOf(const std::string& filePath) {
    const std::filesystem::path folder = std::filesystem::path(filePath).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}

bool CanWriteFile(const std::string& filePath) {
    // Without O_CREAT a missing file gives ENOENT and nothing is made. O_NONBLOCK keeps a pipe
    // without a reader from blocking the call.
    int file = open(filePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (file >= 0) {
        close(file);
        return true;
    }
    // A named pipe without a reader is still the log's place.
    if (errno == ENXIO)
        return true;
    if (errno != ENOENT)
        return false;
    // O_EXCL fails if the file has appeared since the first try, so an existing log is not taken
    // for the trial file and removed.
    file = open(filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    close(file);
    // The log is created by its first line, as it always is.
    unlink(filePath.c_str());
    return true;
}

std::string UserLogFolder() {
    // The XDG rule: a relative or empty XDG_STATE_HOME is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/VelkoPushServer/";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.local/state/VelkoPushServer/";
}
