/*
 * Answers the path questions through the wide Windows calls, turning UTF-8 into UTF-16 on the way
 * in and back on the way out, so names outside the local code page survive. Failure shows as an
 * empty string, false or the unchanged input.
 */
#include "program_folder.h"

#include "net/code_page_win32.h"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

std::string ProgramFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that was cut off returns the buffer's full size, so only a smaller length is a
        // whole path; otherwise 260 characters grow to 520 and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    while (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path.pop_back();
    return Utf8FromWide(std::wstring_view(path.data(), path.size()));
}

std::string AbsolutePath(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    // With no buffer the call returns the size including the final null, later the length without
    // it: "C:\a" gives 5, then 4. A second result of 5 or more means the path did not fit.
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length)
        return path;
    full.resize(written);
    return Utf8FromWide(full);
}

bool MakeFolderOf(const std::string& filePath) {
    const std::filesystem::path folder =
        std::filesystem::path(WideFromUtf8(filePath)).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}

bool CanWriteFile(const std::string& filePath) {
    const std::wstring wide = WideFromUtf8(filePath);
    // As the log writer opens it: others may read, no other writer.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    const DWORD error = GetLastError();
    // Held by another writer now: still the log's place.
    if (error == ERROR_SHARING_VIOLATION)
        return true;
    if (error != ERROR_FILE_NOT_FOUND)
        return false;
    // CREATE_NEW fails if the file has appeared meanwhile, so the delete below is not aimed at an
    // existing log.
    file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    // The log is created by its first line, as it always is.
    DeleteFileW(wide.c_str());
    return true;
}

std::string UserLogFolder() {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    // A value too long for the buffer returns the size it needs, not a usable length.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return Utf8FromWide(std::wstring_view(folder, length)) + "\\VelkoPushServer\\";
}
