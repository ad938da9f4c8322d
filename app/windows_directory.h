// The Windows directory, for starting the system's own programs (Windows only).
#pragma once

#include <string>

// The Windows directory in the system's 8-bit code page. Throws
// std::runtime_error with the system's text for the error when it cannot be read.
std::string GetWindowsDirectoryPath();
