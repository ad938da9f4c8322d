// The reference display that the tests, the fuzzer and the simulation build a
// face's view with: events applied one at a time, exactly as each event says,
// or a folded batch (TDisplayBatch) applied as a face applies it. Its status
// line also runs through a window's status hold at the display's own time, so
// that a batch must leave the hold as its events one by one would.
#pragma once

#include "server/display_batch.h"
#include "server/server_events.h"
#include "server/status_hold.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

struct TShownStatus {
    std::string Text;
    TStatusPicture Picture = TStatusPicture::Disabled;
    bool Held = false;
    bool operator==(const TShownStatus&) const = default;
};

inline void PrintTo(const TShownStatus& status, std::ostream* os) {
    *os << '"' << status.Text << "\" picture " << static_cast<int>(status.Picture)
        << (status.Held ? " held" : "");
}

struct TReferenceDisplay {
    std::string ServerIP;
    // The status line as last published, without the hold.
    std::string Status;
    TStatusPicture Picture = TStatusPicture::Disabled;
    // The window's status line, held at Now.
    TStatusHold Hold;
    TStatusHold::TTime Now;
    std::int32_t Connections = 0;
    bool LastShown = false;
    TLocalTime LastTime;
    std::string LastIP;
    std::int32_t LastPort = 0;
    std::int32_t LastNad = 0;
    std::string Response;
    std::vector<std::string> Devices;
    bool ShutdownReady = false;
    // What was applied, in order (a batch gives only what it kept).
    std::vector<TShownStatus> StatusHistory;
    std::vector<std::string> Responses;

    // What is on screen, histories aside.
    bool operator==(const TReferenceDisplay& other) const {
        return ServerIP == other.ServerIP && Status == other.Status && Picture == other.Picture &&
               Hold.Shown() == other.Hold.Shown() && Hold.Latest() == other.Hold.Latest() &&
               Hold.HoldEnds() == other.Hold.HoldEnds() && Connections == other.Connections &&
               LastShown == other.LastShown && LastIP == other.LastIP &&
               LastPort == other.LastPort && LastNad == other.LastNad &&
               Response == other.Response && Devices == other.Devices &&
               ShutdownReady == other.ShutdownReady;
    }

    void Apply(const TServerEvent& event) {
        switch (event.Kind) {
        case TServerEventKind::ServerIPShown:
            ServerIP = event.Text;
            break;
        case TServerEventKind::StatusShown:
            ShowStatus(event);
            break;
        case TServerEventKind::ConnectionsShown:
            Connections = event.Number;
            break;
        case TServerEventKind::LastConnectionShown:
            ShowLast(event);
            break;
        case TServerEventKind::LastConnectionCleared:
            Connections = 0;
            ClearLast();
            break;
        case TServerEventKind::ResponseShown:
            ShowResponse(event.Text);
            break;
        case TServerEventKind::DeviceLineAdded:
            Devices.push_back(event.Text);
            break;
        case TServerEventKind::DeviceLineReplaced:
            Line(event.Index) = event.Text;
            break;
        case TServerEventKind::DevicesCleared:
            Devices.clear();
            break;
        case TServerEventKind::ShutdownReady:
            ShutdownReady = true;
            break;
        }
    }

    // As a face applies a folded batch: each label once, then the list's edits.
    void Apply(const TDisplayBatch& batch) {
        if (batch.ServerIP)
            ServerIP = *batch.ServerIP;
        if (batch.LastConnection == TDisplayBatch::TChange::Cleared) {
            Connections = 0;
            ClearLast();
        } else if (batch.LastConnection == TDisplayBatch::TChange::Shown) {
            ShowLast(batch.LastConnectionShown);
        }
        if (batch.Connections)
            Connections = *batch.Connections;
        for (const TServerEvent& status : batch.Statuses())
            ShowStatus(status);
        if (batch.Response)
            ShowResponse(*batch.Response);
        if (batch.DevicesCleared)
            Devices.clear();
        for (const auto& [index, text] : batch.ReplacedLines)
            Line(index) = text;
        Devices.insert(Devices.end(), batch.AddedLines.begin(), batch.AddedLines.end());
        ShutdownReady = ShutdownReady || batch.ShutdownReady;
    }

    // The display's time moves on; a hold that is over ends.
    void MoveOn(std::chrono::steady_clock::duration elapsed) {
        Now += elapsed;
        if (const auto ends = Hold.HoldEnds(); ends && *ends <= Now)
            Hold.TimerFired(*ends);
    }

private:
    std::string& Line(std::size_t index) {
        if (index >= Devices.size())
            throw std::out_of_range("a replaced device line that is not shown");
        return Devices[index];
    }
    void ShowStatus(const TServerEvent& event) {
        Status = event.Text;
        Picture = event.Picture;
        Hold.Apply(event, Now);
        StatusHistory.push_back({event.Text, event.Picture, event.Held});
    }
    void ShowResponse(const std::string& text) {
        Response = text;
        Responses.push_back(text);
    }
    void ShowLast(const TServerEvent& event) {
        LastShown = true;
        LastTime = event.Time;
        LastIP = event.Text;
        LastPort = event.Number;
        LastNad = event.Nad;
    }
    // The last connection's labels, its response among them.
    void ClearLast() {
        LastShown = false;
        LastTime = {};
        LastIP.clear();
        LastPort = 0;
        LastNad = 0;
        Response.clear();
    }
};
