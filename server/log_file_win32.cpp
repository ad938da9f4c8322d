// The log file on Windows. Other programs may read it while it is open, but
// no other writer may open it.
#include "server/log_file.h"

#include "net/code_page_win32.h"

#include <windows.h>

#include <vector>

bool AppendToLogFile(const std::string& path, std::string_view lines) {
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER before{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_END)) {
        CloseHandle(file);
        return false;
    }
    std::size_t written = 0;
    while (written < lines.size()) {
        DWORD part = 0;
        if (!WriteFile(file, lines.data() + written, static_cast<DWORD>(lines.size() - written),
                       &part, nullptr) ||
            part == 0)
            break;
        written += part;
    }
    const bool whole = written == lines.size();
    if (!whole) {
        // A torn line would merge with the next one written after it.
        LARGE_INTEGER end{};
        end.QuadPart = before.QuadPart + static_cast<LONGLONG>(WholeLinesIn(lines, written));
        if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
            SetEndOfFile(file);
    }
    CloseHandle(file);
    return whole;
}

std::uint64_t LogFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

bool LogFileExists(const std::string& path) {
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RenameLogFile(const std::string& from, const std::string& to) {
    // Fails while another program holds the file open without sharing its deletion.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING);
}

bool RemoveLogFile(const std::string& path) {
    return DeleteFileW(WideFromUtf8(path).c_str());
}
