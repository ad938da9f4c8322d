#include "server/status_hold.h"

#include <utility>

void TStatusHold::Apply(const TServerEvent& event, TTime now) {
    const TStatus status{event.Text, event.Picture};
    FLatest = status;
    if (!event.Held) {
        // Set outright (start-up, an opened or failed socket): shown at once,
        // even during a hold.
        Show(status);
        return;
    }
    if (FHoldEnds)
        return;
    if (status.Text != FShown.Text)
        FHoldEnds = now + HoldTime;
    Show(status);
}

void TStatusHold::TimerFired(TTime now) {
    if (!FHoldEnds || now < *FHoldEnds)
        return;
    FHoldEnds.reset();
    Show(FLatest);
}

bool TStatusHold::TakeChanged() {
    return std::exchange(FChanged, false);
}

void TStatusHold::Show(const TStatus& status) {
    if (status == FShown)
        return;
    FShown = status;
    FChanged = true;
}
