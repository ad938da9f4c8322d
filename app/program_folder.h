// Where the running program lives: its log file is written beside it.
#pragma once

#include <string>

// The running executable's folder with its trailing separator, as UTF-8 text;
// empty when it cannot be read.
std::string ProgramFolder();
