// The communication log's writer on real files: order and line ends, lines
// that are lost whole when the file cannot be written, and logging that
// resumes as soon as it can.
#include "server/log_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// Runs TLogWriter against real files in a temporary folder made for each test and compares the
// contents byte for byte. Lines go in through Add, and a test reads the file only after Flush,
// Stop or the writer's destruction, because before that the lines may not be on disk. All lines
// carry this one fixed stamp, so the expected text can be built from line numbers alone. The
// rotation tests add a byte cap and a number of old files to keep, then check which lines ended up
// in which file.
const TLocalTime Evening{2009, 12, 13, 22, 5, 7, 123};

// Binary mode keeps CR LF visible to the comparisons. A missing file reads as an empty string,
// just like an empty one, so tests that care about existence ask fs::exists.
std::string FileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LogWriter : public ::testing::Test {
protected:
    LogWriter() {
        // The counter separates fixtures within one process, and the clock value in the name
        // separates test processes running side by side.
        static std::atomic<int> counter = 0;
        FFolder = fs::temp_directory_path() /
                  ("velko-log-test-" + std::to_string(counter++) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(FFolder);
    }
    // Runs after the test body's writer is gone. The error_code overloads keep a failed clean-up
    // from throwing out of the destructor.
    ~LogWriter() override {
        std::error_code ignored;
        fs::permissions(FFolder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(FFolder, ignored);
    }
    // Only the path: the fixture doesn't create the file, so a test can first put old text, a
    // read-only file or a directory there.
    fs::path Log() const { return FFolder / "VelkoPushServer.log"; }

    fs::path FFolder;
};

TEST_F(LogWriter, AppendsEveryLineInOrderWithCRLF) {
    { std::ofstream(Log(), std::ios::binary) << "13.12.2009 22:00:00.000 earlier run\r\n"; }
    // The temporary stream above closes at its semicolon, so the earlier run's text is on disk
    // first and must survive in front of the new lines.
    TLogWriter writer(Log().string(), ":");
    for (int i = 0; i < 1000; ++i)
        writer.Add(Evening, "line " + std::to_string(i), true);
    writer.Stop();
    std::string expected = "13.12.2009 22:00:00.000 earlier run\r\n";
    for (int i = 0; i < 1000; ++i)
        expected += "13.12.2009 22:05:07.123 line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(FileText(Log()), expected);
}

TEST_F(LogWriter, LinesNotForTheFileReachOnlyTheEcho) {
    // Declared outside the block because the echo callback holds a reference to it and must not
    // outlive it.
    std::string echoed;
    {
        TLogWriter writer(Log().string(), ".", [&](const std::string& lines) { echoed += lines; });
        writer.Add(Evening, "shown only", false);
        writer.Add(Evening, "both", true);
        writer.Flush();
        EXPECT_EQ(FileText(Log()), "13.12.2009 22.05.07.123 both\r\n");
    }
    // Compared once the writer is destroyed, so no callback can still be appending. The echo gets
    // a bare LF where the file gets CR LF.
    EXPECT_EQ(echoed, "13.12.2009 22.05.07.123 shown only\n13.12.2009 22.05.07.123 both\n");
}

TEST_F(LogWriter, WithoutAFileLineOrEchoNothingIsCreated) {
    TLogWriter writer(Log().string(), ":");
    writer.Add(Evening, "not for the file", false);
    writer.Stop();
    EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(LogWriter, AFileThatCannotBeWrittenLosesItsLinesUntilItCanBe) {
    // A directory where the file should be: it can be neither opened nor created.
    fs::create_directory(Log());
    TLogWriter writer(Log().string(), ":");
    writer.Add(Evening, "lost", true);
    // Forces the failed attempt while the directory is still in the way; without it, "lost" might
    // be written after the removal below.
    writer.Flush();
    EXPECT_TRUE(fs::is_directory(Log()));
    fs::remove(Log());
    writer.Add(Evening, "written", true);
    writer.Stop();
    EXPECT_EQ(FileText(Log()), "13.12.2009 22:05:07.123 written\r\n");
}

TEST_F(LogWriter, AMissingFolderLosesTheLineSilently) {
    const fs::path missing = FFolder / "missing" / "VelkoPushServer.log";
    TLogWriter writer(missing.string(), ":");
    writer.Add(Evening, "lost", true);
    writer.Stop();
    // The writer must not create the missing folder on its own.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(LogWriter, AReadOnlyFileKeepsItsTextAndLosesTheLine) {
    { std::ofstream(Log(), std::ios::binary) << "kept\r\n"; }
    fs::permissions(Log(), fs::perms::owner_read, fs::perm_options::replace);
    // Probes whether the permission bits bind this user at all. Append mode leaves the text
    // untouched if the open succeeds.
    if (std::ofstream(Log(), std::ios::app).good()) {
        fs::permissions(Log(), fs::perms::owner_all, fs::perm_options::replace);
        GTEST_SKIP() << "this user writes read-only files (root)";
    }
    TLogWriter writer(Log().string(), ":");
    writer.Add(Evening, "lost", true);
    writer.Stop();
    EXPECT_EQ(FileText(Log()), "kept\r\n");
}

TEST_F(LogWriter, LinesAddedFromManyThreadsAreEachWrittenWhole) {
    TLogWriter writer(Log().string(), ":");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&writer, t] {
            for (int i = 0; i < 250; ++i)
                writer.Add(Evening, "thread " + std::to_string(t) + " line " + std::to_string(i),
                           true);
        });
    // Every Add has to be finished before Stop, or lines could come too late to be written.
    for (std::thread& thread : threads)
        thread.join();
    writer.Stop();
    std::istringstream text(FileText(Log()));
    std::string line;
    int lines = 0;
    // Starts at -1 so that each thread's first expected number is 0.
    int lastOfThread[4] = {-1, -1, -1, -1};
    while (std::getline(text, line)) {
        // The stamp and its blank take 24 characters and "thread " 7, so the thread digit is at
        // index 31. These checks are ASSERTs because the parsing below relies on that layout.
        ASSERT_EQ(line.substr(0, 31), "13.12.2009 22:05:07.123 thread ");
        ASSERT_EQ(line.back(), '\r');
        const int thread = line[31] - '0';
        const int number = std::stoi(line.substr(line.rfind(' ') + 1));
        // Each thread's lines keep their order.
        EXPECT_EQ(number, lastOfThread[thread] + 1);
        lastOfThread[thread] = number;
        ++lines;
    }
    EXPECT_EQ(lines, 1000);
}

} // namespace

// Rotation: each line below is its own batch (Flush after each), so the table
// can say exactly which lines end up in which file.
namespace {

// "13.12.2009 22:05:07.123 line 00\r\n": 33 bytes.
std::string NumberedLine(int i) {
    return "13.12.2009 22:05:07.123 line " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
           "\r\n";
}

// Both ends are included: Lines(3, 5) is three lines, 99 bytes.
std::string Lines(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i)
        text += NumberedLine(i);
    return text;
}

// Must match NumberedLine without its stamp and CR LF, which the writer adds itself.
std::string NumberedMessage(int i) {
    return "line " + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

struct TRotationCase {
    const char* Name;
    // A line that would take the file past this size goes into a fresh file instead.
    std::uint64_t MaxBytes;
    // How many numbered old files may remain; with 0 the full file is dropped rather than renamed.
    int Keep;
    int LineCount;
    // The current file first, then .1, .2 …; every file not listed is absent.
    std::vector<std::pair<int, int>> Files;
};

class LogRotation : public LogWriter, public ::testing::WithParamInterface<TRotationCase> {};

TEST_P(LogRotation, OldFilesMoveUpAndTheOldestIsDropped) {
    const TRotationCase& c = GetParam();
    {
        TLogWriter writer(Log().string(), ":", nullptr, TLogRotation{c.MaxBytes, c.Keep});
        for (int i = 0; i < c.LineCount; ++i) {
            writer.Add(Evening, NumberedMessage(i), true);
            writer.Flush();
        }
    }
    EXPECT_EQ(FileText(Log()), Lines(c.Files[0].first, c.Files[0].second));
    for (std::size_t n = 1; n < c.Files.size(); ++n)
        EXPECT_EQ(FileText(RotatedLogFileName(Log().string(), int(n))),
                  Lines(c.Files[n].first, c.Files[n].second))
            << "file ." << n;
    // The number after the last listed file must be absent: three entries cover the current file,
    // .1 and .2, so .3 is checked.
    EXPECT_FALSE(fs::exists(RotatedLogFileName(Log().string(), int(c.Files.size()))));
}

INSTANTIATE_TEST_SUITE_P(
    CapAndKeep, LogRotation,
    ::testing::Values(
        // Three lines fit in 100 bytes: the fourth starts a fresh file.
        TRotationCase{"ThreePerFileKeepTwo", 100, 2, 10, {{9, 9}, {6, 8}, {3, 5}}},
        TRotationCase{"ThreePerFileKeepFour", 100, 4, 10, {{9, 9}, {6, 8}, {3, 5}, {0, 2}}},
        TRotationCase{"ThreePerFileKeepNone", 100, 0, 10, {{9, 9}}},
        // A cap that the lines reach exactly: 99 bytes still fit.
        TRotationCase{"ExactlyAtTheCap", 99, 1, 7, {{6, 6}, {3, 5}}},
        // A cap smaller than one line: each file holds one whole line.
        TRotationCase{"CapBelowOneLine", 10, 3, 6, {{5, 5}, {4, 4}, {3, 3}, {2, 2}}},
        TRotationCase{"UnderTheCapNothingMoves", 1000, 4, 10, {{0, 9}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LogRotationNames, TheNumberGoesBeforeTheExtension) {
    EXPECT_EQ(RotatedLogFileName("C:\\Velko\\VelkoPushServer.log", 1),
              "C:\\Velko\\VelkoPushServer.1.log");
    EXPECT_EQ(RotatedLogFileName("/opt/v.d/VelkoPushServer.log", 4),
              "/opt/v.d/VelkoPushServer.4.log");
    // The only dot belongs to the folder, so it doesn't count as an extension and the number goes
    // at the end.
    EXPECT_EQ(RotatedLogFileName("/opt/v.d/log", 2), "/opt/v.d/log.2");
}

TEST_F(LogWriter, ABurstAcrossRotationsLosesAndSplitsNoLine) {
    const int count = 20000;
    {
        // 20000 lines of at most 37 bytes stay under 740,000 bytes, far too few to fill 1000 files
        // at this cap, so no old file is dropped and all the text can be checked.
        TLogWriter writer(Log().string(), ":", nullptr, TLogRotation{4096, 1000});
        // Bursts of a thousand lines, each gathered into batches as they come;
        // the Flush between bursts makes sure there are many batches, each past the cap.
        for (int i = 0; i < count; ++i) {
            writer.Add(Evening, "burst " + std::to_string(i), true);
            if (i % 1000 == 999)
                writer.Flush();
        }
    }
    std::string all;
    int files = 0;
    // The highest number is the oldest file, so counting down joins the text in the order it was
    // written.
    for (int n = 1000; n >= 1; --n) {
        const std::string old = RotatedLogFileName(Log().string(), n);
        if (!fs::exists(old))
            continue;
        const std::string text = FileText(old);
        // Each old file ends on a whole line and starts with a stamp.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << old;
        EXPECT_EQ(text.substr(0, 24), "13.12.2009 22:05:07.123 ") << old;
        all += text;
        ++files;
    }
    all += FileText(Log());
    // Each burst is over 33,000 bytes, so every burst after the first forces at least one
    // rotation: 19 for 20 bursts.
    EXPECT_GE(files, count / 1000 - 1);
    std::string expected;
    for (int i = 0; i < count; ++i)
        expected += "13.12.2009 22:05:07.123 burst " + std::to_string(i) + "\r\n";
    EXPECT_EQ(all, expected);
}

#ifndef _WIN32
TEST_F(LogWriter, AFailedRenameKeepsWritingAndRotatesOnceItCan) {
    // A non-empty folder where the old file should go: the rename fails.
    const fs::path blocker = RotatedLogFileName(Log().string(), 1);
    fs::create_directories(fs::path(blocker) / "inside");
    TLogWriter writer(Log().string(), ":", nullptr, TLogRotation{100, 1});
    for (int i = 0; i < 5; ++i) {
        writer.Add(Evening, NumberedMessage(i), true);
        writer.Flush();
    }
    EXPECT_EQ(FileText(Log()), Lines(0, 4));
    fs::remove_all(blocker);
    // With the folder gone, the next line triggers the rename again, and the oversized file moves
    // to .1 in one piece.
    writer.Add(Evening, NumberedMessage(5), true);
    writer.Flush();
    EXPECT_EQ(FileText(Log()), Lines(5, 5));
    EXPECT_EQ(FileText(blocker), Lines(0, 4));
}
#else
TEST_F(LogWriter, AFailedRenameKeepsWritingAndRotatesOnceItCan) {
    // Another program (an editor) holds the file open without sharing its deletion.
    { std::ofstream(Log(), std::ios::binary) << Lines(0, 2); }
    // Leaving out FILE_SHARE_DELETE makes a rename fail while the handle is open; FILE_SHARE_WRITE
    // still lets the writer append.
    HANDLE held =
        CreateFileW(Log().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TLogWriter writer(Log().string(), ":", nullptr, TLogRotation{100, 2});
    // The 99 bytes already in the file count towards the cap, so this first line already calls for
    // a rotation.
    writer.Add(Evening, NumberedMessage(3), true);
    writer.Flush();
    EXPECT_EQ(FileText(Log()), Lines(0, 3));
    EXPECT_FALSE(fs::exists(RotatedLogFileName(Log().string(), 1)));
    CloseHandle(held);
    writer.Add(Evening, NumberedMessage(4), true);
    writer.Flush();
    EXPECT_EQ(FileText(Log()), Lines(4, 4));
    EXPECT_EQ(FileText(RotatedLogFileName(Log().string(), 1)), Lines(0, 3));
}
#endif

} // namespace
