/*
 * Tries the program's folder first, and returns that same path again when no user folder can be
 * named.
 */
#include "program_folder.h"

std::string WindowLogFileName(const std::string& programFolder) {
    const std::string beside = programFolder + LogFileBaseName;
    if (CanWriteFile(beside))
        return beside;
    const std::string own = UserLogFolder();
    if (own.empty())
        return beside;
    const std::string path = own + LogFileBaseName;
    MakeFolderOf(path);
    return path;
}
