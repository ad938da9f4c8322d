// Where the running program lives, and where its log goes: beside it in a
// portable folder, elsewhere where an installed copy cannot write there.
#pragma once

#include <string>

// The log's name, in whichever folder holds it.
inline constexpr char LogFileBaseName[] = "VelkoPushServer.log";

// The running executable's folder with its trailing separator, as UTF-8 text;
// empty when it cannot be read.
std::string ProgramFolder();

// A path from the command line made absolute against the current folder, so
// that a service started from another folder writes to the same file.
std::string AbsolutePath(const std::string& path);

// Makes the folder that holds filePath, with its parents; false when it
// cannot be made (a missing folder only loses the log's lines).
bool MakeFolderOf(const std::string& filePath);

// True when the user may create (or already may write) filePath: tried by
// opening it for writing, and a file made only to try is removed again.
bool CanWriteFile(const std::string& filePath);

// The user's own folder for the window's log, with its trailing separator:
// $XDG_STATE_HOME/VelkoPushServer/ (default ~/.local/state) on Linux,
// %LOCALAPPDATA%\VelkoPushServer\ on Windows; empty when it cannot be read.
std::string UserLogFolder();

// The window's log: in programFolder (ProgramFolder(): the portable folder)
// where the user can create it there, else in the user's own folder, which is
// made when missing.
std::string WindowLogFileName(const std::string& programFolder);
