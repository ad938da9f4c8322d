// What the push service publishes for its faces: an ordered stream of events,
// each a value that a face applies on its own thread, and a snapshot of the
// display. No toolkit: a face turns these into its own widgets.
#pragma once

#include "comm/uCommunication.h"
#include "server/local_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The four status pictures; exactly one is shown at a time.
enum class TStatusPicture : std::uint8_t { Disabled, Active, Error, Ping };

enum class TServerEventKind : std::uint8_t {
    ServerIPShown,         // Text: the server's address
    StatusShown,           // Text: the status line; Picture; Held: the cycle's status, which a
                           // window holds on screen for a while (server/status_hold.h)
    ConnectionsShown,      // Number: the connection count
    LastConnectionShown,   // Time of the push, Text: sender IP, Number: sender port, Nad
    LastConnectionCleared, // the count shows 0 and the last-connection labels are empty
    ResponseShown,         // Text: "" while a request is under way, then "ACK", "NAK" or "timeout"
    DeviceLineAdded,       // Text: the new last line
    DeviceLineReplaced,    // Index: the line, Text: its new text
    DevicesCleared,        // the device list is empty
    ShutdownReady,         // the last cycle has ended and the server is closed
};

struct TServerEvent {
    TServerEventKind Kind = TServerEventKind::ServerIPShown;
    std::string Text;
    TStatusPicture Picture = TStatusPicture::Disabled;
    bool Held = false;
    std::int32_t Number = 0;
    std::int32_t Nad = 0;
    std::size_t Index = 0;
    TLocalTime Time;
};

// The display and the cycle's state at one moment.
struct TServerView {
    std::string ServerIP;
    std::string ServerStatus;
    TStatusPicture Picture = TStatusPicture::Disabled;
    std::int32_t ConnectionCount = 0;
    std::size_t DeviceCount = 0;
    // From the accepted push until its reply or time-out has been handled.
    bool PushPending = false;
    TCommState State = csInitial;
    bool NotifyArmed = false;
    // The bound port while the server is open.
    std::optional<int> BoundPort;
    // The adapter in use, as the communicator's record holds it.
    std::string AdapterName;
    std::string AdapterIP;
};

// The adapter selector's lines, in the system's order, and the line of the
// adapter in use (-1: none).
struct TAdapterChoice {
    std::vector<std::string> Lines;
    int Selected = -1;
};
