// lblServerStatus and its four pictures: each status of the push cycle stays
// on screen for the hold time of this window's own clock from the moment it is
// shown (server/status_hold.h). The window's one-shot timer runs only while a
// hold does, so an idle window still costs nothing.
#pragma once

#include "server/status_hold.h"

#include <array>
#include <functional>
#include <string>

struct HWND__;
struct TDisplayBatch;

class TStatusDisplay {
public:
    struct TControls {
        // Gets the hold's WM_TIMER, with TimerId.
        HWND__* Window = nullptr;
        // Sets the status line's caption.
        std::function<void(const std::wstring&)> SetCaption;
        // The pictures, in the order of TStatusPicture.
        std::array<HWND__*, 4> Pictures{};
    };
    using TClock = std::function<TStatusHold::TTime()>;
    using TObserver = std::function<void(const TStatusHold::TStatus&, TStatusHold::TTime)>;

    static constexpr unsigned TimerId = 1;

    explicit TStatusDisplay(TControls controls, TClock clock = std::chrono::steady_clock::now);

    void ShowPicture(TStatusPicture picture) const;
    void Apply(const TDisplayBatch& batch);
    // The window's WM_TIMER with TimerId.
    void TimerFired();
    // For tests: sees every status shown, with the moment on this window's clock.
    void SetObserver(TObserver observer);

private:
    void Show(TStatusHold::TTime now);

    const TControls FControls;
    const TClock FClock;
    TStatusHold FHold;
    bool FTimerRunning = false;
    TObserver FObserver;
};
