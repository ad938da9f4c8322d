#include "server/push_cycle.h"

#include "comm/frame_codec.h"
#include "net/uEthernetUtils.h"
#include "server/display_texts.h"

#include <array>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t WriteAddress = 1047;
constexpr std::uint16_t WriteSize = 2;
constexpr const char* ShutdownSeparator = "-----------------------------------------------";

std::int32_t NextConnectionCount(std::int32_t count) {
    return count >= TPushCycle::MaxConnectionCount ? 0 : count + 1;
}

TServerEvent Event(TServerEventKind kind, std::string text = {}) {
    TServerEvent event;
    event.Kind = kind;
    event.Text = std::move(text);
    return event;
}

THealthUpdate HealthUpdate(THealthUpdate::TKind kind) {
    THealthUpdate update;
    update.Kind = kind;
    return update;
}

} // namespace

void TCycleOutput::Clear() {
    Sends.clear();
    CloseServer = false;
    Health.clear();
    RequestSent = false;
    Events.clear();
    LogLines.clear();
}

TPushCycle::TPushCycle(std::string timeSeparator, bool publishEvents, bool logEcho)
    : FTimeSeparator(std::move(timeSeparator)), FPublishEvents(publishEvents), FLogEcho(logEcho) {}

TServerView TPushCycle::View() const {
    TServerView view;
    view.ServerIP = FServerIP;
    view.ServerStatus = FShownStatus.value_or("");
    view.Picture = FShownPicture;
    view.ConnectionCount = FConnectionCount;
    view.DeviceCount = FDeviceKeys.size();
    view.PushPending = FPushPending;
    view.State = FReceiver.State;
    view.NotifyArmed = FReceiver.NotifyArmed;
    view.BoundPort = FBoundPort;
    return view;
}

void TPushCycle::LogMessage(const TCycleTime& time, std::string message, TCycleOutput& out) const {
    if (Logging())
        out.LogLines.push_back(TLogEntry{time.Local, std::move(message), FLogToFile});
}

void TPushCycle::LogMessage(const TCycleTime& time, const char* message, TCycleOutput& out) const {
    if (Logging())
        out.LogLines.push_back(TLogEntry{time.Local, message, FLogToFile});
}

void TPushCycle::Publish(TServerEvent event, TCycleOutput& out) const {
    if (FPublishEvents)
        out.Events.push_back(std::move(event));
}

void TPushCycle::ShowStatus(const std::string& text, TStatusPicture picture, bool held,
                            TCycleOutput& out) {
    if (text == FShownStatus && picture == FShownPicture)
        return;
    FShownStatus = text;
    FShownPicture = picture;
    if (!FPublishEvents)
        return;
    TServerEvent event = Event(TServerEventKind::StatusShown, text);
    event.Picture = picture;
    event.Held = held;
    Publish(std::move(event), out);
}

void TPushCycle::ClearLastConnection(TCycleOutput& out) {
    FConnectionCount = 0;
    out.Health.push_back(HealthUpdate(THealthUpdate::TKind::LastConnectionCleared));
    Publish(Event(TServerEventKind::LastConnectionCleared), out);
}

void TPushCycle::Started(const TCycleTime& time, TCycleOutput& out) {
    LogMessage(time, "Server started", out);
    ShowStatus("", TStatusPicture::Disabled, false, out);
}

void TPushCycle::ServerOpened(const TCycleTime& time, const std::string& serverIP,
                              std::optional<int> port, TCycleOutput& out) {
    ClearLastConnection(out);
    FServerIP = serverIP;
    Publish(Event(TServerEventKind::ServerIPShown, FServerIP), out);
    FBoundPort = port;
    if (port) {
        FPortStatus = {ServerStatusText(*port, false), ServerStatusText(*port, true)};
        if (Logging())
            LogMessage(time, "IP address " + FServerIP + ", port " + std::to_string(*port), out);
        LogMessage(time, "Socket succesfully open, waiting for connection", out);
        ShowStatus(FPortStatus[0], TStatusPicture::Active, false, out);
        Rearm();
    } else {
        // Shown as a state, a text and a picture; the error itself is not.
        FReceiver.NotifyArmed = false;
        FReceiver.State = csSocketError;
        LogMessage(time, "Error opening socket", out);
        ShowStatus("Error opening socket", TStatusPicture::Error, false, out);
    }
    RefreshStatus(out);
}

void TPushCycle::Datagram(const TCycleTime& time, const std::uint8_t* data, std::size_t size,
                          const std::string& peerIP, std::int32_t peerPort, TCycleOutput& out) {
    // A closed server receives nothing.
    if (!FBoundPort)
        return;
    switch (FReceiver.Receive(data, size, FFrame)) {
    case TFrameReceiver::TResult::Rejected:
        ++FDatagramsRejected;
        return;
    case TFrameReceiver::TResult::Gathering:
        return;
    case TFrameReceiver::TResult::Accepted:
        break;
    }
    if (FReceiver.NotifyArmed) {
        FReceiver.NotifyArmed = false;
        PushReceived(time, FFrame.Source, peerIP, peerPort, out);
        return;
    }
    // Any frame accepted while a request waits is its reply, whoever sent it.
    if (!FPushPending)
        return;
    FReplyDue.reset();
    EndCycle(time, FFrame.Nak() ? TCycleResult::Nak : TCycleResult::Ack, out);
}

void TPushCycle::PushReceived(const TCycleTime& time, std::int32_t source,
                              const std::string& peerIP, std::int32_t peerPort, TCycleOutput& out) {
    TServerEvent shown = Event(TServerEventKind::LastConnectionShown, peerIP);
    shown.Time = time.Local;
    shown.Number = peerPort;
    shown.Nad = source;
    Publish(std::move(shown), out);
    if (Logging())
        LogMessage(time,
                   "Connection received from ip " + peerIP + ", port " + std::to_string(peerPort) +
                       ", nad " + std::to_string(source),
                   out);
    NoteDevice(time, source, peerIP, peerPort, out);
    FPushPending = true;
    RefreshStatus(out);
    SendWriteRequest(time, source, peerIP, peerPort, out);
}

void TPushCycle::NoteDevice(const TCycleTime& time, std::int32_t source, const std::string& peerIP,
                            std::int32_t peerPort, TCycleOutput& out) {
    // The line's text only for a face that shows it.
    TServerEvent event = Event(TServerEventKind::DeviceLineAdded);
    if (FPublishEvents)
        event.Text =
            FormatDeviceLine(time.Local, FTimeSeparator, FormatDeviceKey(source, peerIP, peerPort));
    // The key's text is the NAD, the address and the port: the same text is
    // the same three numbers, which take a fraction of the text's memory.
    const TDeviceKey key{source, IPToLongWord(peerIP), peerPort};
    const auto [entry, added] =
        FDeviceKeys.try_emplace(key, static_cast<std::uint32_t>(FDeviceKeys.size()));
    if (!added) {
        // Seen before: its line keeps its place and shows the new time.
        event.Kind = TServerEventKind::DeviceLineReplaced;
        event.Index = entry->second;
    }
    THealthUpdate update = HealthUpdate(THealthUpdate::TKind::PushReceived);
    update.Index = entry->second;
    update.Nad = key.Nad;
    update.IP = key.IP;
    update.Port = key.Port;
    update.Time = time.Wall;
    out.Health.push_back(update);
    Publish(std::move(event), out);
}

// The request goes to the push's sender, from NAD 3 to the sender's NAD.
void TPushCycle::SendWriteRequest(const TCycleTime& time, std::int32_t peerNAD,
                                  const std::string& peerIP, std::int32_t peerPort,
                                  TCycleOutput& out) {
    Publish(Event(TServerEventKind::ResponseShown), out);
    LogMessage(time, "Write data request sent, value 1", out);
    // The 16-bit value 1, least significant byte first, in a zeroed buffer.
    const std::uint8_t data[10] = {1};
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::uint16_t length = 0;
    BuildWriteDataFrame(OwnNAD, peerNAD, WriteAddress, WriteSize, data, buffer.data(), length);
    // Listening starts before the send, so a reply that beats it is not lost.
    FReceiver.BeginListening();
    out.Sends.push_back(TCycleSend{peerIP, peerPort, {buffer.begin(), buffer.begin() + length}});
    out.RequestSent = true;
    // Timed out only once more than the whole time-out has passed, in whole
    // milliseconds: a reply at exactly 1000 ms is still the reply.
    FReplyDue = time.Steady + ReplyTimeout + 1ms;
}

void TPushCycle::TimePassed(const TCycleTime& time, TCycleOutput& out) {
    if (!FReplyDue || time.Steady < *FReplyDue)
        return;
    FReplyDue.reset();
    // A server that failed to reopen during the wait stays in its error state.
    if (FReceiver.State != csSocketError)
        FReceiver.State = csIdle;
    EndCycle(time, TCycleResult::Timeout, out);
}

void TPushCycle::EndCycle(const TCycleTime& time, TCycleResult result, TCycleOutput& out) {
    THealthUpdate update = HealthUpdate(THealthUpdate::TKind::CycleEnded);
    update.Reply = result == TCycleResult::Ack   ? TCycleReply::Ack
                   : result == TCycleResult::Nak ? TCycleReply::Nak
                                                 : TCycleReply::Timeout;
    update.Time = time.Wall;
    out.Health.push_back(update);
    switch (result) {
    case TCycleResult::Ack:
        LogMessage(time, "Ack received, connection finished", out);
        Publish(Event(TServerEventKind::ResponseShown, "ACK"), out);
        break;
    case TCycleResult::Nak:
        Publish(Event(TServerEventKind::ResponseShown, "NAK"), out);
        LogMessage(time, "Nak received, connection finished", out);
        break;
    case TCycleResult::Timeout:
        Publish(Event(TServerEventKind::ResponseShown, "timeout"), out);
        LogMessage(time, "Timeout, connection finished", out);
        break;
    }
    LogMessage(time, "Waiting for connection", out);
    FConnectionCount = NextConnectionCount(FConnectionCount);
    TServerEvent count = Event(TServerEventKind::ConnectionsShown);
    count.Number = FConnectionCount;
    Publish(std::move(count), out);
    FPushPending = false;
    if (FShutdownRequested) {
        FinishShutdown(out);
        return;
    }
    Rearm();
    RefreshStatus(out);
}

// Listening for the next push, unless a cycle is under way (its reply must
// end it, not start another one), the server is not open, or it is stopping.
void TPushCycle::Rearm() {
    if (!FBoundPort || FShutdownRequested)
        return;
    // Reopened during the wait, the reply may arrive on the new socket.
    if (!FPushPending)
        FReceiver.NotifyArmed = true;
    FReceiver.State = csListening;
}

// The status line follows the cycle. Each window holds a new text of it on
// screen for a while by its own clock, since events may reach it late.
void TPushCycle::RefreshStatus(TCycleOutput& out) {
    // After a failed rebind the error stays on screen: there is no port to show.
    if (FReceiver.State == csSocketError || !FBoundPort)
        return;
    ShowStatus(FPortStatus[FPushPending ? 1 : 0],
               FPushPending ? TStatusPicture::Ping : TStatusPicture::Active, true, out);
}

void TPushCycle::Reset(TCycleOutput& out) {
    ClearLastConnection(out);
    FDeviceKeys.clear();
    out.Health.push_back(HealthUpdate(THealthUpdate::TKind::Cleared));
    Publish(Event(TServerEventKind::DevicesCleared), out);
}

void TPushCycle::RequestShutdown(TCycleOutput& out) {
    if (FShutdownRequested)
        return;
    FShutdownRequested = true;
    FReceiver.NotifyArmed = false;
    if (!FPushPending)
        FinishShutdown(out);
}

void TPushCycle::FinishShutdown(TCycleOutput& out) {
    FReceiver.State = csIdle;
    FBoundPort.reset();
    FReplyDue.reset();
    out.CloseServer = true;
    Publish(Event(TServerEventKind::ShutdownReady), out);
    FShutdownReady = true;
}

void TPushCycle::Stopped(const TCycleTime& time, TCycleOutput& out) {
    LogMessage(time, "Server shutdown", out);
    LogMessage(time, ShutdownSeparator, out);
}
