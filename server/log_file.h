// Appending to the communication log file. The operating system calls live in
// log_file_posix.cpp / log_file_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Opens the file at path (creating it), appends lines (each ending in CR LF)
// and closes it again, so the file is never held open between calls. It never
// waits: only a regular file is written, so a named pipe or a device at that
// path loses the lines instead of blocking. A line that cannot be written
// whole is lost whole: after a short write the file is cut back to the end of
// the last complete line. True when everything was written.
bool AppendToLogFile(const std::string& path, std::string_view lines);

// For rotating the log. None of them ever throws or waits.
// The size of the regular file at path; 0 when there is none.
std::uint64_t LogFileSize(const std::string& path);
bool LogFileExists(const std::string& path);
// Replaces a file already at to.
bool RenameLogFile(const std::string& from, const std::string& to);
bool RemoveLogFile(const std::string& path);

// How many of the first written bytes of lines end with a whole line.
inline std::size_t WholeLinesIn(std::string_view lines, std::size_t written) {
    const std::size_t lastEnd = lines.substr(0, written).rfind('\n');
    return lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
}
