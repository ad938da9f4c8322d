/*
 * Clears the console's echo flag for the length of one getline, then puts the saved mode back.
 */
#include "terminal_input.h"

#include <windows.h>

#include <iostream>

bool ReadHiddenLine(const char* prompt, std::string& line) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // GetConsoleMode fails for a pipe or a file, so redirected input gets no prompt and no mode
    // change.
    const bool console = GetConsoleMode(input, &saved) != 0;
    if (console) {
        SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        std::cerr << prompt << std::flush;
    }
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (console) {
        SetConsoleMode(input, saved);
        // The Enter key was not echoed either.
        std::cerr << '\n';
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return read;
}
