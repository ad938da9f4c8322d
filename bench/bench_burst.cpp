// How many of a burst of back-to-back datagrams reach the communicator's read
// handler: a UDP endpoint on 127.0.0.1 whose read event counts each datagram
// and hands it to TCommunicator::DoUDPRead, as the program wires them.
// Prints figures only.
//   bench_burst [--datagrams N] [--rounds N]

#include "comm/uCommunication.h"
#include "comm/udp_server.h"
#include "tools/sim_frames.h"
#include "tools/sim_options.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TBurstResult {
    std::uint64_t Sent = 0;
    std::uint64_t Delivered = 0;
    double SendSeconds = 0;
    double DeliverSeconds = 0;
};

// Frames with ack code 0 take the whole receive path (hex text, magic search,
// parse, reject) and leave the communicator gathering, so every datagram of
// the burst costs the handler its full price.
TBurstResult Burst(std::int64_t datagrams, std::size_t payloadSize) {
    TCommunicator communicator;
    std::atomic<std::uint64_t> delivered{0};
    TUDPServer receiver(
        0, false,
        [&](const std::uint8_t* data, std::size_t size, const std::string& peerIP, int peerPort) {
            delivered.fetch_add(1, std::memory_order_relaxed);
            communicator.DoUDPRead(data, size, peerIP, peerPort);
        });
    receiver.AddBinding().IP = "127.0.0.1";
    const int port = receiver.Binding().Port;
    communicator.SetState(csListening);

    TUDPServer sender(0, false, [](const std::uint8_t*, std::size_t, const std::string&, int) {});
    sender.AddBinding().IP = "127.0.0.1";
    sender.Binding();
    const TSimBytes frame = BuildFrameBytes(1, 0, 0, 0, 0, TSimBytes(payloadSize, 0x11));

    TBurstResult result;
    const auto start = TClock::now();
    for (std::int64_t i = 0; i < datagrams; ++i) {
        try {
            sender.SendBuffer("127.0.0.1", port, frame.data(), frame.size());
            ++result.Sent;
        } catch (const EUDPError&) {
        }
    }
    const auto sent = TClock::now();
    // Done when all arrived, or nothing more came for half a second.
    auto last = delivered.load();
    auto lastChange = TClock::now();
    while (last < result.Sent && TClock::now() - lastChange < 500ms) {
        std::this_thread::sleep_for(1ms);
        const auto now = delivered.load();
        if (now != last) {
            last = now;
            lastChange = TClock::now();
        }
    }
    result.Delivered = last;
    result.SendSeconds = std::chrono::duration<double>(sent - start).count();
    result.DeliverSeconds = std::chrono::duration<double>(lastChange - start).count();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t datagrams = 0;
    std::int64_t rounds = 0;
    try {
        const TSimOptions options(std::vector<std::string>(argv + 1, argv + argc), {});
        datagrams = options.Integer("datagrams", 10000, 1, 1000000);
        rounds = options.Integer("rounds", 3, 1, 100);
        options.RejectUnused();
    } catch (const ESimUsage& error) {
        std::cerr << "bench_burst: " << error.what() << "\n";
        return 2;
    }
    for (const std::size_t payload : {std::size_t{0}, std::size_t{1023}}) {
        for (std::int64_t round = 1; round <= rounds; ++round) {
            const TBurstResult result = Burst(datagrams, payload);
            std::printf("burst of %llu %zu-byte frames, round %lld: %llu reached the read "
                        "handler (%.2f%%); sent in %.3f s, handled within %.3f s\n",
                        static_cast<unsigned long long>(result.Sent), payload + 17,
                        static_cast<long long>(round),
                        static_cast<unsigned long long>(result.Delivered),
                        result.Sent ? 100.0 * result.Delivered / result.Sent : 0.0,
                        result.SendSeconds, result.DeliverSeconds);
        }
    }
    std::cout << "goal: >= 99% reach the read handler\n";
    return 0;
}
