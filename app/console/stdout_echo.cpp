#include "stdout_echo.h"

#include "server/log_file.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::uint64_t CountLines(std::string_view text) {
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

struct TStdoutEcho::TState {
    TState(TWrite write, TDroppedNotice notice, std::size_t capacity)
        : Write(std::move(write)), Notice(std::move(notice)), Capacity(capacity) {}

    const TWrite Write;
    const TDroppedNotice Notice;
    const std::size_t Capacity;

    std::mutex Lock;
    std::condition_variable Changed;
    std::string Queue;
    std::uint64_t Dropped = 0;
    bool Printing = false;
    bool Stopping = false;
    // Nothing more is printed: the reader went away, or the stop gave up.
    bool Off = false;
    bool Ended = false;

    // Printing thread only: the last write ended inside a line.
    bool Torn = false;

    // Writes the notice for dropped lines (if any) and then text; returns how
    // many lines were lost on the way. Sets Off when the reader went away.
    std::uint64_t Print(std::string_view text, std::uint64_t dropped);
    // One write; a failure loses the rest of text, counted in lost.
    bool PrintPart(std::string_view text, std::uint64_t& lost, bool& closed);
};

bool TStdoutEcho::TState::PrintPart(std::string_view text, std::uint64_t& lost, bool& closed) {
    const TOutputResult result = Write(text);
    if (result.Status == TOutputStatus::Written) {
        Torn = false;
        return true;
    }
    if (result.Written > 0)
        Torn = text[result.Written - 1] != '\n';
    lost += CountLines(text.substr(result.Written));
    closed = result.Status == TOutputStatus::Closed;
    return false;
}

std::uint64_t TStdoutEcho::TState::Print(std::string_view text, std::uint64_t dropped) {
    std::uint64_t lost = 0;
    bool closed = false;
    // The torn line's rest is lost (counted already); what follows starts on
    // a line of its own.
    std::uint64_t lineEndLost = 0;
    bool ok = !Torn || PrintPart("\n", lineEndLost, closed);
    if (ok && dropped > 0) {
        std::uint64_t noticeLost = 0;
        ok = PrintPart(Notice(dropped), noticeLost, closed);
        if (!ok)
            lost += dropped;
    } else {
        lost += dropped;
    }
    if (ok && !text.empty())
        ok = PrintPart(text, lost, closed);
    else if (!ok)
        lost += CountLines(text);
    if (closed) {
        std::lock_guard lock(Lock);
        Off = true;
    }
    return lost;
}

TStdoutEcho::TStdoutEcho(TWrite write, TDroppedNotice notice, std::size_t capacity)
    : FState(std::make_shared<TState>(std::move(write), std::move(notice), capacity)) {
    std::thread(Run, FState).detach();
}

TStdoutEcho::~TStdoutEcho() {
    Stop(std::chrono::milliseconds(0));
}

void TStdoutEcho::Add(std::string_view lines) {
    TState& state = *FState;
    bool wake = false;
    {
        std::lock_guard lock(state.Lock);
        if (state.Off || state.Stopping)
            return;
        const std::size_t room =
            state.Capacity > state.Queue.size() ? state.Capacity - state.Queue.size() : 0;
        const std::size_t taken = lines.size() <= room ? lines.size() : WholeLinesIn(lines, room);
        state.Queue.append(lines.substr(0, taken));
        state.Dropped += CountLines(lines.substr(taken));
        wake = !state.Printing && taken > 0;
    }
    if (wake)
        state.Changed.notify_all();
}

void TStdoutEcho::Stop(std::chrono::milliseconds grace) {
    TState& state = *FState;
    std::unique_lock lock(state.Lock);
    state.Stopping = true;
    state.Changed.notify_all();
    state.Changed.wait_for(lock, grace, [&] { return state.Ended; });
    if (!state.Ended) {
        state.Off = true;
        state.Queue = std::string();
        state.Changed.notify_all();
    }
}

void TStdoutEcho::Run(std::shared_ptr<TState> state) {
    std::string text;
    std::unique_lock lock(state->Lock);
    for (;;) {
        state->Changed.wait(lock,
                            [&] { return state->Off || state->Stopping || !state->Queue.empty(); });
        // Off, or stopping with everything printed.
        if (state->Off || (state->Queue.empty() && state->Dropped == 0))
            break;
        text.clear();
        text.swap(state->Queue);
        const std::uint64_t dropped = std::exchange(state->Dropped, 0);
        state->Printing = true;
        lock.unlock();
        const std::uint64_t lost = state->Print(text, dropped);
        lock.lock();
        state->Printing = false;
        state->Dropped += lost;
        if (state->Off)
            state->Queue = std::string();
    }
    state->Ended = true;
    state->Changed.notify_all();
}
