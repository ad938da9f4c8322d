// velko-sim: plays Velko controllers against the push server over UDP.
//   push   one controller pushes and answers the write-data request
//   fleet  many controllers push at a total rate and acknowledge every request
//   noise  malformed datagrams of many kinds
// Exit codes: 0 success, 1 a failed exchange or socket error, 2 bad arguments
// (then nothing is sent).

#include "comm/udp_server.h"
#include "tools/sim_controller.h"
#include "tools/sim_noise.h"
#include "tools/sim_options.h"
#include "tools/sim_stats.h"

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TMilliseconds = std::chrono::milliseconds;

constexpr const char* DefaultServer = "127.0.0.1:8442";
// Port 0 lets the system pick a free port, so several simulators can run side by side.
constexpr const char* DefaultBind = "127.0.0.1:0";
// Held as 64-bit values because the option parser works in 64 bits; a value is narrowed only after
// it passed the range check.
constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
// Longest run any subcommand may plan, so every loop ends in bounded time.
constexpr std::int64_t MaxPushPlanMs = std::int64_t{3600} * 1000;
constexpr std::int64_t MaxFleetSeconds = 600;
constexpr std::int64_t MaxNoiseSeconds = 600;

const char* const UsageText =
    "usage: velko-sim <push|fleet|noise> [options]   (velko-sim <command> --help for more)\n";

const char* const PushHelp =
    "usage: velko-sim push [options]\n"
    "One controller pushes --count times and answers each write-data request.\n"
    "  --nad N             the controller's NAD (default 1)\n"
    "  --server HOST:PORT  the push server (default 127.0.0.1:8442)\n"
    "  --bind HOST:PORT    the controller's own endpoint (default 127.0.0.1:0)\n"
    "  --count N           pushes, 1..100000 (default 1)\n"
    "  --interval MS       from one push to the next, 0..60000 (default 1000)\n"
    "  --reply ack|nak|none|code:N   answer to each request (default ack)\n"
    "  --delay MS          wait before answering, 0..10000 (default 0)\n"
    "  --timeout MS        how long to wait for each request, 1..60000 (default 2000)\n"
    "  --dest N            destination NAD of the push (default 0)\n"
    "  --command N         command byte of the push, 0..255 (default 0)\n"
    "  --ack N             ack code of the push, 0..255 (default 1)\n"
    "  --allow-remote      allow a server outside 127.0.0.0/8\n"
    "Exits 1 when a push got no request or not exactly the expected one.\n";

const char* const FleetHelp =
    "usage: velko-sim fleet [options]\n"
    "N controllers, each on its own 127.0.0.1 port, push with NADs base..base+N-1\n"
    "round robin at a total rate and acknowledge every request at once.\n"
    "  --controllers N     1..1000 (default 10)\n"
    "  --rate N            pushes per second in total, 1..100000 (default 100)\n"
    "  --duration S        seconds of pushing, 1..600 (default 10)\n"
    "  --nad-base N        NAD of the first controller (default 1000)\n"
    "  --server HOST:PORT  the push server (default 127.0.0.1:8442)\n"
    "  --allow-remote      allow a server outside 127.0.0.0/8\n"
    "Latency is measured from each controller's latest push to its request.\n"
    "Exits 1 when no request came at all or a request was not the expected one.\n";

const char* const NoiseHelp =
    "usage: velko-sim noise [options]\n"
    "Sends malformed datagrams: random bytes, broken lengths and checksums,\n"
    "truncated, oversized (up to 65507 bytes), empty, junk before the magic,\n"
    "the magic off the byte grid, frames with ack code 0 or 128 or reserved 1.\n"
    "  --count N           datagrams, 0..1000000 (default 1000)\n"
    "  --seed N            0..4294967295 (default 1); the same seed sends the same bytes\n"
    "  --rate N            datagrams per second, 0 = no limit, ..1000000 (default 2000)\n"
    "  --server HOST:PORT  the target (default 127.0.0.1:8442)\n"
    "  --bind HOST:PORT    the sender's endpoint (default 127.0.0.1:0)\n"
    "  --allow-remote      allow a target outside 127.0.0.0/8\n";

// Parsed options, or nothing when --help was answered.
std::optional<TSimOptions> ReadOptions(const std::vector<std::string>& args,
                                       std::set<std::string> flags, const char* help) {
    // Every subcommand gets these two flags, so neither swallows the word after it as a value.
    flags.insert({"help", "allow-remote"});
    TSimOptions options(args, flags);
    // Answered before any other option is read, so a bad number or unknown name beside --help is
    // not reported. Errors of form, such as an option given twice, have already been thrown by the
    // constructor.
    if (options.Has("help")) {
        std::cout << help;
        return std::nullopt;
    }
    return options;
}

// ack -> 1, nak -> 2, code:N -> N, none -> nothing.
std::optional<std::uint8_t> ParseReply(const std::string& text) {
    if (text == "ack") {
        return 1;
    }
    if (text == "nak") {
        return 2;
    }
    if (text == "none") {
        return std::nullopt;
    }
    // Tests for the prefix only at position 0. "code:3" passes "3" on and gives 3; "code:" alone
    // fails in ParseInteger as an empty number.
    if (text.rfind("code:", 0) == 0) {
        return static_cast<std::uint8_t>(ParseInteger("reply", text.substr(5), 0, 255));
    }
    throw ESimUsage("--reply must be ack, nak, none or code:N, got \"" + text + "\"");
}

std::string HexText(const TSimBytes& bytes) {
    std::string text;
    for (const auto byte : bytes) {
        // Two digits and the terminating zero.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

double MicrosecondsBetween(TSimClock::time_point from, TSimClock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Runs the pushes strictly one after another: each waits for its request or the time-out before
// the next begins. All options are read and checked before the controller is created, so a usage
// error leaves no socket open and sends nothing.
int RunPush(const std::vector<std::string>& args) {
    const auto options = ReadOptions(args, {}, PushHelp);
    if (!options) {
        return 0;
    }
    TSimPushSettings push;
    push.Nad = static_cast<std::int32_t>(options->Integer("nad", 1, Int32Min, Int32Max));
    push.Destination = static_cast<std::int32_t>(options->Integer("dest", 0, Int32Min, Int32Max));
    push.Command = static_cast<std::uint8_t>(options->Integer("command", 0, 0, 255));
    push.AckCode = static_cast<std::uint8_t>(options->Integer("ack", 1, 0, 255));
    const TSimEndpoint server = options->Endpoint("server", DefaultServer, false);
    const TSimEndpoint bind = options->Endpoint("bind", DefaultBind, true);
    const auto count = options->Integer("count", 1, 1, 100000);
    const TMilliseconds interval(options->Integer("interval", 1000, 0, 60000));
    const auto replyText = options->Text("reply", "ack");
    // Empty for "none", which later skips the reply step; replyText is kept to show the user's own
    // wording in the output.
    const std::optional<std::uint8_t> reply = ParseReply(replyText);
    const TMilliseconds delay(options->Integer("delay", 0, 0, 10000));
    const TMilliseconds timeout(options->Integer("timeout", 2000, 1, 60000));
    const bool allowRemote = options->Has("allow-remote");
    // Has to follow the last getter, otherwise a valid option not yet asked for would be refused
    // as unknown.
    options->RejectUnused();
    RequireLoopback(server, allowRemote);
    // In the worst case a request arrives just before the time-out and is then held for the delay.
    // With the defaults the longest push is max(1000, 2000 + 0) = 2000 ms, so a count of 1800
    // makes exactly one hour and is accepted, while 1801 is refused.
    const auto longestPush = std::max(interval, timeout + delay);
    if (count * longestPush.count() > MaxPushPlanMs) {
        throw ESimUsage("--count times the longest push (" + std::to_string(longestPush.count()) +
                        " ms) exceeds one hour");
    }

    TSimController controller(bind, server, allowRemote);
    std::vector<double> pushToRequest;
    std::vector<double> requestToReply;
    std::int64_t missing = 0;
    std::int64_t wrong = 0;
    for (std::int64_t i = 1; i <= count; ++i) {
        // Taken before anything else in the round, so the interval runs from start to start and
        // includes the wait and the reply.
        const auto start = TSimClock::now();
        // A request that came after the previous time-out is still queued and would otherwise be
        // taken as the answer to this push. Both carry the same NAD, so they could not be told
        // apart by it.
        if (const auto late = controller.DiscardPending()) {
            std::cout << "push " << i << "/" << count << ": " << late
                      << " late request(s) discarded\n";
        }
        const auto pushed = controller.Push(push);
        const auto request = controller.WaitForRequest(timeout);
        std::cout << "push " << i << "/" << count << ": ";
        if (!request) {
            ++missing;
            std::cout << "no request within " << timeout.count() << " ms\n";
        } else {
            // Arrival was stamped on the listener thread, so the time this thread needs to wake up
            // is not part of the latency.
            const double latency = MicrosecondsBetween(pushed, request->Arrival);
            pushToRequest.push_back(latency);
            std::cout << "request after " << MillisecondsText(latency) << " ms from "
                      << request->PeerIP << ":" << request->PeerPort;
            if (request->Exact) {
                std::cout << ", exact";
            } else {
                // A wrong request still counts as received: its latency is kept and it is answered
                // like an exact one.
                ++wrong;
                std::cout << ", WRONG: got " << HexText(request->Bytes) << " expected "
                          << HexText(BuildExpectedRequest(push.Nad));
            }
            if (reply) {
                // Measured from the arrival, so time already spent on output counts towards the
                // delay. If that moment has passed, the call returns at once.
                std::this_thread::sleep_until(request->Arrival + delay);
                const bool sent = controller.Reply(*request, *reply);
                // Read after Reply returns, so it covers the send itself, and it is recorded even
                // when the reply could not be sent.
                const double answer = MicrosecondsBetween(request->Arrival, TSimClock::now());
                requestToReply.push_back(answer);
                std::cout << "; reply " << replyText << (sent ? " sent " : " NOT sent ")
                          << MillisecondsText(answer) << " ms after the request";
            }
            std::cout << "\n";
        }
        if (i < count) {
            // No wait follows the last push. A round that overran its interval is followed by the
            // next at once, and that one starts a new interval, so lost time is not caught up.
            std::this_thread::sleep_until(start + interval);
        }
    }
    // Only missing and wrong are counted in the loop and the rest is derived: 10 pushes with 2
    // missing and 1 wrong give 8 requests and 7 exact.
    std::cout << "push: " << count << " pushes, " << count - missing << " requests, "
              << count - missing - wrong << " exact, " << missing << " missing, " << wrong
              << " wrong; push->request " << PercentilesText(Percentiles(pushToRequest))
              << "; request->reply " << PercentilesText(Percentiles(requestToReply)) << "\n";
    // A reply that was not sent is shown in the output but does not change the exit code.
    return missing == 0 && wrong == 0 ? 0 : 1;
}

// Sum of every controller's counters.
TSimCounters FleetCounters(const std::vector<std::unique_ptr<TSimController>>& fleet) {
    TSimCounters total;
    for (const auto& controller : fleet) {
        // Each controller is locked only while its own counters are copied, so during a run the
        // total is not a picture of one single moment.
        const TSimCounters one = controller->Counters();
        total.Pushes += one.Pushes;
        total.Requests += one.Requests;
        total.ExactRequests += one.ExactRequests;
        total.RepliesSent += one.RepliesSent;
        total.SendFailures += one.SendFailures;
    }
    return total;
}

// Waits, bounded, until requests for the last pushes stop arriving.
void DrainFleet(const std::vector<std::unique_ptr<TSimController>>& fleet) {
    const auto deadline = TSimClock::now() + 1500ms;
    auto lastChange = TSimClock::now();
    auto requests = FleetCounters(fleet).Requests;
    // Ends after 250 ms without a new request, or after 1500 ms in any case. If the last request
    // comes 100 ms in, the loop ends at roughly 350 to 375 ms because it looks every 25 ms.
    // Requests that arrive after that may be absent from the totals.
    while (TSimClock::now() < deadline && TSimClock::now() - lastChange < 250ms) {
        std::this_thread::sleep_for(25ms);
        const auto now = FleetCounters(fleet).Requests;
        if (now != requests) {
            requests = now;
            lastChange = TSimClock::now();
        }
    }
}

// Sends on a fixed timetable without waiting for answers; the controllers' listener threads
// acknowledge and measure in the meantime. The figures are gathered from the controllers only
// after the drain.
int RunFleet(const std::vector<std::string>& args) {
    const auto options = ReadOptions(args, {}, FleetHelp);
    if (!options) {
        return 0;
    }
    const auto controllers = options->Integer("controllers", 10, 1, 1000);
    const auto rate = options->Integer("rate", 100, 1, 100000);
    const auto duration = options->Integer("duration", 10, 1, MaxFleetSeconds);
    // The upper limit leaves room for the highest controller index, 999, so base plus index still
    // fits 32 bits.
    const auto nadBase = options->Integer("nad-base", 1000, Int32Min, Int32Max - 1000);
    const TSimEndpoint server = options->Endpoint("server", DefaultServer, false);
    const bool allowRemote = options->Has("allow-remote");
    options->RejectUnused();
    RequireLoopback(server, allowRemote);

    // Held by pointer because a controller can be neither copied nor moved, and its listener
    // callback keeps its address.
    std::vector<std::unique_ptr<TSimController>> fleet;
    for (std::int64_t i = 0; i < controllers; ++i) {
        fleet.push_back(
            std::make_unique<TSimController>(TSimEndpoint{"127.0.0.1", 0}, server, allowRemote));
        // Set before the first push, so that requests are answered on the listener threads and do
        // not pile up in queues nobody reads here.
        fleet.back()->SetAutoReply(1);
    }
    // Taken after all sockets are bound, so a slow setup does not use up pushing time.
    const auto start = TSimClock::now();
    const auto end = start + std::chrono::seconds(duration);
    const std::chrono::nanoseconds spacing(1'000'000'000 / rate);
    for (std::int64_t k = 0;; ++k) {
        // Computed from the start rather than from the previous push, so small delays do not add
        // up. At 100 per second the spacing is 10 ms, and a 10 s run sends k = 0 to 999; k = 1000
        // falls on the end and stops the loop. A push that is overdue goes out at once, so a slow
        // spell is caught up.
        const auto due = start + k * spacing;
        if (due >= end) {
            break;
        }
        std::this_thread::sleep_until(due);
        TSimPushSettings push;
        // The same remainder picks the NAD and the controller, so each controller keeps one NAD.
        // With base 1000 and 10 controllers, k = 23 uses controller 3 and NAD 1003.
        push.Nad = static_cast<std::int32_t>(nadBase + k % controllers);
        fleet[k % controllers]->Push(push);
    }
    DrainFleet(fleet);

    std::vector<double> latencies;
    for (const auto& controller : fleet) {
        const auto one = controller->TakeLatencies();
        // All samples are pooled before the percentiles are taken, since percentiles of single
        // controllers could not be combined into one for the fleet.
        latencies.insert(latencies.end(), one.begin(), one.end());
    }
    const TSimCounters total = FleetCounters(fleet);
    // Cannot wrap below zero: an exact request is also counted as a request, under the same lock.
    const auto wrong = total.Requests - total.ExactRequests;
    std::cout << "fleet: " << controllers << " controllers, " << total.Pushes << " pushes sent, "
              << total.Requests << " requests received (" << wrong << " wrong), "
              << total.RepliesSent << " ACKs sent, " << total.SendFailures << " send failures in "
              << duration << " s; push->request " << PercentilesText(Percentiles(latencies))
              << "\n";
    // Pushes that got no request do not fail the run as long as at least one request came; they
    // show only as the gap between the printed counts.
    return total.Requests > 0 && wrong == 0 ? 0 : 1;
}

int RunNoise(const std::vector<std::string>& args) {
    const auto options = ReadOptions(args, {}, NoiseHelp);
    if (!options) {
        return 0;
    }
    const auto count = options->Integer("count", 1000, 0, 1000000);
    const auto seed = options->Integer("seed", 1, 0, std::numeric_limits<std::uint32_t>::max());
    const auto rate = options->Integer("rate", 2000, 0, 1000000);
    const TSimEndpoint server = options->Endpoint("server", DefaultServer, false);
    const TSimEndpoint bind = options->Endpoint("bind", DefaultBind, true);
    const bool allowRemote = options->Has("allow-remote");
    options->RejectUnused();
    RequireLoopback(server, allowRemote);
    // A rate of 0 has no timetable, so it skips the check and the division. A count of 1000000 at
    // 1000 per second would take 1000 s and is refused; at 2000 it takes 500 s and passes.
    if (rate > 0 && count / rate > MaxNoiseSeconds) {
        throw ESimUsage("--count at --rate would take more than " +
                        std::to_string(MaxNoiseSeconds) + " s");
    }

    // Nothing is expected back; whatever arrives is ignored.
    TUDPServer sender(bind.Port, false,
                      [](const std::uint8_t*, std::size_t, const std::string&, int) {});
    TSocketHandle& binding = sender.AddBinding();
    binding.IP = bind.Host;
    binding.Port = bind.Port;
    // Called for its effect alone, once address and port are set. It stands outside the try block
    // of send, so an error here ends the run instead of being counted as a failed datagram.
    sender.Binding();

    std::int64_t failures = 0;
    const auto send = [&](const TSimBytes& bytes) {
        try {
            sender.SendBuffer(server.Host, server.Port, bytes.data(), bytes.size());
        } catch (const EUDPError&) {
            // One refused datagram is counted and the run goes on.
            ++failures;
        }
    };
    TNoiseGenerator generator(static_cast<std::uint32_t>(seed));
    std::map<TNoiseKind, std::int64_t> sentByKind;
    const auto start = TSimClock::now();
    for (std::int64_t i = 0; i < count; ++i) {
        if (rate > 0) {
            // Multiplies before dividing, so rounding does not build up: at 3 per second, i = 3 is
            // due after exactly 1 s. The product stays below 10^15 for the largest count and so
            // fits 64 bits.
            std::this_thread::sleep_until(start +
                                          i * std::chrono::nanoseconds(1'000'000'000) / rate);
        }
        // The kind is drawn in a statement of its own, before the bytes, because both come from
        // the same generator. The rate affects only the timing, not what is sent.
        const TNoiseKind kind = generator.NextKind();
        send(generator.Make(kind));
        // Counted even when the send failed, so the figures per kind add up to --count.
        ++sentByKind[kind];
    }
    const double seconds = std::chrono::duration<double>(TSimClock::now() - start).count();

    std::cout << "noise: " << count << " datagrams to " << EndpointText(server) << " in "
              << std::fixed << std::setprecision(3) << seconds << " s (seed " << seed << "):";
    for (const TNoiseKind kind : AllNoiseKinds) {
        // Indexing adds a zero for a kind that was never drawn, so all kinds are printed, in the
        // order of AllNoiseKinds.
        std::cout << " " << NoiseKindName(kind) << " " << sentByKind[kind];
    }
    std::cout << "; " << failures << " send failures\n";
    // Send failures are only reported; they do not change the exit code.
    return 0;
}

} // namespace

// Picks the subcommand from the first word and hands it the remaining ones. It is also the one
// place where exceptions become a message on the error stream and an exit code.
int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const std::string command = words.empty() ? "" : words.front();
    // With no words there is nothing to skip, and stepping one past begin would leave the valid
    // range.
    const std::vector<std::string> args(words.begin() + (words.empty() ? 0 : 1), words.end());
    try {
        if (command == "push") {
            return RunPush(args);
        }
        if (command == "fleet") {
            return RunFleet(args);
        }
        if (command == "noise") {
            return RunNoise(args);
        }
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << UsageText;
            return 0;
        }
        // Thrown inside the try block, so a missing or unknown command takes the same path as any
        // other usage error.
        throw ESimUsage(command.empty() ? "missing command (push, fleet or noise)"
                                        : "unknown command \"" + command + "\"");
    } catch (const ESimUsage& error) {
        std::cerr << "velko-sim: " << error.what() << " (see velko-sim --help)\n";
        // This handler has to come before the general one: ESimUsage is a std::exception too, and
        // would otherwise end with code 1.
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "velko-sim: " << error.what() << "\n";
        return 1;
    }
}
