// One line from standard input, not echoed when that is a terminal: for
// --hash-password. The operating system calls live in terminal_input_posix.cpp
// and terminal_input_win32.cpp.
#pragma once

#include <string>

// The line without its end of line; false when input ends before any. The
// prompt goes to standard error, and only to a terminal.
bool ReadHiddenLine(const char* prompt, std::string& line);
