// Memory and device-list scale of the real program, driven by one closed-loop
// controller (bench/closed_loop.h) that pushes with a new NAD each time it
// wants a new device line. Two fresh copies of the program:
//   re-pushes: D devices push round robin, M pushes in all; the resident
//     memory after their lines exist and then every tenth of the way, so
//     growth per push shows as a trend;
//   distinct devices: two devices push for S seconds (the list almost empty),
//     then N new devices push once each (N lines), then the listed devices
//     push again, scattered over the list, for S seconds: push -> request
//     with the list empty and full, by bucket while it grows, and the
//     resident memory at the end.
// Prints figures; judges nothing.
//   bench_scale [--face window|console] [--log on|off] [--display xvfb|offscreen]
//               [--devices N] [--repush-devices D] [--repushes M] [--seconds S]

#include "bench/bench_face.h"
#include "bench/closed_loop.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Lets a window apply the last events before its memory is read.
constexpr auto Settle = 1s;
constexpr std::int32_t FirstListedNad = 1000;

double MiB(std::int64_t kib) {
    return static_cast<double>(kib) / 1024.0;
}

std::int64_t SettledResidentKiB(int pid) {
    std::this_thread::sleep_for(Settle);
    return ResidentKiB(pid);
}

TClosedLoopResult Run(int cycles, std::function<std::int32_t(std::uint64_t)> nad) {
    TClosedLoopController controller(ProgramPort);
    TClosedLoopPlan plan;
    plan.MaxCycles = static_cast<std::uint64_t>(cycles);
    plan.Nad = std::move(nad);
    return controller.Run(plan);
}

TClosedLoopResult RunFor(std::chrono::seconds duration,
                         std::function<std::int32_t(std::uint64_t)> nad) {
    TClosedLoopController controller(ProgramPort);
    TClosedLoopPlan plan;
    plan.Duration = duration;
    plan.Nad = std::move(nad);
    return controller.Run(plan);
}

void PrintLatency(const char* what, const TClosedLoopResult& result) {
    std::printf("%-44s %8.0f cycles/s; push->request %s; %llu resent (%llu lost)\n", what,
                result.PerSecond(), PercentilesText(Percentiles(result.Latencies)).c_str(),
                static_cast<unsigned long long>(result.Resends),
                static_cast<unsigned long long>(result.LostPushes));
}

void MeasureRepushes(const TFaceChoice& choice, std::int64_t devices, std::int64_t repushes) {
    const TRunningFace program(choice);
    const auto device = [devices](std::uint64_t i) {
        return static_cast<std::int32_t>(FirstListedNad + static_cast<std::int64_t>(i) % devices);
    };
    Run(static_cast<int>(devices), device);
    const std::int64_t start = SettledResidentKiB(program.Pid());
    std::printf("re-pushes: %lld devices round robin; resident memory once their lines exist: "
                "%.1f MiB\n",
                static_cast<long long>(devices), MiB(start));
    std::printf("%10s  %10s  %12s  %s\n", "pushes", "VmRSS MiB", "growth MiB", "cycles/s");
    const std::int64_t step = std::max<std::int64_t>(1, repushes / 10);
    std::int64_t done = 0;
    std::int64_t rss = start;
    while (done < repushes) {
        const std::int64_t count = std::min(step, repushes - done);
        // Each step goes on round robin where the previous one stopped.
        const auto offset = static_cast<std::uint64_t>(done);
        const TClosedLoopResult result =
            Run(static_cast<int>(count), [&](std::uint64_t i) { return device(offset + i); });
        done += count;
        rss = SettledResidentKiB(program.Pid());
        std::printf("%10lld  %10.1f  %12.2f  %8.0f\n", static_cast<long long>(done), MiB(rss),
                    MiB(rss - start), result.PerSecond());
    }
    std::printf("growth over %lld re-pushes: %.2f MiB (goal for the window: under 2 MB)\n\n",
                static_cast<long long>(repushes), MiB(rss - start));
}

void MeasureDistinctDevices(const TFaceChoice& choice, std::int64_t devices,
                            std::chrono::seconds seconds) {
    const TRunningFace program(choice);
    const std::int64_t atStart = SettledResidentKiB(program.Pid());
    const TClosedLoopResult empty =
        RunFor(seconds, [](std::uint64_t i) { return static_cast<std::int32_t>(1 + i % 2); });

    const std::int64_t bucket = std::max<std::int64_t>(1, devices / 10);
    std::printf("distinct devices: push->request while the list grows to %lld lines\n",
                static_cast<long long>(devices));
    std::printf("%17s  %8s  %8s  %8s  %s\n", "lines", "p50 ms", "p99 ms", "max ms", "cycles/s");
    for (std::int64_t from = 0; from < devices; from += bucket) {
        const std::int64_t count = std::min(bucket, devices - from);
        const TClosedLoopResult grown = Run(static_cast<int>(count), [from](std::uint64_t i) {
            return static_cast<std::int32_t>(FirstListedNad + from + static_cast<std::int64_t>(i));
        });
        const TSimPercentiles latency = Percentiles(grown.Latencies);
        std::printf("%7lld..%-8lld  %8s  %8s  %8s  %8.0f\n", static_cast<long long>(from + 2),
                    static_cast<long long>(from + count + 1), MillisecondsText(latency.P50).c_str(),
                    MillisecondsText(latency.P99).c_str(), MillisecondsText(latency.Max).c_str(),
                    grown.PerSecond());
    }
    const std::int64_t full = SettledResidentKiB(program.Pid());

    // A large step through the list, so that rewritten lines are spread over it.
    const TClosedLoopResult listed = RunFor(seconds, [devices](std::uint64_t i) {
        return static_cast<std::int32_t>(FirstListedNad +
                                         static_cast<std::int64_t>(i * 7919) % devices);
    });
    const std::int64_t atEnd = SettledResidentKiB(program.Pid());
    PrintLatency("list of 2 lines, 2 devices re-pushing:", empty);
    PrintLatency("list full, listed devices re-pushing:", listed);
    const TSimPercentiles before = Percentiles(empty.Latencies);
    const TSimPercentiles after = Percentiles(listed.Latencies);
    std::printf("push->request with the list full / nearly empty: p50 %.2fx, p99 %.2fx (goal: "
                "p99 unchanged)\n",
                before.P50 > 0 ? after.P50 / before.P50 : 0.0,
                before.P99 > 0 ? after.P99 / before.P99 : 0.0);
    std::printf("resident memory: %.1f MiB at start, %.1f MiB with %lld lines, %.1f MiB after "
                "the re-pushes (goal for the window: <= 60 MiB)\n",
                MiB(atStart), MiB(full), static_cast<long long>(devices + 2), MiB(atEnd));
}

} // namespace

int main(int argc, char** argv) {
    TFaceChoice choice;
    std::int64_t devices = 0;
    std::int64_t repushDevices = 0;
    std::int64_t repushes = 0;
    std::chrono::seconds seconds{};
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        choice = ReadFaceChoice(options, false);
        devices = options.Integer("devices", 100000, 10, 1000000);
        repushDevices = options.Integer("repush-devices", 100, 2, 100000);
        repushes = options.Integer("repushes", 1000000, 10, 100000000);
        seconds = std::chrono::seconds(options.Integer("seconds", 5, 1, 600));
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_scale: " << error.what() << "\n";
        return 2;
    }

    try {
        std::printf("program: %s\n", FaceName(choice).c_str());
        std::printf("load average before: %s\n\n", LoadAverage().c_str());
        MeasureRepushes(choice, repushDevices, repushes);
        MeasureDistinctDevices(choice, devices, seconds);
        std::printf("load average after: %s\n", LoadAverage().c_str());
    } catch (const std::exception& error) {
        std::cout << "scale not measured: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
