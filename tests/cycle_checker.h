// TCycleChecker: drives a TPushCycle step by step on a virtual clock, as its
// driver would, and after every step checks what must hold whatever arrives,
// against a small reference model of the cycle:
//   - a request goes out only for an accepted push, one per push, at once, to
//     the sender of the datagram that completed it, and never while a cycle is
//     under way or the service is stopping;
//   - a cycle ends by its reply or once more than 1000 ms have passed since
//     its request, never earlier and never later, and its deadline says so;
//   - the connection count equals the cycles ended since it was last cleared
//     (32000 is followed by 0), and state, arming, port and devices are the
//     model's;
//   - a face's display built event by event equals the one built from the
//     same events folded (TDisplayBatch), its status hold included, and both
//     show what the cycle does; the pushes shown are the requests made;
//   - each step logs the model's lines (each push's sender and NAD, the
//     request, the cycle's end), in order, exactly when someone wants them,
//     each to the file exactly when logging to it is on; the log ends with
//     the line of hyphens;
//   - shutdown always completes, also with a cycle under way.
// The fuzzer and the simulation share it; a failed check throws
// ECycleCheckFailed naming the check's line.
#pragma once

#include "comm/frame_codec.h"
#include "comm/frame_receiver.h"
#include "server/display_batch.h"
#include "server/push_cycle.h"

#include "push_test_support.h"
#include "reference_display.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ECycleCheckFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#define VELKO_CYCLE_CHECK(condition)                                                               \
    do {                                                                                           \
        if (!(condition))                                                                          \
            throw ECycleCheckFailed("cycle check failed at " __FILE__ ":" +                        \
                                    std::to_string(__LINE__) + ": " #condition);                   \
    } while (false)

class TCycleChecker {
public:
    using TDuration = std::chrono::steady_clock::duration;
    using TTimePoint = std::chrono::steady_clock::time_point;

    // The server opens at port (none: the socket fails) with the count at
    // startCount; logEcho: every line is wanted, not only the file's.
    TCycleChecker(std::optional<int> port, std::int32_t startCount, bool logToFile, bool logEcho)
        : FCycle(":", true, logEcho), FLogEcho(logEcho), FLogToFile(logToFile) {
        FCycle.SetLogToFile(logToFile);
        FCycle.Started(Time(), FOutput);
        TakeOutput();
        Open("127.0.0.1", port);
        TakeEvents();
        FCycle.SetConnectionCount(startCount);
        FModel.Count = startCount;
        // The seam publishes nothing, so the faces are told too.
        FOneByOne.Connections = FFolded.Connections = FRefolded.Connections = startCount;
        CheckView();
    }

    // ---- Steps

    // A datagram from ip:port. Returns the request it made, if any.
    const std::optional<TCycleSend>& Datagram(const std::string& ip, int port,
                                              const TBytes& bytes) {
        const bool pendingBefore = FModel.Pending;
        FCycle.Datagram(Time(), bytes.data(), bytes.size(), ip, port, FOutput);
        const std::optional<TCycleSend> expected = ModelDatagram(ip, port, bytes);
        TakeOutput();
        VELKO_CYCLE_CHECK(FSends.size() <= 1);
        FLastRequest.reset();
        if (!FSends.empty()) {
            VELKO_CYCLE_CHECK(!pendingBefore && !FModel.Stopping);
            FLastRequest = FSends.front();
        }
        VELKO_CYCLE_CHECK(expected.has_value() == FLastRequest.has_value());
        if (expected) {
            VELKO_CYCLE_CHECK(FLastRequest->Host == expected->Host &&
                              FLastRequest->Port == expected->Port &&
                              FLastRequest->Bytes == expected->Bytes);
        }
        CheckView();
        return FLastRequest;
    }

    // Time moves on by step; the driver's timer then fires, late or on time.
    void MoveTime(TDuration step) {
        FNow += step;
        FOneByOne.MoveOn(step);
        FFolded.MoveOn(step);
        FRefolded.MoveOn(step);
        CheckHolds();
        FCycle.TimePassed(Time(), FOutput);
        ModelTimePassed();
        TakeOutput();
        VELKO_CYCLE_CHECK(FSends.empty());
        CheckView();
    }

    // The wall clock jumps (set by hand, summer time): only the stamps change.
    void SetLocalTime(const TLocalTime& time) { FLocal = time; }

    // The operator rebinds: the socket reopens at port, or fails. The driver
    // does not reopen a stopping server.
    void Open(const std::string& serverIP, std::optional<int> port) {
        if (FModel.Stopping)
            return;
        FCycle.ServerOpened(Time(), serverIP, port, FOutput);
        FModel.Count = 0;
        FModel.Port = port;
        if (port) {
            FModel.Rx.NotifyArmed = FModel.Rx.NotifyArmed || !FModel.Pending;
            FModel.Rx.State = csListening;
        } else {
            FModel.Rx.NotifyArmed = false;
            FModel.Rx.State = csSocketError;
        }
        FServerIP = serverIP;
        TakeOutput();
        VELKO_CYCLE_CHECK(FSends.empty());
        CheckView();
    }

    void Reset() {
        FCycle.Reset(FOutput);
        FModel.Count = 0;
        FModel.Devices.clear();
        TakeOutput();
        VELKO_CYCLE_CHECK(FSends.empty());
        CheckView();
    }

    void RequestShutdown() {
        FCycle.RequestShutdown(FOutput);
        if (!FModel.Stopping) {
            FModel.Stopping = true;
            FModel.Rx.NotifyArmed = false;
            if (!FModel.Pending)
                ModelClose();
        }
        TakeOutput();
        VELKO_CYCLE_CHECK(FSends.empty());
        CheckView();
    }

    void SetLogToFile(bool on) {
        FLogToFile = on;
        FCycle.SetLogToFile(on);
    }

    // The face takes what waits: event by event and folded give the same
    // display, which is the cycle's, and the pushes shown are those answered.
    void TakeEvents() {
        const TDisplayBatch batch(FFolded.Devices.size(), FEvents);
        // The batch turned back into events, as the queue folds what waits.
        for (const TServerEvent& event : batch.ToEvents())
            FRefolded.Apply(event);
        FFolded.Apply(batch);
        std::vector<const TServerEvent*> pushes;
        for (const TServerEvent& event : FEvents) {
            FOneByOne.Apply(event);
            if (event.Kind == TServerEventKind::LastConnectionShown)
                pushes.push_back(&event);
        }
        VELKO_CYCLE_CHECK(FOneByOne == FFolded);
        VELKO_CYCLE_CHECK(FRefolded == FOneByOne);
        const TServerView view = FCycle.View();
        VELKO_CYCLE_CHECK(FOneByOne.ServerIP == view.ServerIP);
        VELKO_CYCLE_CHECK(FOneByOne.Status == view.ServerStatus &&
                          FOneByOne.Picture == view.Picture);
        VELKO_CYCLE_CHECK(FOneByOne.Connections == view.ConnectionCount);
        VELKO_CYCLE_CHECK(FOneByOne.Devices.size() == view.DeviceCount);
        VELKO_CYCLE_CHECK(FOneByOne.ShutdownReady == FCycle.ShutdownReady());
        VELKO_CYCLE_CHECK(pushes.size() == FUnshownRequests.size());
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            const TRequest& request = FUnshownRequests[i];
            VELKO_CYCLE_CHECK(pushes[i]->Text == request.Host &&
                              pushes[i]->Number == request.Port && pushes[i]->Nad == request.Nad);
        }
        FUnshownRequests.clear();
        FEvents.clear();
        // Only what is on screen is compared: the histories would only grow.
        for (TReferenceDisplay* display : {&FOneByOne, &FFolded, &FRefolded}) {
            display->StatusHistory.clear();
            display->Responses.clear();
        }
    }

    // Ends the run as a face does: request, let the cycle under way finish,
    // take the events, and stop; then the log must tell the same story.
    void Finish() {
        RequestShutdown();
        if (FCycle.View().PushPending)
            MoveTime(TPushCycle::ReplyTimeout + std::chrono::milliseconds(1));
        VELKO_CYCLE_CHECK(!FCycle.View().PushPending && FCycle.ShutdownReady() && FClosed);
        TakeEvents();
        VELKO_CYCLE_CHECK(FOneByOne.ShutdownReady);
        FCycle.Stopped(Time(), FOutput);
        TakeOutput();
        // The log ends with the line of hyphens, when its lines are wanted.
        if (FLogToFile || FLogEcho)
            VELKO_CYCLE_CHECK(FLastLogLine == std::string(47, '-'));
    }

    TServerView View() const { return FCycle.View(); }
    // When the driver's timer would go off next.
    std::optional<TTimePoint> Deadline() const { return FCycle.Deadline(); }
    TTimePoint Now() const { return FNow; }
    std::size_t CyclesEnded() const { return FCyclesEnded; }
    std::size_t Requests() const { return FRequests; }
    bool ServerOpen() const { return FModel.Port.has_value(); }
    bool Stopping() const { return FModel.Stopping; }

private:
    struct TRequest {
        std::string Host;
        int Port = 0;
        std::int32_t Nad = 0;
    };

    // The reference model: the receive rules (fuzzed on their own) and a
    // plain reading of the cycle.
    struct TModel {
        TFrameReceiver Rx;
        std::optional<int> Port;
        bool Pending = false;
        bool Stopping = false;
        TTimePoint SentAt;
        std::int32_t Count = 0;
        std::set<std::tuple<std::int32_t, std::string, int>> Devices;
    };

    TCycleTime Time() const { return TCycleTime{FNow, FLocal, 0}; }

    std::optional<TCycleSend> ModelDatagram(const std::string& ip, int port, const TBytes& bytes) {
        if (!FModel.Port)
            return std::nullopt;
        TAcceptedFrame frame;
        if (FModel.Rx.Receive(bytes.data(), bytes.size(), frame) !=
            TFrameReceiver::TResult::Accepted)
            return std::nullopt;
        if (FModel.Rx.NotifyArmed) {
            FModel.Rx.NotifyArmed = false;
            FModel.Pending = true;
            FModel.SentAt = FNow;
            FModel.Rx.BeginListening();
            FModel.Devices.insert({frame.Source, ip, port});
            ++FRequests;
            FUnshownRequests.push_back({ip, port, frame.Source});
            FExpectedLog.push_back("Connection received from ip " + ip + ", port " +
                                   std::to_string(port) + ", nad " + std::to_string(frame.Source));
            FExpectedLog.push_back("Write data request sent, value 1");
            return TCycleSend{ip, port, ExpectedRequest(frame.Source)};
        }
        if (FModel.Pending)
            ModelEndCycle(frame.Nak() ? "NAK" : "ACK");
        return std::nullopt;
    }

    // Timed out once more than the time-out has passed, in whole milliseconds.
    void ModelTimePassed() {
        if (!FModel.Pending ||
            FNow - FModel.SentAt < TPushCycle::ReplyTimeout + std::chrono::milliseconds(1))
            return;
        if (FModel.Rx.State != csSocketError)
            FModel.Rx.State = csIdle;
        ModelEndCycle("timeout");
    }

    void ModelEndCycle(const std::string& response) {
        FModel.Pending = false;
        FModel.Count = FModel.Count >= TPushCycle::MaxConnectionCount ? 0 : FModel.Count + 1;
        ++FCyclesEnded;
        FExpectedResponses.push_back(response);
        FExpectedLog.push_back(response == "ACK"   ? "Ack received, connection finished"
                               : response == "NAK" ? "Nak received, connection finished"
                                                   : "Timeout, connection finished");
        FExpectedLog.push_back("Waiting for connection");
        if (FModel.Stopping) {
            ModelClose();
        } else if (FModel.Port) {
            FModel.Rx.NotifyArmed = true;
            FModel.Rx.State = csListening;
        }
    }

    void ModelClose() {
        FModel.Rx.State = csIdle;
        FModel.Port.reset();
        FExpectClose = true;
    }

    // Takes the step's output as the driver would carry it out.
    void TakeOutput() {
        FSends.swap(FOutput.Sends);
        VELKO_CYCLE_CHECK(FOutput.CloseServer == FExpectClose);
        FClosed = FClosed || FOutput.CloseServer;
        FExpectClose = false;
        VELKO_CYCLE_CHECK(FOutput.RequestSent == !FSends.empty());
        for (TServerEvent& event : FOutput.Events) {
            if (event.Kind == TServerEventKind::ResponseShown && !event.Text.empty()) {
                VELKO_CYCLE_CHECK(!FExpectedResponses.empty());
                VELKO_CYCLE_CHECK(event.Text == FExpectedResponses.front());
                FExpectedResponses.pop_front();
            }
            FEvents.push_back(std::move(event));
        }
        VELKO_CYCLE_CHECK(FExpectedResponses.empty());
        // The step's cycle lines are the model's, in order, exactly when
        // someone wants them; each goes to the file exactly when that is on.
        std::vector<std::string> cycleLines;
        for (const TLogEntry& line : FOutput.LogLines) {
            VELKO_CYCLE_CHECK(line.ToFile == FLogToFile && line.Time == FLocal);
            if (IsCycleLine(line.Message))
                cycleLines.push_back(line.Message);
            FLastLogLine = line.Message;
        }
        if (FLogToFile || FLogEcho)
            VELKO_CYCLE_CHECK(cycleLines == FExpectedLog);
        else
            VELKO_CYCLE_CHECK(FOutput.LogLines.empty());
        FExpectedLog.clear();
        FOutput.Clear();
    }

    void CheckView() {
        const TServerView view = FCycle.View();
        VELKO_CYCLE_CHECK(view.ConnectionCount == FModel.Count);
        VELKO_CYCLE_CHECK(view.PushPending == FModel.Pending);
        VELKO_CYCLE_CHECK(view.NotifyArmed == FModel.Rx.NotifyArmed);
        VELKO_CYCLE_CHECK(view.State == FModel.Rx.State);
        VELKO_CYCLE_CHECK(view.BoundPort == FModel.Port);
        VELKO_CYCLE_CHECK(view.DeviceCount == FModel.Devices.size());
        VELKO_CYCLE_CHECK(view.ServerIP == FServerIP);
        VELKO_CYCLE_CHECK(FRequests == FCyclesEnded + (view.PushPending ? 1 : 0));
        // The deadline is the model's: more than 1000 ms after the request.
        const auto due = FCycle.Deadline();
        VELKO_CYCLE_CHECK(due.has_value() == FModel.Pending);
        if (due)
            VELKO_CYCLE_CHECK(*due == FModel.SentAt + TPushCycle::ReplyTimeout +
                                          std::chrono::milliseconds(1));
        if (FModel.Stopping)
            VELKO_CYCLE_CHECK(!view.NotifyArmed);
        VELKO_CYCLE_CHECK(FCycle.ShutdownRequested() == FModel.Stopping);
    }

    void CheckHolds() {
        VELKO_CYCLE_CHECK(FOneByOne.Hold.Shown() == FFolded.Hold.Shown());
        VELKO_CYCLE_CHECK(FOneByOne.Hold.Latest() == FFolded.Hold.Latest());
        VELKO_CYCLE_CHECK(FOneByOne.Hold.HoldEnds() == FFolded.Hold.HoldEnds());
    }

    static bool IsCycleLine(const std::string& message) {
        return message.rfind("Connection received", 0) == 0 ||
               message == "Write data request sent, value 1" ||
               message.find("connection finished") != std::string::npos ||
               message == "Waiting for connection";
    }

    TPushCycle FCycle;
    TCycleOutput FOutput;
    const bool FLogEcho;
    bool FLogToFile;
    TTimePoint FNow = TTimePoint(std::chrono::hours(1));
    TLocalTime FLocal{2026, 12, 15, 16, 40, 0, 0};
    std::string FServerIP;

    TModel FModel;
    std::vector<TCycleSend> FSends;
    std::optional<TCycleSend> FLastRequest;
    std::size_t FRequests = 0;
    // The requests made since the face last took its events.
    std::vector<TRequest> FUnshownRequests;
    std::size_t FCyclesEnded = 0;
    bool FExpectClose = false;
    bool FClosed = false;
    // What the step must show and log, from the model.
    std::deque<std::string> FExpectedResponses;
    std::vector<std::string> FExpectedLog;
    std::string FLastLogLine;

    std::vector<TServerEvent> FEvents;
    TReferenceDisplay FOneByOne;
    TReferenceDisplay FFolded;
    // Fed each batch folded back into events.
    TReferenceDisplay FRefolded;
};
