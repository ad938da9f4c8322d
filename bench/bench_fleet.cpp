// An open-loop fleet against the real program and against the poll()
// reference server, in alternating rounds of one run: many controllers push
// at a fixed total rate, each acknowledging its requests at once, whatever the
// server does (bench/open_loop.h). A server that handles one cycle at a time
// takes a push that lands during a cycle as that cycle's reply, so neither
// answers every push: the figures are the share of pushes each one answers
// and, for the program, how much of a core its main thread (a window's GUI
// thread) takes meanwhile. Prints figures; judges nothing.
//   bench_fleet [--face window|console] [--log on|off] [--display xvfb|offscreen]
//               [--rounds N] [--seconds N] [--rate N] [--controllers N]

#include "bench/bench_face.h"
#include "bench/open_loop.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iostream>

namespace {

constexpr std::int32_t FirstNad = 1000;

struct TSide {
    const char* Name;
    int Port;
    int Pid;
    TOpenLoopResult Total;
    double MainThreadShareSum = 0;
    double MainThreadShareMax = 0;
    double ProcessShareSum = 0;
};

struct TFleetSettings {
    std::int64_t Seconds = 0;
    std::int64_t Rate = 0;
    std::int64_t Controllers = 0;
};

void RunRound(int round, TSide& side, const TFleetSettings& settings) {
    TOpenLoopFleet fleet(side.Port, static_cast<int>(settings.Controllers), FirstNad);
    const double mainBefore = ThreadCpuSeconds(side.Pid, side.Pid);
    const double processBefore = ProcessCpuSeconds(side.Pid);
    const auto start = std::chrono::steady_clock::now();
    const TOpenLoopResult result = fleet.Run(settings.Rate, std::chrono::seconds(settings.Seconds));
    const double seconds = SecondsSince(start);
    const double mainShare = (ThreadCpuSeconds(side.Pid, side.Pid) - mainBefore) / seconds;
    const double processShare = (ProcessCpuSeconds(side.Pid) - processBefore) / seconds;
    std::printf("%5d  %-9s  %7llu  %8llu  %5.3f  %9llu  %5llu  %9.1f %%  %5.0f %%  %s\n", round,
                side.Name, static_cast<unsigned long long>(result.Pushes),
                static_cast<unsigned long long>(result.Answered), result.AnsweredShare(),
                static_cast<unsigned long long>(result.Unmatched),
                static_cast<unsigned long long>(result.Wrong), 100 * mainShare, 100 * processShare,
                PercentilesText(Percentiles(result.Latencies)).c_str());
    side.Total.Pushes += result.Pushes;
    side.Total.Answered += result.Answered;
    side.Total.Unmatched += result.Unmatched;
    side.Total.Wrong += result.Wrong;
    side.Total.Latencies.insert(side.Total.Latencies.end(), result.Latencies.begin(),
                                result.Latencies.end());
    side.MainThreadShareSum += mainShare;
    side.MainThreadShareMax = std::max(side.MainThreadShareMax, mainShare);
    side.ProcessShareSum += processShare;
}

} // namespace

int main(int argc, char** argv) {
    TFaceChoice choice;
    int rounds = 0;
    TFleetSettings settings;
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        choice = ReadFaceChoice(options, true);
        rounds = static_cast<int>(options.Integer("rounds", 3, 1, 100));
        settings.Seconds = options.Integer("seconds", 10, 3, 600);
        settings.Rate = options.Integer("rate", 10000, 1, 100000);
        settings.Controllers = options.Integer("controllers", 100, 1, 1000);
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_fleet: " << error.what() << "\n";
        return 2;
    }

    try {
        const auto reference = StartReference();
        const TRunningFace program(choice);
        TSide sides[2] = {{"reference", ReferencePort, reference->Pid(), {}},
                          {"program", ProgramPort, program.Pid(), {}}};
        PrintContenders(choice);
        std::printf("fleet: %lld controllers, %lld pushes/s in all, %lld s a round\n",
                    static_cast<long long>(settings.Controllers),
                    static_cast<long long>(settings.Rate),
                    static_cast<long long>(settings.Seconds));
        std::printf("load average before: %s\n", LoadAverage().c_str());
        std::printf("round  server      pushes  answered  share  unmatched  wrong  main thread  "
                    "process  push->request\n");
        TakeTurns(rounds, [&](int round, int side) { RunRound(round, sides[side], settings); });
        std::printf("load average after: %s\n\n", LoadAverage().c_str());

        for (const TSide& side : sides) {
            std::printf("%-9s: %llu of %llu pushes answered = %.3f; push->request %s; main "
                        "thread %.1f %% of a core on average, %.1f %% at most; process %.0f %%\n",
                        side.Name, static_cast<unsigned long long>(side.Total.Answered),
                        static_cast<unsigned long long>(side.Total.Pushes),
                        side.Total.AnsweredShare(),
                        PercentilesText(Percentiles(side.Total.Latencies)).c_str(),
                        100 * side.MainThreadShareSum / rounds, 100 * side.MainThreadShareMax,
                        100 * side.ProcessShareSum / rounds);
        }
        const double referenceShare = sides[ReferenceSide].Total.AnsweredShare();
        const double programShare = sides[ProgramSide].Total.AnsweredShare();
        std::printf("program's answered share / reference's: %.3f (goal >= 0.9)\n",
                    referenceShare > 0 ? programShare / referenceShare : 0.0);
        if (choice.Face == TFace::Window) {
            std::printf(
                "window's GUI thread: %.1f %% of a core at most in a round (goal <= 25 %%)\n",
                100 * sides[ProgramSide].MainThreadShareMax);
        }
    } catch (const std::exception& error) {
        std::cout << "fleet not measured: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
