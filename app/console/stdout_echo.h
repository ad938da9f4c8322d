// TStdoutEcho: prints the log's lines on standard output without ever holding
// up whoever hands them over. Lines wait in a bounded queue for a thread of
// their own; when a reader stops reading and the queue is full, further lines
// are dropped and counted, and once output moves again one notice says how
// many. A reader that goes away switches the echo off, as if the output were
// a null device. A line is printed whole or not at all: after a failed write
// the next line still starts on a line of its own.
#pragma once

#include "standard_output.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TStdoutEcho {
public:
    using TWrite = std::function<TOutputResult(std::string_view text)>;
    // The notice printed in place of dropped lines: one whole line, line feed included.
    using TDroppedNotice = std::function<std::string(std::uint64_t dropped)>;

    // About a second of the busiest log (1,000 cycles a second); what it holds
    // is all the memory a stalled output can cost.
    static constexpr std::size_t DefaultCapacity = 256 * 1024;

    TStdoutEcho(TWrite write, TDroppedNotice notice, std::size_t capacity = DefaultCapacity);
    // Stops with no grace: what is not printed yet is given up.
    ~TStdoutEcho();
    TStdoutEcho(const TStdoutEcho&) = delete;
    TStdoutEcho& operator=(const TStdoutEcho&) = delete;

    // Any thread; never waits for the output. lines: whole lines, each ending in a line feed.
    void Add(std::string_view lines);
    // Gives the output at most grace to take what waits, then gives up on the
    // rest. A write that is stuck is left behind on its thread, which ends
    // with the process.
    void Stop(std::chrono::milliseconds grace);

private:
    struct TState;
    static void Run(std::shared_ptr<TState> state);

    // Shared with the printing thread, which may outlive this object.
    std::shared_ptr<TState> FState;
};
