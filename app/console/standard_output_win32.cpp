// Standard output on Windows: the process's output handle, written with
// WriteFile (a console, a pipe or a file alike).
#include "standard_output.h"

#include <windows.h>

#include <algorithm>

TOutputResult WriteStandardOutput(std::string_view text) {
    TOutputResult result;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        // No output at all is a reader that never comes back.
        result.Status = TOutputStatus::Closed;
        return result;
    }
    while (result.Written < text.size()) {
        // WriteFile takes a DWORD count; a console accepts only so much at once.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - result.Written, 32768));
        DWORD written = 0;
        if (!WriteFile(output, text.data() + result.Written, chunk, &written, nullptr)) {
            const DWORD error = GetLastError();
            result.Status = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
                                    error == ERROR_PIPE_NOT_CONNECTED
                                ? TOutputStatus::Closed
                                : TOutputStatus::Failed;
            result.Written += written;
            return result;
        }
        if (written == 0) {
            result.Status = TOutputStatus::Failed;
            return result;
        }
        result.Written += written;
    }
    return result;
}

// Windows has no signal for a closed pipe: WriteFile only fails.
void SurviveClosedOutput() {}
