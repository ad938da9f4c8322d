// A batch of the push service's events folded into what a face has to change:
// the last text of each label, the last status, and the device list's edits
// in their final form. Applying a batch gives the same display as applying its
// events one by one, but touches each widget at most once, so a face's cost
// per wake-up does not grow with the number of pushes behind it.
#pragma once

#include "server/server_events.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TDisplayBatch {
    // linesShown: how many device lines the face shows before the batch.
    // The events by value: a caller done with them moves them in.
    explicit TDisplayBatch(std::size_t linesShown, std::vector<TServerEvent> events = {});

    enum class TChange : std::uint8_t { Unchanged, Cleared, Shown };

    std::optional<std::string> ServerIP;
    std::optional<std::int32_t> Connections;
    // Time, IP, port and NAD of the last connection: the last LastConnectionShown
    // event (Shown), or empty labels (Cleared).
    TChange LastConnection = TChange::Unchanged;
    TServerEvent LastConnectionShown;
    std::optional<std::string> Response;
    // First empty the list, then replace lines by index, then append.
    bool DevicesCleared = false;
    std::map<std::size_t, std::string> ReplacedLines;
    std::vector<std::string> AddedLines;
    bool ShutdownReady = false;

    // By value: what the batch keeps of the event is moved, not copied.
    void Apply(TServerEvent event);
    // The batch's StatusShown events that decide what a window's status hold
    // shows, in order: at most four. Taken at one moment, they leave a
    // TStatusHold as all the batch's status events would: the last one is the
    // latest status, the first held one is what an idle hold shows, and the
    // last one set outright before it and overall are shown as they come.
    std::vector<TServerEvent> Statuses() const;
    // The batch as events again, at most one per label and per line, that
    // give the same display.
    std::vector<TServerEvent> ToEvents() const;

private:
    struct TNumberedStatus {
        std::size_t Number = 0;
        TServerEvent Event;
    };
    void NoteStatus(const TServerEvent& event);

    std::size_t FLinesBefore = 0;
    std::size_t FStatusCount = 0;
    std::optional<TNumberedStatus> FFirstHeld;
    std::optional<TNumberedStatus> FLastOutrightBeforeHeld;
    std::optional<TNumberedStatus> FLastOutright;
    std::optional<TNumberedStatus> FLastStatus;
};
