// The web face's users: a file of "name:hash" lines (hashes as
// --hash-password prints them), read once at start. Blank lines and lines
// starting with # are skipped.
#pragma once

#include <map>
#include <string>

using TUsers = std::map<std::string, std::string>; // name → PHC hash

// The users in the file, or false and one line naming the file, the line's
// number and what is wrong with it. The error never quotes a line: it may
// hold a password typed in by mistake.
bool ReadUsersFile(const std::string& path, TUsers& users, std::string& error);
