// The push cycle's deterministic simulation (tests/cycle_simulation.h) for as
// long and as many controllers as asked: prints the simulated time, the CPU
// time it took and the traffic; on a failed check, the check and the command
// that replays it. Exit code 1 on a failed check.
// Usage: cycle_simulation [--seed N] [--controllers N] [--seconds N]
//                         [--push-interval-ms N] [--runs N]
// --runs N runs the seeds N, N+1, ... one after the other.
#include "cycle_simulation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double CpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv) {
    TSimulationSettings settings;
    settings.Duration = std::chrono::hours(24);
    long runs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (option == "--seed")
            settings.Seed = static_cast<std::uint64_t>(value);
        else if (option == "--controllers")
            settings.Controllers = static_cast<int>(value);
        else if (option == "--seconds")
            settings.Duration = std::chrono::seconds(value);
        else if (option == "--push-interval-ms")
            settings.PushInterval = std::chrono::milliseconds(value);
        else if (option == "--runs")
            runs = static_cast<long>(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0 || settings.Controllers < 1 || runs < 1) {
        std::fprintf(stderr,
                     "usage: %s [--seed N] [--controllers N] [--seconds N] "
                     "[--push-interval-ms N] [--runs N]\n",
                     argv[0]);
        return 2;
    }
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(settings.Duration).count();
    const long long intervalMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.PushInterval).count();
    for (long run = 0; run < runs; ++run, ++settings.Seed) {
        const double started = CpuSeconds();
        try {
            const TSimulationResult result = TCycleSimulation(settings).Run();
            std::printf("seed %llu: %d controllers, %lld s simulated in %.2f s of CPU: "
                        "%llu pushes, %llu datagrams, %llu cycles, %llu steps\n",
                        static_cast<unsigned long long>(settings.Seed), settings.Controllers,
                        seconds, CpuSeconds() - started,
                        static_cast<unsigned long long>(result.Pushes),
                        static_cast<unsigned long long>(result.Datagrams),
                        static_cast<unsigned long long>(result.CyclesEnded),
                        static_cast<unsigned long long>(result.Steps));
        } catch (const ECycleCheckFailed& failure) {
            std::printf("seed %llu FAILED: %s\nreplay: %s --seed %llu --controllers %d "
                        "--seconds %lld --push-interval-ms %lld\n",
                        static_cast<unsigned long long>(settings.Seed), failure.what(), argv[0],
                        static_cast<unsigned long long>(settings.Seed), settings.Controllers,
                        seconds, intervalMs);
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
