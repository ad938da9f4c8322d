// The Windows directory that "&View log" starts notepad.exe from, read from the
// real system.
#include "windows_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The error box shows the text as UTF-8: a localised message's letters
// beyond ASCII must arrive as the system's own wide text has them.
TEST(SystemErrorText, IsTheSystemsWideTextInUtf8) {
    const DWORD french = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
    wchar_t* wide = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_ACCESS_DENIED, french, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    std::wstring expected(wide != nullptr ? wide : L"", length);
    LocalFree(wide);
    while (!expected.empty() && (expected.back() <= L' ' || expected.back() == L'.'))
        expected.pop_back();
    if (expected.empty() ||
        std::all_of(expected.begin(), expected.end(), [](wchar_t c) { return c < 0x80; }))
        GTEST_SKIP() << "no French system message with letters beyond ASCII here";

    const std::string text = SystemErrorText(ERROR_ACCESS_DENIED, french);
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0);
    ASSERT_GT(wideLength, 0) << "not UTF-8: " << text;
    std::wstring decoded(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), decoded.data(),
                        wideLength);
    EXPECT_TRUE(decoded == expected);
}

} // namespace
