#include "users_file.h"

#include "password_hash.h"

#include <fstream>

namespace {

// What a Basic login can carry as a name: no colon, no control characters.
bool ValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == ':')
            return false;
    }
    return true;
}

// The reason a line is refused, or empty when it is a user.
std::string CheckLine(const std::string& line, const TUsers& users, std::string& name,
                      std::string& hash) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return "not name:hash";
    name = line.substr(0, colon);
    hash = line.substr(colon + 1);
    if (!ValidUserName(name))
        return "the name is empty, too long or holds control characters";
    if (!ValidPasswordHash(hash))
        return "the hash is not one --hash-password makes";
    if (users.count(name))
        return "the name is given twice";
    return {};
}

} // namespace

bool ReadUsersFile(const std::string& path, TUsers& users, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the users file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        std::string name, hash;
        const std::string reason = CheckLine(line, users, name, hash);
        if (!reason.empty()) {
            error = path + " line " + std::to_string(number) + ": " + reason;
            return false;
        }
        users.emplace(std::move(name), std::move(hash));
    }
    if (file.bad()) {
        error = "cannot read the users file " + path;
        return false;
    }
    if (users.empty()) {
        error = path + ": no users";
        return false;
    }
    return true;
}
