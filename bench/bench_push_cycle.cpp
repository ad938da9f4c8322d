// Push cycles per second and push -> request latency against the real
// program, side by side with a bare UDP echo over loopback (the most one
// round trip can do here). Prints figures; judges nothing.
//   bench_push_cycle [--program PATH] [--seconds N] [--pause-us N] [--resend-us N]

#include "bench/bench_cycle.h"
#include "bench/bench_program.h"
#include "comm/udp_server.h"
#include "tools/sim_options.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr int ProgramPort = 8442;

struct TRate {
    std::uint64_t Cycles = 0;
    double Seconds = 0;
    std::vector<double> Latencies;

    double PerSecond() const { return Seconds > 0 ? Cycles / Seconds : 0; }
};

TRate MeasureEcho(std::chrono::seconds duration) {
    std::unique_ptr<TUDPServer> echo;
    echo = std::make_unique<TUDPServer>(
        0, false,
        [&echo](const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                int peerPort) { echo->SendBuffer(peerIP, peerPort, data, size); });
    TSocketHandle& binding = echo->AddBinding();
    binding.IP = "127.0.0.1";
    const int echoPort = echo->Binding().Port;

    TSimController controller({"127.0.0.1", 0}, {"127.0.0.1", echoPort}, false);
    TRate rate;
    const auto start = TSimClock::now();
    while (TSimClock::now() - start < duration) {
        const auto pushed = controller.Push(TSimPushSettings{});
        const auto echoed = controller.WaitForRequest(1000ms);
        if (echoed) {
            ++rate.Cycles;
            rate.Latencies.push_back(
                std::chrono::duration<double, std::micro>(echoed->Arrival - pushed).count());
        }
    }
    rate.Seconds = std::chrono::duration<double>(TSimClock::now() - start).count();
    return rate;
}

TRate MeasureProgram(std::chrono::seconds duration, const TCycleTiming& timing,
                     TCycleTally& tally) {
    TSimController controller({"127.0.0.1", 0}, {"127.0.0.1", ProgramPort}, false);
    controller.SetAutoReply(1);
    TRate rate;
    if (!WaitUntilAnswering(controller, 10s)) {
        std::cout << "the program never answered a push\n";
        return rate;
    }
    const auto start = TSimClock::now();
    while (TSimClock::now() - start < duration) {
        if (const auto latency = RunPushCycle(controller, TSimPushSettings{}, timing, tally)) {
            rate.Latencies.push_back(*latency);
        }
    }
    rate.Cycles = tally.Cycles;
    rate.Seconds = std::chrono::duration<double>(TSimClock::now() - start).count();
    return rate;
}

} // namespace

int main(int argc, char** argv) {
    std::string program;
    std::chrono::seconds duration{};
    TCycleTiming timing;
    timing.AlternateNads = true;
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        program = options.Text("program", ProgramBesideThisOne("VelkoPushServer"));
        duration = std::chrono::seconds(options.Integer("seconds", 5, 1, 600));
        timing.Pause = std::chrono::microseconds(options.Integer("pause-us", 200, 0, 100000));
        timing.Resend = std::chrono::microseconds(options.Integer("resend-us", 2000, 50, 100000));
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_push_cycle: " << error.what() << "\n";
        return 2;
    }

    const TRate echo = MeasureEcho(duration);
    std::printf("bare UDP echo (loopback):  %8.0f round trips/s; round trip %s\n", echo.PerSecond(),
                PercentilesText(Percentiles(echo.Latencies)).c_str());
    try {
        TProgramUnderTest server(program, ProgramPort);
        TCycleTally tally;
        const TRate cycles = MeasureProgram(duration, timing, tally);
        std::printf("push cycle (real program): %8.0f cycles/s = %.3f of the echo rate; "
                    "push->request %s\n",
                    cycles.PerSecond(),
                    echo.PerSecond() > 0 ? cycles.PerSecond() / echo.PerSecond() : 0.0,
                    PercentilesText(Percentiles(cycles.Latencies)).c_str());
        std::printf("  %llu cycles in %.1f s; each push %lld us after the previous request; "
                    "%llu pushes re-sent after %lld us without a request (they landed "
                    "before the program re-armed); %llu cycles given up\n",
                    static_cast<unsigned long long>(cycles.Cycles), cycles.Seconds,
                    static_cast<long long>(timing.Pause.count()),
                    static_cast<unsigned long long>(tally.Resends),
                    static_cast<long long>(timing.Resend.count()),
                    static_cast<unsigned long long>(tally.GivenUp));
    } catch (const std::exception& error) {
        std::cout << "push cycle not measured: " << error.what() << "\n";
        return 1;
    }
    std::cout << "goals: >= 1000 cycles/s and >= 0.1 of the echo rate; push->request median "
                 "<= 1 ms, p99 <= 3 ms\n";
    return 0;
}
