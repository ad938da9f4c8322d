#include "windows_directory.h"

#include "net/code_page_win32.h"

#include <stdexcept>
#include <string>

#include <windows.h>

std::string SystemErrorText(unsigned long code, unsigned long language) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    // The system gives it in its ANSI code page: a localised message's
    // letters beyond ASCII would be garbled taken as UTF-8.
    std::string text = AnsiToUtf8(std::string_view(buffer != nullptr ? buffer : "", length));
    LocalFree(buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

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
