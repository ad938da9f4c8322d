// The communication log's writer on real files: order and line ends, lines
// that are lost whole when the file cannot be written, and logging that
// resumes as soon as it can.
#include "server/log_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const TLocalTime Evening{2009, 12, 13, 22, 5, 7, 123};

std::string FileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LogWriter : public ::testing::Test {
protected:
    LogWriter() {
        static std::atomic<int> counter = 0;
        FFolder = fs::temp_directory_path() /
                  ("velko-log-test-" + std::to_string(counter++) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(FFolder);
    }
    ~LogWriter() override {
        std::error_code ignored;
        fs::permissions(FFolder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(FFolder, ignored);
    }
    fs::path Log() const { return FFolder / "VelkoPushServer.log"; }

    fs::path FFolder;
};

TEST_F(LogWriter, AppendsEveryLineInOrderWithCRLF) {
    { std::ofstream(Log(), std::ios::binary) << "13.12.2009 22:00:00.000 earlier run\r\n"; }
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
    std::string echoed;
    {
        TLogWriter writer(Log().string(), ".", [&](const std::string& lines) { echoed += lines; });
        writer.Add(Evening, "shown only", false);
        writer.Add(Evening, "both", true);
        writer.Flush();
        EXPECT_EQ(FileText(Log()), "13.12.2009 22.05.07.123 both\r\n");
    }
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
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(LogWriter, AReadOnlyFileKeepsItsTextAndLosesTheLine) {
    { std::ofstream(Log(), std::ios::binary) << "kept\r\n"; }
    fs::permissions(Log(), fs::perms::owner_read, fs::perm_options::replace);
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
    for (std::thread& thread : threads)
        thread.join();
    writer.Stop();
    std::istringstream text(FileText(Log()));
    std::string line;
    int lines = 0;
    int lastOfThread[4] = {-1, -1, -1, -1};
    while (std::getline(text, line)) {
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
