// The Windows directory that "&View log" starts notepad.exe from, read from the
// real system.
#include "windows_directory.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace {

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(WindowsDirectory, IsAnExistingDirectoryHoldingNotepad) {
    const std::string directory = GetWindowsDirectoryPath();
    ASSERT_FALSE(directory.empty());
    // The caller appends "\notepad.exe", so the text must not end in a separator.
    EXPECT_NE(directory.back(), '\\');
    EXPECT_TRUE(IsDirectory(directory)) << directory;
    const std::string notepad = directory + "\\notepad.exe";
    EXPECT_NE(GetFileAttributesA(notepad.c_str()), INVALID_FILE_ATTRIBUTES) << notepad;
}

} // namespace
