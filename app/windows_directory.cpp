#include "windows_directory.h"

#include <stdexcept>
#include <string>

#include <windows.h>

namespace {

// The system's message for an error code, without the line end and full
// stop it comes with, so the caller can end the sentence itself.
std::string SystemErrorText(DWORD code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text(buffer != nullptr ? buffer : "", length);
    LocalFree(buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

std::string GetWindowsDirectoryPath() {
    std::string path(MAX_PATH, '\0');
    UINT length = GetWindowsDirectoryA(path.data(), static_cast<UINT>(path.size()));
    if (length > path.size()) {
        // Longer than the usual buffer: the call said how much it needs.
        path.resize(length);
        length = GetWindowsDirectoryA(path.data(), static_cast<UINT>(path.size()));
    }
    if (length == 0 || length >= path.size())
        throw std::runtime_error(SystemErrorText(GetLastError()));
    path.resize(length);
    return path;
}
