// The Windows directory, for starting the system's own programs (Windows only).
#pragma once

#include <string>

// The Windows directory in the system's 8-bit code page. Throws
// std::runtime_error with the system's text for the error when it cannot be read.
std::string GetWindowsDirectoryPath();

// The system's message for an error code in UTF-8, in the given language (0:
// the user's), without the line end and full stop it comes with, so the
// caller can end the sentence itself.
std::string SystemErrorText(unsigned long code, unsigned long language = 0);
