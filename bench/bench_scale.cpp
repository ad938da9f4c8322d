// Device-list scaling against the real program: N distinct controllers (one
// NAD each) push once, so the list grows to N lines, then all push again, so
// each line is rewritten in place. The program updates the list before it
// sends the request, so a list that got slower with its length would show as
// push -> request latency growing from bucket to bucket. Prints figures only.
//   bench_scale [--program PATH] [--devices N] [--bucket N]

#include "bench/bench_cycle.h"
#include "bench/bench_program.h"
#include "tools/sim_options.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr int ProgramPort = 8442;
constexpr std::int32_t FirstNad = 100000;

// One round: every device pushes once; latencies in pushing order.
std::vector<double> PushRound(TSimController& controller, std::int64_t devices,
                              TCycleTally& tally) {
    std::vector<double> latencies;
    // Every resend carries the device's own NAD, so resends must be rare and
    // late enough never to overtake a slow answer: a long pause and resend.
    TCycleTiming timing;
    timing.Pause = std::chrono::milliseconds(1);
    timing.Resend = std::chrono::milliseconds(10);
    for (std::int64_t i = 0; i < devices; ++i) {
        TSimPushSettings push;
        push.Nad = FirstNad + static_cast<std::int32_t>(i);
        const auto latency = RunPushCycle(controller, push, timing, tally);
        latencies.push_back(latency.value_or(-1));
    }
    return latencies;
}

TSimPercentiles BucketPercentiles(const std::vector<double>& latencies, std::size_t from,
                                  std::size_t to) {
    std::vector<double> bucket;
    for (std::size_t i = from; i < to && i < latencies.size(); ++i) {
        if (latencies[i] >= 0) {
            bucket.push_back(latencies[i]);
        }
    }
    return Percentiles(bucket);
}

} // namespace

int main(int argc, char** argv) {
    std::string program;
    std::int64_t devices = 0;
    std::int64_t bucketSize = 0;
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        program = options.Text("program", ProgramBesideThisOne("VelkoPushServer"));
        devices = options.Integer("devices", 10000, 1, 100000);
        bucketSize = options.Integer("bucket", 1000, 1, 100000);
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_scale: " << error.what() << "\n";
        return 2;
    }

    try {
        TProgramUnderTest server(program, ProgramPort);
        TSimController controller({"127.0.0.1", 0}, {"127.0.0.1", ProgramPort}, false);
        controller.SetAutoReply(1);
        // The warm-up push uses NAD 1, which is not one of the measured devices.
        if (!WaitUntilAnswering(controller, 10s)) {
            std::cout << "the program never answered a push\n";
            return 1;
        }
        TCycleTally tally;
        const auto start = TSimClock::now();
        const auto added = PushRound(controller, devices, tally);
        const auto rewritten = PushRound(controller, devices, tally);
        const double seconds = std::chrono::duration<double>(TSimClock::now() - start).count();

        std::printf("push -> request latency by device-list position (ms); %lld devices, "
                    "one line each\n",
                    static_cast<long long>(devices));
        std::printf("%-15s | %-30s | %-30s\n", "lines", "first push: line appended",
                    "second push: line rewritten");
        for (std::int64_t from = 0; from < devices; from += bucketSize) {
            const auto to = std::min(from + bucketSize, devices);
            const auto first = BucketPercentiles(added, from, to);
            const auto second = BucketPercentiles(rewritten, from, to);
            std::printf("%6lld..%-7lld | p50 %7s p99 %7s max %7s | p50 %7s p99 %7s max %7s\n",
                        static_cast<long long>(from), static_cast<long long>(to - 1),
                        MillisecondsText(first.P50).c_str(), MillisecondsText(first.P99).c_str(),
                        MillisecondsText(first.Max).c_str(), MillisecondsText(second.P50).c_str(),
                        MillisecondsText(second.P99).c_str(), MillisecondsText(second.Max).c_str());
        }
        const auto firstBucket = BucketPercentiles(added, 0, bucketSize);
        const auto lastBucket = BucketPercentiles(added, devices - bucketSize, devices);
        std::printf("median growth from the first to the last bucket while appending: %s ms "
                    "(goal: under 1 ms per push at %lld lines)\n",
                    MillisecondsText(lastBucket.P50 - firstBucket.P50).c_str(),
                    static_cast<long long>(devices));
        std::printf("%llu cycles in %.1f s; %llu pushes re-sent; %llu cycles given up\n",
                    static_cast<unsigned long long>(tally.Cycles), seconds,
                    static_cast<unsigned long long>(tally.Resends),
                    static_cast<unsigned long long>(tally.GivenUp));
    } catch (const std::exception& error) {
        std::cout << "scale not measured: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
