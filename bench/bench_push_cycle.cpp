// Closed-loop push cycles against the real program and against the poll()
// reference server, in alternating rounds of one run so that both meet the
// same machine: cycles per second and push -> request latency side by side,
// and the program's figures as ratios of the reference's. One controller
// pushes, acknowledges each request and pushes again at once; a push without
// a request after 2 ms is sent again, and counted as lost when only the resend
// is answered. Prints figures; judges nothing.
//   bench_push_cycle [--face window|console] [--log on|off] [--display xvfb|offscreen]
//                    [--rounds N] [--round-seconds N]

#include "bench/bench_face.h"
#include "bench/closed_loop.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iostream>

namespace {

using namespace std::chrono_literals;

// One contender and its sums over the measured rounds. RunRound adds to Total and to both CPU
// sums; the warm-up in main leaves them alone, so first contacts with a server don't show in the
// totals.
struct TSide {
    const char* Name;
    int Port;
    int Pid;
    TClosedLoopResult Total;
    // Of the whole process and of its main thread (a window's GUI thread).
    double CpuSeconds = 0;
    double MainThreadCpuSeconds = 0;
};

// Prints one row under the header that main prints before the first round, so the widths here and
// there must change together. Given-up pushes have no column; they show up in PrintTotal.
void PrintRound(int round, const TSide& side, const TClosedLoopResult& result) {
    const TSimPercentiles latency = Percentiles(result.Latencies);
    std::printf("%5d  %-9s  %9.0f  %7s  %7s  %7s  %6llu  %4llu  %4llu  %10llu\n", round, side.Name,
                result.PerSecond(), MillisecondsText(latency.P50).c_str(),
                MillisecondsText(latency.P99).c_str(), MillisecondsText(latency.Max).c_str(),
                static_cast<unsigned long long>(result.Resends),
                static_cast<unsigned long long>(result.LateAnswers),
                static_cast<unsigned long long>(result.LostPushes),
                static_cast<unsigned long long>(result.Unexpected));
}

// Percentiles are taken over the latencies of all rounds pooled, because Add appends them; they
// are not an average of the per-round percentiles.
void PrintTotal(const TSide& side) {
    const TClosedLoopResult& total = side.Total;
    std::printf("%-9s: %llu cycles in %.1f s = %.0f cycles/s; push->request %s\n", side.Name,
                static_cast<unsigned long long>(total.Cycles), total.Seconds, total.PerSecond(),
                PercentilesText(Percentiles(total.Latencies)).c_str());
    // CPU per cycle turns seconds into microseconds: 0.5 s over 20,000 cycles gives 25.0 us. With
    // no cycles it prints 0.0 rather than dividing by zero.
    std::printf("           %llu pushes resent after 2 ms: %llu answered late, %llu lost; "
                "%llu unexpected requests, %llu pushes given up; CPU %.1f us per cycle\n",
                static_cast<unsigned long long>(total.Resends),
                static_cast<unsigned long long>(total.LateAnswers),
                static_cast<unsigned long long>(total.LostPushes),
                static_cast<unsigned long long>(total.Unexpected),
                static_cast<unsigned long long>(total.GivenUp),
                total.Cycles > 0 ? 1e6 * side.CpuSeconds / static_cast<double>(total.Cycles) : 0.0);
}

// Drives one server for one round with a new controller and charges the round to that side. Both
// CPU readings are running totals, so a round's share is the difference between one taken before
// and one taken after.
void RunRound(int round, TSide& side, std::chrono::seconds roundTime) {
    const double cpuBefore = ProcessCpuSeconds(side.Pid);
    // On Linux the main thread's ID equals the process ID, hence the same number twice.
    const double mainBefore = ThreadCpuSeconds(side.Pid, side.Pid);
    TClosedLoopController controller(side.Port);
    TClosedLoopPlan plan;
    plan.Duration = roundTime;
    const TClosedLoopResult result = controller.Run(plan);
    side.CpuSeconds += ProcessCpuSeconds(side.Pid) - cpuBefore;
    side.MainThreadCpuSeconds += ThreadCpuSeconds(side.Pid, side.Pid) - mainBefore;
    PrintRound(round, side, result);
    side.Total.Add(result);
}

} // namespace

int main(int argc, char** argv) {
    TFaceChoice choice;
    int rounds = 0;
    std::chrono::seconds roundTime{};
    // A usage error ends with 2 before a server is started; a failed measurement further down ends
    // with 1.
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        choice = ReadFaceChoice(options, true);
        rounds = static_cast<int>(options.Integer("rounds", 10, 1, 100));
        roundTime = std::chrono::seconds(options.Integer("round-seconds", 2, 1, 600));
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_push_cycle: " << error.what() << "\n";
        return 2;
    }

    try {
        // Both servers stay up until the block ends, since the sides keep their process IDs for
        // the CPU readings of every round.
        const auto reference = StartReference();
        const TRunningFace program(choice);
        // The order must agree with ReferenceSide and ProgramSide, which index this array below,
        // and with the side numbers TakeTurns passes.
        TSide sides[2] = {{"reference", ReferencePort, reference->Pid(), {}},
                          {"program", ProgramPort, program.Pid(), {}}};
        // Each server must answer once and then takes half a second of cycles whose result is
        // dropped, so the rounds start with both warmed up.
        for (TSide& side : sides) {
            TClosedLoopController warmUp(side.Port);
            if (!warmUp.WaitUntilAnswering(10s)) {
                std::cout << side.Name << " never answered a push\n";
                return 1;
            }
            TClosedLoopPlan plan;
            plan.Duration = 500ms;
            warmUp.Run(plan);
        }

        PrintContenders(choice);
        std::printf("load average before: %s\n", LoadAverage().c_str());
        std::printf("round  server      cycles/s  p50 ms   p99 ms   max ms  resent  late  lost  "
                    "unexpected\n");
        TakeTurns(rounds, [&](int round, int side) { RunRound(round, sides[side], roundTime); });
        std::printf("load average after: %s\n\n", LoadAverage().c_str());

        const TClosedLoopResult& ref = sides[ReferenceSide].Total;
        const TClosedLoopResult& own = sides[ProgramSide].Total;
        PrintTotal(sides[ReferenceSide]);
        PrintTotal(sides[ProgramSide]);
        const TSimPercentiles refLatency = Percentiles(ref.Latencies);
        const TSimPercentiles ownLatency = Percentiles(own.Latencies);
        // Gives 0 when the reference has no figure, so a 0.00x latency ratio can mean missing data
        // rather than a fast program.
        const auto ratio = [](double part, double whole) { return whole > 0 ? part / whole : 0.0; };
        std::printf("program / reference: cycles/s %.2f (goal >= 0.9); push->request p50 %.2fx "
                    "(goal <= 1.3x), p99 %.2fx (goal <= 1.5x)\n",
                    ratio(own.PerSecond(), ref.PerSecond()), ratio(ownLatency.P50, refLatency.P50),
                    ratio(ownLatency.P99, refLatency.P99));
        std::printf("pushes resent against the program: %llu (%llu of them lost) in %llu "
                    "back-to-back cycles over %.1f s (goal: 0 over 10 s)\n",
                    static_cast<unsigned long long>(own.Resends),
                    static_cast<unsigned long long>(own.LostPushes),
                    static_cast<unsigned long long>(own.Cycles), own.Seconds);
        // CPU seconds over the program's own measured seconds: 6 s of CPU in 20 s of rounds is 30
        // %. The process figure can pass 100 % when several threads run at once.
        std::printf("program CPU during its rounds: %.0f %% of a core, main thread %.1f %%\n",
                    100 * ratio(sides[ProgramSide].CpuSeconds, own.Seconds),
                    100 * ratio(sides[ProgramSide].MainThreadCpuSeconds, own.Seconds));
    } catch (const std::exception& error) {
        std::cout << "push cycle not measured: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
