// The web face's cost: velko-push-server without --http and with --http and
// 10 live clients, in alternating closed-loop rounds (cycles per second, push
// -> request p99, CPU per cycle); the whole process's CPU while idle with one
// live client; and /api/devices with 100,000 devices listed (answer time and
// resident memory); and 10 live clients over TLS with the login against an
// open-loop fleet at 10,000 pushes/s. Prints figures; judges nothing.
//   bench_web [--rounds N] [--round-seconds N] [--part all|closed|idle|devices|tls]
#include "bench/bench_program.h"
#include "bench/closed_loop.h"
#include "bench/open_loop.h"
#include "tools/sim_stats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Fixed loopback ports shared by the parts; two servers started here can't hold them at once, so
// every round runs its server alone.
constexpr int UdpPort = 39411;
constexpr int HttpPort = 39481;

// Returns a connected socket that the caller must close. A refused connection throws, which
// WaitForHttp relies on to tell that the server isn't listening yet.
int Connect(int port) {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the web face");
    return sock;
}

// Live clients on /api/events, read by one thread that discards what comes.
class TLiveClients {
public:
    // Opens each socket and sends its request before the reader thread exists, so FSockets needs
    // no lock: it no longer changes once Read runs.
    TLiveClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int sock = Connect(port);
            const char request[] = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (send(sock, request, sizeof request - 1, 0) < 0)
                throw std::runtime_error("cannot ask for events");
            FSockets.push_back(sock);
        }
        FReader = std::thread([this] { Read(); });
    }
    // Stop, join, close, in that order: closing first would leave Read polling descriptors whose
    // numbers the system may have handed out again. The join can take up to about one poll
    // timeout, 100 ms.
    ~TLiveClients() {
        FStop = true;
        FReader.join();
        for (const int sock : FSockets)
            close(sock);
    }
    // May be called while the reader runs, as the counter is atomic. It counts raw received bytes,
    // HTTP headers included.
    std::uint64_t Bytes() const { return FBytes; }

private:
    void Read() {
        std::vector<pollfd> polled;
        for (const int sock : FSockets)
            polled.push_back({sock, POLLIN, 0});
        char buffer[65536];
        while (!FStop) {
            if (poll(polled.data(), polled.size(), 100) <= 0)
                continue;
            for (pollfd& entry : polled)
                if (entry.revents & POLLIN) {
                    const ssize_t got = recv(entry.fd, buffer, sizeof buffer, 0);
                    // At end of stream or on an error the entry's descriptor becomes -1, which
                    // poll ignores; a closed connection would otherwise stay readable and keep
                    // this loop spinning. FSockets still holds the real number for the destructor
                    // to close.
                    if (got > 0)
                        FBytes += static_cast<std::uint64_t>(got);
                    else
                        entry.fd = -1;
                }
        }
    }

    std::vector<int> FSockets;
    std::thread FReader;
    std::atomic<bool> FStop = false;
    std::atomic<std::uint64_t> FBytes = 0;
};

// One GET with Connection: close; the answer's size.
std::size_t Get(int port, const std::string& path) {
    const int sock = Connect(port);
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(sock, request.data(), request.size(), 0);
    std::size_t total = 0;
    char buffer[65536];
    // Reads until the server closes the connection, which the request asks for. The total
    // therefore covers status line and headers as well as the body, and stays 0 when nothing came.
    for (ssize_t got; (got = recv(sock, buffer, sizeof buffer, 0)) > 0;)
        total += static_cast<std::size_t>(got);
    close(sock);
    return total;
}

struct TSide {
    const char* Name;
    bool Http;
    TClosedLoopResult Total;
    double CpuSeconds = 0;
};

TProgramLaunch Launch(bool http) {
    TProgramLaunch launch;
    launch.Binary = ProgramBesideThisOne("velko-push-server");
    launch.Arguments = {"--bind", "127.0.0.1", "--port", std::to_string(UdpPort)};
    if (http) {
        launch.Arguments.push_back("--http");
        launch.Arguments.push_back(std::to_string(HttpPort));
    }
    launch.Port = UdpPort;
    return launch;
}

// Tries up to 100 times with 50 ms between, so about 5 s of waiting plus the requests' own time. A
// failed connection and an empty answer both count as not ready.
void WaitForHttp() {
    for (int i = 0; i < 100; ++i) {
        try {
            if (Get(HttpPort, "/api/status") > 0)
                return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the web face did not answer");
}

// Starts a fresh server for each round, so neither side inherits a device list or memory from an
// earlier one. The clients are declared after the program and so are destroyed, and disconnected,
// before it.
void RunRound(TSide& side, std::chrono::seconds roundTime) {
    TProgramUnderTest program(Launch(side.Http));
    std::unique_ptr<TLiveClients> clients;
    if (side.Http) {
        WaitForHttp();
        clients = std::make_unique<TLiveClients>(HttpPort, 10);
    }
    TClosedLoopController controller(UdpPort);
    if (!controller.WaitUntilAnswering(5s))
        throw std::runtime_error("no answer from the server");
    // Read only after the clients are connected and a push has been answered, which keeps start-up
    // cost out of the round's CPU.
    const double cpuBefore = ProcessCpuSeconds(program.Pid());
    TClosedLoopPlan plan;
    plan.Duration = roundTime;
    const TClosedLoopResult result = controller.Run(plan);
    side.CpuSeconds += ProcessCpuSeconds(program.Pid()) - cpuBefore;
    side.Total.Add(result);
    const TSimPercentiles latency = Percentiles(result.Latencies);
    std::printf(
        "  %-22s %8.0f cycles/s  p50 %s  p99 %s  lost %llu%s\n", side.Name, result.PerSecond(),
        MillisecondsText(latency.P50).c_str(), MillisecondsText(latency.P99).c_str(),
        static_cast<unsigned long long>(result.LostPushes),
        clients ? ("  (" + std::to_string(clients->Bytes() / 1024) + " KiB to the clients)").c_str()
                : "");
}

void ClosedLoop(int rounds, std::chrono::seconds roundTime) {
    TSide plain{"without --http", false, {}};
    TSide web{"--http, 10 live clients", true, {}};
    std::printf("Closed loop, %d rounds of %lld s each side, ABBA order:\n", rounds,
                static_cast<long long>(roundTime.count()));
    for (int round = 0; round < rounds; ++round) {
        // Round 0 runs plain then web, round 1 web then plain, and so on, so a steady drift of the
        // machine weighs on both sides alike when the number of rounds is even.
        const bool webFirst = round % 2 == 1;
        RunRound(webFirst ? web : plain, roundTime);
        RunRound(webFirst ? plain : web, roundTime);
    }
    const TSimPercentiles plainLatency = Percentiles(plain.Total.Latencies);
    const TSimPercentiles webLatency = Percentiles(web.Total.Latencies);
    const double plainCpu = 1e6 * plain.CpuSeconds / double(plain.Total.Cycles);
    const double webCpu = 1e6 * web.CpuSeconds / double(web.Total.Cycles);
    std::printf("  rate ratio %.3f (goal >= 0.9), p99 ratio %.2f (goal <= 1.2)\n",
                web.Total.PerSecond() / plain.Total.PerSecond(), webLatency.P99 / plainLatency.P99);
    // The last figure is projected from the cost per cycle, not measured at that rate: 3 us more
    // per cycle times 10,000 is 0.03 s of CPU per second, or 3 % of a core.
    std::printf("  CPU per cycle: %.1f us without, %.1f us with the web face: at 10,000 pushes/s "
                "the web face adds %.1f %% of a core\n",
                plainCpu, webCpu, (webCpu - plainCpu) * 10000 / 1e6 * 100);
}

void IdleWithOneClient(std::chrono::seconds idleTime) {
    TProgramUnderTest program(Launch(true));
    WaitForHttp();
    TLiveClients client(HttpPort, 1);
    std::this_thread::sleep_for(2s);
    const double before = ProcessCpuSeconds(program.Pid());
    std::this_thread::sleep_for(idleTime);
    const double used = ProcessCpuSeconds(program.Pid()) - before;
    // Over the 30 s that main passes, one 10 ms tick is 0.033 % of a core, so the 0.2 % goal is
    // six ticks.
    std::printf("Idle with one live client: %.2f s CPU in %lld s = %.3f %% of a core "
                "(goal <= 0.2 %%; /proc counts in 10 ms ticks)\n",
                used, static_cast<long long>(idleTime.count()),
                100 * used / double(idleTime.count()));
}

void HundredThousandDevices() {
    TProgramUnderTest program(Launch(true));
    WaitForHttp();
    TClosedLoopController controller(UdpPort);
    if (!controller.WaitUntilAnswering(5s))
        throw std::runtime_error("no answer from the server");
    TClosedLoopPlan plan;
    plan.MaxCycles = 100'000;
    // NADs 10 to 100,009, a different one for each cycle, so each cycle's push comes from a new
    // device.
    plan.Nad = [](std::uint64_t i) { return static_cast<std::int32_t>(10 + i); };
    const TClosedLoopResult filled = controller.Run(plan);
    const std::int64_t listedKiB = ResidentKiB(program.Pid());
    std::vector<double> times;
    std::size_t size = 0;
    // Each time covers connecting, the request and reading the whole answer, on a connection of
    // its own. Times are in microseconds, the unit the closed-loop latencies use too.
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        size = Get(HttpPort, "/api/devices");
        times.push_back(1e6 * SecondsSince(start));
    }
    const TSimPercentiles answer = Percentiles(times);
    std::printf("100,000 devices (%llu pushes): /api/devices %zu bytes, answered in p50 %s, "
                "max %s (goal <= 200 ms); resident %.1f MiB before the requests, %.1f MiB after "
                "(goal <= 80 MiB)\n",
                static_cast<unsigned long long>(filled.Cycles), size,
                MillisecondsText(answer.P50).c_str(), MillisecondsText(answer.Max).c_str(),
                double(listedKiB) / 1024.0, double(ResidentKiB(program.Pid())) / 1024.0);
}

// Live clients over TLS with the login: curl processes, so that what the
// server spends is all that the server's CPU counts.
class TTlsLiveClients {
public:
    // Each child becomes one curl that writes its events to a file of its own, which Bytes later
    // measures. -N turns off curl's output buffering, so the files grow as events arrive, and
    // --cacert makes curl accept the self-made certificate.
    TTlsLiveClients(const std::string& folder, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string output = folder + "/events" + std::to_string(i);
            FOutputs.push_back(output);
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("curl", "curl", "-s", "-N", "--cacert", (folder + "/cert.pem").c_str(), "-u",
                       "bench:bench password", "-o", output.c_str(),
                       ("https://127.0.0.1:" + std::to_string(HttpPort) + "/api/events").c_str(),
                       static_cast<char*>(nullptr));
                // Reached only when curl could not be started. _exit skips the exit handlers
                // copied from the parent and doesn't flush its buffered output a second time.
                _exit(127);
            }
            FPids.push_back(pid);
        }
    }
    ~TTlsLiveClients() {
        for (const pid_t pid : FPids) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Sums what curl has written so far, that is the decrypted events and not the TLS traffic. A
    // file that doesn't exist yet counts as 0.
    std::uintmax_t Bytes() const {
        std::uintmax_t total = 0;
        for (const std::string& output : FOutputs) {
            std::error_code ignored;
            const std::uintmax_t size = std::filesystem::file_size(output, ignored);
            total += ignored ? 0 : size;
        }
        return total;
    }

private:
    std::vector<pid_t> FPids;
    std::vector<std::string> FOutputs;
};

// A certificate for 127.0.0.1 and a users file, made once in folder.
void MakeTlsFiles(const std::string& folder) {
    const std::string server = ProgramBesideThisOne("velko-push-server");
    const std::string commands =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
        folder + "/key.pem -out " + folder + "/cert.pem 2>/dev/null && printf 'bench:' >" + folder +
        "/users && echo 'bench password' | " + server + " --hash-password >>" + folder + "/users";
    if (std::system(commands.c_str()) != 0)
        throw std::runtime_error("cannot make the certificate and users file");
}

// Rounds at 10,000 pushes/s from an open-loop fleet against a server with
// TLS and the login, alternately without and with 10 live clients that
// logged in before the round: the difference in the process's CPU is what
// they cost.
void TlsLiveClients(int rounds, std::chrono::seconds roundTime) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("bench_web_tls_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(folder);
    MakeTlsFiles(folder);
    constexpr std::int64_t Rate = 10'000;
    std::printf("TLS and the login, open-loop fleet at %lld pushes/s, %d rounds of %lld s each "
                "side:\n",
                static_cast<long long>(Rate), rounds, static_cast<long long>(roundTime.count()));
    double share[2] = {0, 0};
    for (int round = 0; round < 2 * rounds; ++round) {
        // Without, with, with, without, and again: each pair of turns holds one of each kind, so
        // both kinds get exactly rounds turns.
        const bool withClients = (round % 4 == 1 || round % 4 == 2);
        // Started from the arguments without --http, because here --http takes an address and port
        // and comes with the TLS and login options.
        TProgramLaunch launch = Launch(false);
        for (const std::string& argument :
             {std::string("--http"), "127.0.0.1:" + std::to_string(HttpPort),
              std::string("--http-tls-cert"), folder + "/cert.pem", std::string("--http-tls-key"),
              folder + "/key.pem", std::string("--http-users"), folder + "/users"})
            launch.Arguments.push_back(argument);
        TProgramUnderTest program(launch);
        std::unique_ptr<TTlsLiveClients> clients;
        if (withClients) {
            clients = std::make_unique<TTlsLiveClients>(folder, 10);
            std::this_thread::sleep_for(3s); // their ten logins are not the round's
        }
        TOpenLoopFleet fleet(UdpPort, 100, 1000);
        const double before = ProcessCpuSeconds(program.Pid());
        const auto start = std::chrono::steady_clock::now();
        const TOpenLoopResult result = fleet.Run(Rate, roundTime);
        const double used = (ProcessCpuSeconds(program.Pid()) - before) / SecondsSince(start);
        // withClients picks the slot, 0 without and 1 with. Dividing each turn by rounds makes the
        // sum a mean: four turns at 0.08 of a core add 0.02 each.
        share[withClients] += used / rounds;
        std::printf(
            "  %-28s %8llu pushes  answered %.3f  process %5.1f %% of a core%s\n",
            withClients ? "10 live clients over TLS" : "no live clients",
            static_cast<unsigned long long>(result.Pushes), result.AnsweredShare(), 100 * used,
            clients
                ? ("  (" + std::to_string(clients->Bytes() / 1024) + " KiB to the clients)").c_str()
                : "");
    }
    std::printf("  10 live clients over TLS with the login cost %.1f %% of a core (goal <= 5 %%)\n",
                100 * (share[1] - share[0]));
    // By now each round's clients and server have gone out of scope, so no curl from these rounds
    // should still be writing into the folder.
    std::filesystem::remove_all(folder);
}

} // namespace

// Options are read in pairs of name and value; unknown names and a last name without a value are
// passed over. A part that throws ends the run with 1, and later parts don't run.
int main(int argc, char* argv[]) {
    int rounds = 4;
    int roundSeconds = 5;
    std::string part = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--round-seconds") == 0)
            roundSeconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--part") == 0)
            part = argv[i + 1];
    }
    try {
        std::printf("Load average before: %s\n", LoadAverage().c_str());
        if (part == "all" || part == "closed")
            ClosedLoop(rounds, std::chrono::seconds(roundSeconds));
        if (part == "all" || part == "idle")
            IdleWithOneClient(30s);
        if (part == "all" || part == "devices")
            HundredThousandDevices();
        if (part == "all" || part == "tls")
            TlsLiveClients(rounds, std::chrono::seconds(roundSeconds));
    } catch (const std::exception& error) {
        std::cerr << "bench_web: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
