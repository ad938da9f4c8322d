// An open-loop fleet against the real program and against the poll()
// reference server, in alternating rounds of one run: `velko-sim fleet`
// pushes at a fixed total rate from many controllers, each acknowledging its
// requests at once, whatever the server does. A server that handles one cycle
// at a time takes a push that lands during a cycle as that cycle's reply, so
// neither answers every push: the figures are the share each one answers and,
// for the program, how much of a core its main thread (a window's GUI thread)
// takes meanwhile. Prints figures; judges nothing.
//   bench_fleet [--face window|console] [--log on|off] [--display xvfb|offscreen]
//               [--rounds N] [--seconds N] [--rate N] [--controllers N]

#include "bench/bench_face.h"

#include <cstdio>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// CPU is sampled over the middle of each round, once every controller is
// pushing and before the last pushes are drained.
constexpr auto SampleMargin = 1s;

struct TFleetRound {
    unsigned long long Pushes = 0;
    unsigned long long Answered = 0;
    unsigned long long Wrong = 0;
    std::string Latency;
    double MainThreadShare = 0;
    double ProcessShare = 0;
};

struct TSide {
    const char* Name;
    int Port;
    int Pid;
    TFleetRound Total;
    double MainThreadShareSum = 0;
    double MainThreadShareMax = 0;
    double ProcessShareSum = 0;
};

struct TFleetSettings {
    std::int64_t Seconds = 0;
    std::int64_t Rate = 0;
    std::int64_t Controllers = 0;
};

// velko-sim's summary line: "fleet: C controllers, P pushes sent, R requests
// received (W wrong), ...; push->request p50 ... ms".
TFleetRound ParseFleetLine(const std::string& output) {
    TFleetRound round;
    const auto start = output.rfind("fleet: ");
    if (start == std::string::npos) {
        throw std::runtime_error("velko-sim fleet printed no summary: " + output);
    }
    const std::string line = output.substr(start, output.find('\n', start) - start);
    int controllers = 0;
    if (std::sscanf(line.c_str(),
                    "fleet: %d controllers, %llu pushes sent, %llu requests received (%llu wrong)",
                    &controllers, &round.Pushes, &round.Answered, &round.Wrong) != 4) {
        throw std::runtime_error("cannot read velko-sim's summary: " + line);
    }
    const auto latency = line.find("push->request ");
    round.Latency = latency == std::string::npos ? "" : line.substr(latency + 14);
    return round;
}

TFleetRound RunRound(const TSide& side, const TFleetSettings& settings) {
    TBackgroundCommand fleet({ProgramBesideThisOne("velko-sim"), "fleet", "--controllers",
                              std::to_string(settings.Controllers), "--rate",
                              std::to_string(settings.Rate), "--duration",
                              std::to_string(settings.Seconds), "--server",
                              "127.0.0.1:" + std::to_string(side.Port)});
    std::this_thread::sleep_for(SampleMargin);
    const double mainBefore = ThreadCpuSeconds(side.Pid, side.Pid);
    const double processBefore = ProcessCpuSeconds(side.Pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(settings.Seconds) - 2 * SampleMargin);
    const double seconds = SecondsSince(start);
    TFleetRound round;
    round.MainThreadShare = (ThreadCpuSeconds(side.Pid, side.Pid) - mainBefore) / seconds;
    round.ProcessShare = (ProcessCpuSeconds(side.Pid) - processBefore) / seconds;
    const TFleetRound counted = ParseFleetLine(fleet.Output());
    round.Pushes = counted.Pushes;
    round.Answered = counted.Answered;
    round.Wrong = counted.Wrong;
    round.Latency = counted.Latency;
    return round;
}

double Share(unsigned long long part, unsigned long long whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0;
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
        std::printf("program: %s; reference: bench_reference_server (poll, one thread)\n",
                    FaceName(choice).c_str());
        std::printf("fleet: %lld controllers, %lld pushes/s in all, %lld s a round; CPU sampled "
                    "over the middle %lld s\n",
                    static_cast<long long>(settings.Controllers),
                    static_cast<long long>(settings.Rate), static_cast<long long>(settings.Seconds),
                    static_cast<long long>(settings.Seconds - 2));
        std::printf("load average before: %s\n", LoadAverage().c_str());
        std::printf("round  server     pushes  answered  share   main thread  process  "
                    "push->request\n");
        for (int round = 1; round <= rounds; ++round) {
            // ABBA order, so a drift in the machine's load favours neither.
            for (int turn = 0; turn < 2; ++turn) {
                TSide& side = sides[(round + turn) % 2];
                const TFleetRound result = RunRound(side, settings);
                std::printf("%5d  %-9s  %6llu  %8llu  %5.3f  %9.1f %%  %5.0f %%  %s\n", round,
                            side.Name, result.Pushes, result.Answered,
                            Share(result.Answered, result.Pushes), 100 * result.MainThreadShare,
                            100 * result.ProcessShare, result.Latency.c_str());
                side.Total.Pushes += result.Pushes;
                side.Total.Answered += result.Answered;
                side.Total.Wrong += result.Wrong;
                side.MainThreadShareSum += result.MainThreadShare;
                side.MainThreadShareMax = std::max(side.MainThreadShareMax, result.MainThreadShare);
                side.ProcessShareSum += result.ProcessShare;
            }
        }
        std::printf("load average after: %s\n\n", LoadAverage().c_str());

        for (const TSide& side : sides) {
            std::printf("%-9s: %llu of %llu pushes answered = %.3f (%llu wrong requests); main "
                        "thread %.1f %% of a core on average, %.1f %% at most; process %.0f %%\n",
                        side.Name, side.Total.Answered, side.Total.Pushes,
                        Share(side.Total.Answered, side.Total.Pushes), side.Total.Wrong,
                        100 * side.MainThreadShareSum / rounds, 100 * side.MainThreadShareMax,
                        100 * side.ProcessShareSum / rounds);
        }
        const double referenceShare = Share(sides[0].Total.Answered, sides[0].Total.Pushes);
        const double programShare = Share(sides[1].Total.Answered, sides[1].Total.Pushes);
        std::printf("program's answered share / reference's: %.3f (goal >= 0.9)\n",
                    referenceShare > 0 ? programShare / referenceShare : 0.0);
        if (choice.Face == TFace::Window) {
            std::printf(
                "window's GUI thread: %.1f %% of a core at most in a round (goal <= 25 %%)\n",
                100 * sides[1].MainThreadShareMax);
        }
    } catch (const std::exception& error) {
        std::cout << "fleet not measured: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
