// What the windows' status tests share: the statuses a window showed, each
// with the moment on that window's own clock, and the check that every fast
// cycle was on screen as "answering", in yellow, for the whole hold.
#pragma once

#include "server/status_hold.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

struct TStatusOnScreen {
    std::string Text;
    // The picture the window showed with it.
    TStatusPicture Picture = TStatusPicture::Disabled;
    TStatusHold::TTime At;
};

// Gaps between pushes, 105 to 400 ms, the same each run.
class TPushGaps {
public:
    std::chrono::milliseconds Next() {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(105, 400)(FRandom));
    }

private:
    std::mt19937 FRandom{20091213};
};

// How long each answering text stayed on screen, in order.
inline std::vector<std::chrono::milliseconds>
AnsweringTimes(const std::vector<TStatusOnScreen>& shown, const std::string& answering) {
    std::vector<std::chrono::milliseconds> times;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i)
        if (shown[i].Text == answering)
            times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(shown[i + 1].At -
                                                                                  shown[i].At));
    return times;
}

// "min X ms, median Y ms" of those times, for the test's output.
inline std::string SummariseTimes(std::vector<std::chrono::milliseconds> times) {
    if (times.empty())
        return "none";
    std::sort(times.begin(), times.end());
    return "min " + std::to_string(times.front().count()) + " ms, median " +
           std::to_string(times[times.size() / 2].count()) + " ms";
}

// Empty when each of the cycles showed the answering text with the yellow
// picture, and kept it for at least the hold time; otherwise what went wrong.
inline std::string CheckAnsweringHeld(const std::vector<TStatusOnScreen>& shown, int cycles,
                                      const std::string& answering) {
    int seen = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].Text != answering)
            continue;
        ++seen;
        const std::string which = "answering #" + std::to_string(seen);
        if (shown[i].Picture != TStatusPicture::Ping)
            return which + " without the yellow picture";
        if (i + 1 == shown.size())
            return which + " never gave way";
        const auto held =
            std::chrono::duration_cast<std::chrono::milliseconds>(shown[i + 1].At - shown[i].At);
        if (held < TStatusHold::HoldTime)
            return which + " was on screen for " + std::to_string(held.count()) + " ms";
    }
    if (seen != cycles)
        return "answering shown " + std::to_string(seen) + " times for " + std::to_string(cycles) +
               " cycles";
    return {};
}
