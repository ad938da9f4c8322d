/*
 * Folds a run of display events into their net effect, applied in order: a later value for a label
 * overwrites the earlier one. Edits to device lines are split by whether the line was there before
 * the batch or was added within it. Statuses are numbered as they arrive, so the few that are kept
 * can be put back in order. ToEvents writes the result out as a list again, which TEventQueue puts
 * back in its queue and may fold once more.
 */
#include "server/display_batch.h"

#include <algorithm>
#include <utility>

TDisplayBatch::TDisplayBatch(std::size_t linesShown, std::vector<TServerEvent> events)
    : FLinesBefore(linesShown) {
    for (TServerEvent& event : events)
        Apply(std::move(event));
}

void TDisplayBatch::Apply(TServerEvent event) {
    switch (event.Kind) {
    case TServerEventKind::ServerIPShown:
        ServerIP = std::move(event.Text);
        break;
    case TServerEventKind::StatusShown:
        NoteStatus(event);
        break;
    case TServerEventKind::ConnectionsShown:
        Connections = event.Number;
        break;
    case TServerEventKind::LastConnectionShown:
        LastConnection = TChange::Shown;
        LastConnectionShown = std::move(event);
        break;
    case TServerEventKind::LastConnectionCleared:
        // A count or response noted earlier in the batch must not outlive the clear; later events
        // may set both again.
        Connections = 0;
        LastConnection = TChange::Cleared;
        Response = std::string();
        break;
    case TServerEventKind::ResponseShown:
        Response = std::move(event.Text);
        break;
    case TServerEventKind::DeviceLineAdded:
        AddedLines.push_back(std::move(event.Text));
        break;
    case TServerEventKind::DeviceLineReplaced:
        // A line added in this batch is changed where it waits to be added.
        if (event.Index >= FLinesBefore) {
            // With 5 lines before the batch, index 6 is AddedLines[1]; an index past the added
            // lines is ignored.
            if (event.Index - FLinesBefore < AddedLines.size())
                AddedLines[event.Index - FLinesBefore] = std::move(event.Text);
        } else
            ReplacedLines[event.Index] = std::move(event.Text);
        break;
    case TServerEventKind::DevicesCleared:
        DevicesCleared = true;
        // From here indexes count from the first line added after the clear, so ReplacedLines
        // stays empty for the rest of the batch.
        FLinesBefore = 0;
        ReplacedLines.clear();
        AddedLines.clear();
        break;
    case TServerEventKind::ShutdownReady:
        ShutdownReady = true;
        break;
    }
}

void TDisplayBatch::NoteStatus(const TServerEvent& event) {
    const TNumberedStatus numbered{FStatusCount++, event};
    if (event.Held) {
        if (!FFirstHeld)
            FFirstHeld = numbered;
    } else {
        // Frozen once a held status arrives, while FLastOutright goes on following later ones.
        if (!FFirstHeld)
            FLastOutrightBeforeHeld = numbered;
        FLastOutright = numbered;
    }
    FLastStatus = numbered;
}

std::vector<TServerEvent> TDisplayBatch::Statuses() const {
    std::vector<const TNumberedStatus*> kept;
    for (const auto* status : {&FLastOutrightBeforeHeld, &FFirstHeld, &FLastOutright, &FLastStatus})
        if (*status)
            kept.push_back(&**status);
    std::sort(kept.begin(), kept.end(),
              [](const auto* a, const auto* b) { return a->Number < b->Number; });
    std::vector<TServerEvent> events;
    // One status can fill several slots: outright, held, outright gives numbers 0, 1, 2, 2, and
    // the repeated 2 is dropped.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (i == 0 || kept[i]->Number != kept[i - 1]->Number)
            events.push_back(kept[i]->Event);
    return events;
}

std::vector<TServerEvent> TDisplayBatch::ToEvents() const {
    std::vector<TServerEvent> events;
    // The returned reference holds only until the next event is added, so callers set Number or
    // Index at once.
    const auto add = [&events](TServerEventKind kind, std::string text = {}) -> TServerEvent& {
        TServerEvent& event = events.emplace_back();
        event.Kind = kind;
        event.Text = std::move(text);
        return event;
    };
    // A clear first: the count and the response it empties follow as they end.
    if (LastConnection == TChange::Cleared)
        add(TServerEventKind::LastConnectionCleared);
    else if (LastConnection == TChange::Shown)
        events.push_back(LastConnectionShown);
    if (ServerIP)
        add(TServerEventKind::ServerIPShown, *ServerIP);
    for (TServerEvent& status : Statuses())
        events.push_back(std::move(status));
    if (Connections)
        add(TServerEventKind::ConnectionsShown).Number = *Connections;
    if (Response)
        add(TServerEventKind::ResponseShown, *Response);
    // The clear must precede the additions, or it would remove them too.
    if (DevicesCleared)
        add(TServerEventKind::DevicesCleared);
    for (const auto& [index, line] : ReplacedLines)
        add(TServerEventKind::DeviceLineReplaced, line).Index = index;
    for (const std::string& line : AddedLines)
        add(TServerEventKind::DeviceLineAdded, line);
    if (ShutdownReady)
        add(TServerEventKind::ShutdownReady);
    return events;
}
