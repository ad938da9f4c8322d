// The status line as a window shows it. Each status text of the push cycle
// that a window shows stays there for at least HoldTime of that window's own
// clock, from the moment the window shows it; at the end of the hold the
// window shows the status of that moment, and that one is not held. So a fast
// cycle still shows "answering" with its picture for HoldTime, however late
// its events reach the window, and a cycle that starts and ends inside a hold
// is never shown as answering. No toolkit: each window drives it from its own
// one-shot timer, armed only while a hold runs.
#pragma once

#include "server/server_events.h"

#include <chrono>
#include <optional>
#include <string>

class TStatusHold {
public:
    using TTime = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds HoldTime{100};

    struct TStatus {
        std::string Text;
        TStatusPicture Picture = TStatusPicture::Disabled;
        bool operator==(const TStatus&) const = default;
    };

    // A StatusShown event, taken at now on the window's clock.
    void Apply(const TServerEvent& event, TTime now);
    // The window's hold timer went off at now. A timer that goes off early
    // changes nothing: HoldEnds still says when to look again.
    void TimerFired(TTime now);

    // What the window shows.
    const TStatus& Shown() const { return FShown; }
    // The latest status published, which the window shows once no hold runs.
    const TStatus& Latest() const { return FLatest; }
    // True once after each change of what the window shows.
    bool TakeChanged();
    // When the running hold ends; none while no hold runs.
    std::optional<TTime> HoldEnds() const { return FHoldEnds; }

private:
    void Show(const TStatus& status);

    TStatus FShown;
    // The service's latest status, shown when the hold ends.
    TStatus FLatest;
    std::optional<TTime> FHoldEnds;
    bool FChanged = false;
};
