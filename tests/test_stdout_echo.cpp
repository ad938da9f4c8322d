// The headless server's standard output echo against a scripted output: a
// reader that stops reading, one that goes away, a write that fails half-way.
// Whatever the output does, Add never waits and every line is either printed
// whole or counted in a notice.
#include "stdout_echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// What the echo wrote, and what the next writes answer. Shared with the echo's
// thread, which may outlive a test that gave up on it.
struct TScriptedOutput {
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Text;
    int Writes = 0;
    // While closed, a write waits: a reader that does not read.
    bool Open = true;
    // Answers for the next writes, in order; then everything is written.
    // Failed and Closed write the given number of bytes first.
    std::deque<TOutputResult> Script;

    TOutputResult Write(std::string_view text) {
        std::unique_lock lock(Lock);
        ++Writes;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
        TOutputResult result{TOutputStatus::Written, text.size()};
        if (!Script.empty()) {
            result = Script.front();
            Script.pop_front();
        }
        Text.append(text.substr(0, result.Written));
        return result;
    }
    void SetOpen(bool open) {
        std::lock_guard lock(Lock);
        Open = open;
        Changed.notify_all();
    }
    void WaitForWrites(int count) {
        std::unique_lock lock(Lock);
        ASSERT_TRUE(Changed.wait_for(lock, 10s, [&] { return Writes >= count; }));
    }
    int WriteCount() {
        std::lock_guard lock(Lock);
        return Writes;
    }
    std::string Written() {
        std::lock_guard lock(Lock);
        return Text;
    }
};

std::string Notice(std::uint64_t dropped) {
    return "[" + std::to_string(dropped) + " dropped]\n";
}

std::unique_ptr<TStdoutEcho> EchoTo(const std::shared_ptr<TScriptedOutput>& output,
                                    std::size_t capacity = TStdoutEcho::DefaultCapacity) {
    return std::make_unique<TStdoutEcho>(
        [output](std::string_view text) { return output->Write(text); }, Notice, capacity);
}

std::string Line(int number) {
    return "line " + std::to_string(number) + "\n";
}

std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(StdoutEcho, PrintsEveryLineInOrderWhenTheReaderKeepsUp) {
    auto output = std::make_shared<TScriptedOutput>();
    auto echo = EchoTo(output);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        echo->Add(Line(i));
        expected += Line(i);
    }
    echo->Stop(10s);
    EXPECT_EQ(output->Written(), expected);
}

// The reader stops reading: Add goes on at once, the queue keeps to its
// capacity, and once the reader is back one notice counts the lines missing.
TEST(StdoutEcho, DropsAndCountsLinesWhileTheReaderStalls) {
    auto output = std::make_shared<TScriptedOutput>();
    const std::size_t capacity = 1000;
    auto echo = EchoTo(output, capacity);
    output->SetOpen(false);
    echo->Add(Line(0));
    output->WaitForWrites(1); // stuck in the first write
    const int added = 5000;   // about 40 times the capacity
    for (int i = 1; i < added; ++i)
        echo->Add(Line(i));
    output->SetOpen(true);
    echo->Stop(10s);

    const std::string written = output->Written();
    const std::size_t notice = written.find(" dropped]\n");
    ASSERT_NE(notice, std::string::npos) << written;
    const std::size_t noticeStart = written.rfind('[', notice);
    const std::size_t dropped = std::stoul(written.substr(noticeStart + 1));
    const std::string before = written.substr(0, noticeStart);
    const std::string after = written.substr(notice + 10);
    // The stuck line, then what the queue held: at most its capacity.
    EXPECT_EQ(before, Line(0));
    EXPECT_LE(after.size(), capacity);
    EXPECT_EQ(CountLines(before) + dropped + CountLines(after), static_cast<std::size_t>(added));
    // What is kept is the oldest lines, whole, in order.
    std::string expected;
    for (int i = 1; expected.size() < after.size(); ++i)
        expected += Line(i);
    EXPECT_EQ(after, expected);
}

// A reader that goes away: the echo switches off and writes nothing more.
TEST(StdoutEcho, SwitchesOffWhenTheReaderGoesAway) {
    auto output = std::make_shared<TScriptedOutput>();
    output->Script.push_back({TOutputStatus::Closed, 0});
    auto echo = EchoTo(output);
    echo->Add(Line(1));
    output->WaitForWrites(1);
    for (int i = 2; i < 100; ++i)
        echo->Add(Line(i));
    echo->Stop(10s);
    EXPECT_EQ(output->WriteCount(), 1);
    EXPECT_EQ(output->Written(), "");
}

// A write that fails half-way (a full disk) loses the rest of that line, and
// the next line printed still starts on a line of its own.
TEST(StdoutEcho, AfterAShortWriteTheNextLineStartsOnItsOwnLine) {
    auto output = std::make_shared<TScriptedOutput>();
    // "line 1\nli" made it, then the disk was full; then a second failure with nothing written.
    output->Script.push_back({TOutputStatus::Failed, 9});
    output->Script.push_back({TOutputStatus::Failed, 0});
    auto echo = EchoTo(output);
    echo->Add(Line(1) + Line(2) + Line(3));
    output->WaitForWrites(1);
    echo->Add(Line(4));
    output->WaitForWrites(2);
    echo->Add(Line(5));
    echo->Stop(10s);
    // Lines 2 and 3 were lost in the first write, 4 in the second; its line
    // end is the first thing written once there is room.
    EXPECT_EQ(output->Written(), "line 1\nli\n[3 dropped]\nline 5\n");
}

// A stop gives up on a write that never returns, so the program can end.
TEST(StdoutEcho, StopGivesUpOnAStuckWrite) {
    auto output = std::make_shared<TScriptedOutput>();
    output->SetOpen(false);
    auto echo = EchoTo(output);
    echo->Add(Line(1));
    output->WaitForWrites(1);
    echo->Add(Line(2));
    echo->Stop(50ms);
    echo.reset();
    // Still stuck: the stop did not wait for it. Letting it go ends its thread.
    EXPECT_EQ(output->Written(), "");
    output->SetOpen(true);
}

} // namespace
