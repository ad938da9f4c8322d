// Writing to the program's standard output. The operating system calls live
// in standard_output_posix.cpp / standard_output_win32.cpp.
#pragma once

#include <cstddef>
#include <string_view>

enum class TOutputStatus {
    // Everything was written.
    Written,
    // A write failed (a full disk, a device error): only Written bytes made it.
    Failed,
    // Nobody reads any more (a closed pipe): nothing will ever be taken again.
    Closed
};

struct TOutputResult {
    TOutputStatus Status = TOutputStatus::Written;
    std::size_t Written = 0;
};

// Writes text to standard output, waiting for as long as the reader takes.
TOutputResult WriteStandardOutput(std::string_view text);

// A reader that goes away must not end the program: a write to a closed pipe
// then only fails. Call it before the first write.
void SurviveClosedOutput();
