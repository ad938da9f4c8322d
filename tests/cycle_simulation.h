// TCycleSimulation: a deterministic simulation of the push cycle serving many
// controllers over a bad network, on a virtual clock. Controllers push now
// and then, sometimes in two datagrams, sometimes junk; the network delays,
// loses, duplicates and so reorders datagrams; controllers answer the
// server's request at once, late or never, with ACK or NAK, and some answer
// requests that were never theirs; the operator resets, rebinds (now and then
// onto a socket that fails), switches the log and takes the display's events;
// the wall clock jumps and the process is now and then suspended for a while.
// TCycleChecker checks every step. Everything follows from the seed, so a
// failure replays exactly from it.
#pragma once

#include "comm/frame_codec.h"
#include "cycle_checker.h"

#include <chrono>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

struct TSimulationSettings {
    std::uint64_t Seed = 1;
    int Controllers = 10;
    std::chrono::steady_clock::duration Duration = std::chrono::hours(1);
    // A controller's mean time between pushes.
    std::chrono::steady_clock::duration PushInterval = std::chrono::seconds(30);
};

struct TSimulationResult {
    std::uint64_t Pushes = 0;
    std::uint64_t Datagrams = 0;
    std::uint64_t Requests = 0;
    std::uint64_t CyclesEnded = 0;
    std::uint64_t Steps = 0;
};

class TCycleSimulation {
public:
    using TDuration = std::chrono::steady_clock::duration;
    using TTimePoint = std::chrono::steady_clock::time_point;

    explicit TCycleSimulation(const TSimulationSettings& settings)
        : FSettings(settings), FRandom(settings.Seed), FStart(PickStart()),
          FChecker(ServerPort, FStart.Count, FStart.LogToFile, FStart.Echo) {
        using namespace std::chrono_literals;
        for (int c = 0; c < settings.Controllers; ++c) {
            FControllers.push_back(
                TController{static_cast<std::int32_t>(1 + Below(65000)),
                            "127.0." + std::to_string(c / 250) + "." + std::to_string(c % 250 + 1),
                            40000 + c % 20000});
            Schedule(Between(0ms, settings.PushInterval), TKind::Push, c);
        }
        Schedule(Between(10ms, 2s), TKind::FaceTakes, 0);
        Schedule(Between(1s, 10min), TKind::Operator, 0);
        Schedule(Between(1min, 2h), TKind::ClockJump, 0);
        Schedule(Between(1min, 6h), TKind::Suspend, 0);
    }

    // Runs to the end and shuts down; throws ECycleCheckFailed on a failed check.
    TSimulationResult Run() {
        const TTimePoint end = FChecker.Now() + FSettings.Duration;
        while (!FEvents.empty()) {
            const TTimePoint next = FEvents.top().Time;
            const std::optional<TTimePoint> deadline = FChecker.Deadline();
            if (deadline && *deadline < next && *deadline <= end) {
                MoveTo(*deadline);
                continue;
            }
            if (next > end)
                break;
            const TEvent event = FEvents.top();
            FEvents.pop();
            MoveTo(next);
            Handle(event);
            ++FResult.Steps;
        }
        FChecker.Finish();
        FResult.Requests = FChecker.Requests();
        FResult.CyclesEnded = FChecker.CyclesEnded();
        return FResult;
    }

private:
    static constexpr int ServerPort = 8442;

    enum class TKind : std::uint8_t {
        Push,         // a controller's next push
        ToServer,     // a datagram reaches the server
        ToController, // the server's request reaches a controller
        Answer,       // a controller sends its reply
        FaceTakes,
        Operator,
        ClockJump,
        Suspend,
    };

    struct TEvent {
        TTimePoint Time;
        std::uint64_t Order = 0; // ties keep the order they were made in
        TKind Kind = TKind::Push;
        int Controller = 0;
        TBytes Bytes;
        bool operator>(const TEvent& other) const {
            return Time != other.Time ? Time > other.Time : Order > other.Order;
        }
    };

    struct TController {
        std::int32_t Nad = 0;
        std::string IP;
        int Port = 0;
    };

    // How the server starts: half the runs with the count just before its wrap.
    struct TStart {
        std::int32_t Count = 0;
        bool LogToFile = false;
        bool Echo = false;
    };
    TStart PickStart() {
        TStart start;
        start.Count = Chance(0.5) ? static_cast<std::int32_t>(32000 - Below(500)) : 0;
        start.LogToFile = Chance(0.5);
        start.Echo = Chance(0.5);
        return start;
    }

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(FRandom) < p; }
    std::uint64_t Below(std::uint64_t n) { return FRandom() % n; }
    TDuration Between(TDuration low, TDuration high) {
        return low + TDuration(static_cast<TDuration::rep>(
                         Below(static_cast<std::uint64_t>((high - low).count()) + 1)));
    }

    void Schedule(TDuration after, TKind kind, int controller, TBytes bytes = {}) {
        FEvents.push(TEvent{FChecker.Now() + after, FOrder++, kind, controller, std::move(bytes)});
    }

    // A datagram on the network: mostly a few milliseconds, now and then
    // very late, sometimes lost, sometimes twice.
    void Send(TKind kind, int controller, const TBytes& bytes) {
        using namespace std::chrono_literals;
        if (Chance(0.01))
            return;
        const int copies = Chance(0.01) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            const TDuration latency =
                Chance(0.02) ? Between(200ms, 1500ms) : Between(TDuration(50us), 30ms);
            Schedule(latency, kind, controller, bytes);
        }
    }

    TBytes Reply(const TController& controller) {
        const auto ackCode = static_cast<std::uint8_t>(Chance(0.9) ? 1 : 2 + Below(126));
        return Frame(controller.Nad, TPushCycle::OwnNAD, WriteDataCommand, ackCode);
    }

    void MoveTo(TTimePoint time) {
        if (time > FChecker.Now())
            FChecker.MoveTime(time - FChecker.Now());
    }

    void Handle(const TEvent& event) {
        using namespace std::chrono_literals;
        switch (event.Kind) {
        case TKind::Push:
            Push(event.Controller);
            break;
        case TKind::ToServer:
            ToServer(event.Controller, event.Bytes);
            break;
        case TKind::ToController:
            ToController(event.Controller);
            break;
        case TKind::Answer:
            Send(TKind::ToServer, event.Controller,
                 Reply(FControllers[static_cast<std::size_t>(event.Controller)]));
            break;
        case TKind::FaceTakes:
            FChecker.TakeEvents();
            Schedule(Between(10ms, 2s), TKind::FaceTakes, 0);
            break;
        case TKind::Operator:
            Operate();
            Schedule(Between(1s, 10min), TKind::Operator, 0);
            break;
        case TKind::ClockJump:
            FChecker.SetLocalTime(TLocalTime{2026, 12, 15, static_cast<int>(Below(24)),
                                             static_cast<int>(Below(60)),
                                             static_cast<int>(Below(60)), 0});
            Schedule(Between(1min, 2h), TKind::ClockJump, 0);
            break;
        case TKind::Suspend:
            // Everything due meanwhile is handled late, at once.
            FChecker.MoveTime(Between(1s, 2min));
            Schedule(Between(1min, 6h), TKind::Suspend, 0);
            break;
        }
    }

    // A push, now and then split in two or after a burst of junk, or a reply
    // to a request that was never this controller's.
    void Push(int c) {
        const TController& controller = FControllers[static_cast<std::size_t>(c)];
        ++FResult.Pushes;
        if (Chance(0.02)) {
            TBytes junk(1 + Below(64));
            for (std::uint8_t& byte : junk)
                byte = static_cast<std::uint8_t>(Below(256));
            // Half of it starts like a frame, so that it is gathered.
            if (junk.size() > 1 && Chance(0.5)) {
                junk[0] = 0xAA;
                junk[1] = 0x55;
            }
            Send(TKind::ToServer, c, junk);
        }
        const TBytes push = Chance(0.01) ? Reply(controller) : Frame(controller.Nad, 0, 1, 1);
        if (Chance(0.05)) {
            const auto cut = static_cast<std::ptrdiff_t>(1 + Below(push.size() - 1));
            Send(TKind::ToServer, c, TBytes(push.begin(), push.begin() + cut));
            Send(TKind::ToServer, c, TBytes(push.begin() + cut, push.end()));
        } else {
            Send(TKind::ToServer, c, push);
        }
        const auto mean = FSettings.PushInterval.count();
        Schedule(TDuration(mean / 2 + static_cast<TDuration::rep>(Below(mean))), TKind::Push, c);
    }

    void ToServer(int c, const TBytes& bytes) {
        const TController& controller = FControllers[static_cast<std::size_t>(c)];
        ++FResult.Datagrams;
        const std::optional<TCycleSend>& request =
            FChecker.Datagram(controller.IP, controller.Port, bytes);
        if (request)
            Send(TKind::ToController, c, request->Bytes);
    }

    // A controller answers at once, around the deadline, or never; now and
    // then another one answers too, a request that was never its own.
    void ToController(int c) {
        using namespace std::chrono_literals;
        const double kind = std::uniform_real_distribution<double>(0, 1)(FRandom);
        if (kind >= 0.05) {
            const TDuration delay = kind < 0.10 ? Between(900ms, 1100ms) : Between(100us, 20ms);
            Schedule(delay, TKind::Answer, c);
        }
        if (Chance(0.01))
            Schedule(Between(100us, 20ms), TKind::Answer,
                     static_cast<int>(Below(FControllers.size())));
    }

    void Operate() {
        const double kind = std::uniform_real_distribution<double>(0, 1)(FRandom);
        if (kind < 0.3) {
            FChecker.Reset();
        } else if (kind < 0.5) {
            FChecker.Open("127.0.0.1", ServerPort);
        } else if (kind < 0.55) {
            // The socket fails to open; the next rebind brings it back.
            FChecker.Open("127.0.0.1", std::nullopt);
        } else {
            FChecker.SetLogToFile(Chance(0.5));
        }
        if (!FChecker.ServerOpen() && Chance(0.5))
            FChecker.Open("127.0.0.1", ServerPort);
    }

    const TSimulationSettings FSettings;
    std::mt19937_64 FRandom;
    const TStart FStart;
    TCycleChecker FChecker;
    std::vector<TController> FControllers;
    std::priority_queue<TEvent, std::vector<TEvent>, std::greater<>> FEvents;
    std::uint64_t FOrder = 0;
    TSimulationResult FResult;
};
