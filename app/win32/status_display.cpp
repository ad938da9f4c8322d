#include "status_display.h"

#include "window_texts.h"

#include "server/display_batch.h"

#include <windows.h>

#include <algorithm>
#include <utility>

TStatusDisplay::TStatusDisplay(TControls controls, TClock clock)
    : FControls(std::move(controls)), FClock(std::move(clock)) {}

// The picture shown first, then the others hidden, so the place is never empty.
void TStatusDisplay::ShowPicture(TStatusPicture picture) const {
    const HWND shown = FControls.Pictures[static_cast<std::size_t>(picture)];
    ShowWindow(shown, SW_SHOW);
    for (const HWND image : FControls.Pictures)
        if (image != shown)
            ShowWindow(image, SW_HIDE);
}

void TStatusDisplay::Apply(const TDisplayBatch& batch) {
    // A hold that is over by now ends before the new statuses come in.
    const TStatusHold::TTime now = FClock();
    FHold.TimerFired(now);
    for (const TServerEvent& status : batch.Statuses())
        FHold.Apply(status, now);
    Show(now);
}

void TStatusDisplay::TimerFired() {
    KillTimer(FControls.Window, TimerId);
    FTimerRunning = false;
    const TStatusHold::TTime now = FClock();
    FHold.TimerFired(now);
    Show(now);
}

void TStatusDisplay::SetObserver(TObserver observer) {
    FObserver = std::move(observer);
}

void TStatusDisplay::Show(TStatusHold::TTime now) {
    if (FHold.TakeChanged()) {
        const TStatusHold::TStatus& shown = FHold.Shown();
        FControls.SetCaption(WideFromUtf8(shown.Text));
        ShowPicture(shown.Picture);
        if (FObserver)
            FObserver(shown, now);
    }
    // A timer that goes off early finds the hold still running and is set again.
    if (const std::optional<TStatusHold::TTime> ends = FHold.HoldEnds(); ends && !FTimerRunning) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ends - now);
        SetTimer(FControls.Window, TimerId,
                 static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(left.count(), 1)),
                 nullptr);
        FTimerRunning = true;
    }
}
