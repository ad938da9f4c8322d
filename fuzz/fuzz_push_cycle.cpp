// Drives the push cycle's state machine directly, on this thread with a
// virtual clock: no endpoint, socket or thread, so each run takes
// microseconds. Datagrams come as if from a few peers, time moves in steps
// around the 1000 ms reply deadline, and the operator resets, rebinds, stops
// and switches the log. After every step TCycleChecker checks what must hold
// against its reference model (see tests/cycle_checker.h); a failed check
// aborts, which libFuzzer reports as a crash.
//
// Input: a set-up byte (the connection count to start from, logging to the
// file and the echo on or off, a socket that fails to open), then steps, each
// an opcode byte and its operands; see RunStep.
#include "comm/frame_codec.h"
#include "tests/cycle_checker.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;

class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool Empty() const { return FAt >= FSize; }
    std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    TBytes Bytes(std::size_t count) {
        count = std::min(count, FSize - std::min(FAt, FSize));
        TBytes bytes(FData + FAt, FData + FAt + count);
        FAt += count;
        return bytes;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

struct TPeer {
    const char* IP;
    int Port;
};
constexpr std::array<TPeer, 4> Peers = {
    {{"127.0.0.1", 40001}, {"127.0.0.1", 40002}, {"127.0.0.2", 40001}, {"127.0.0.3", 65535}}};

constexpr std::array<std::chrono::milliseconds, 8> TimeSteps = {1ms,   49ms,  50ms,   99ms,
                                                                100ms, 999ms, 1000ms, 1001ms};

constexpr int StepKinds = 12;

// Steps by opcode % 12, with operands (variant = opcode / 12):
//   0, 1  a datagram: peer, length, bytes
//   2, 3  a built frame: head (peer in bits 0-1, payload length in bits 2-4),
//         source NAD (2 bytes, little-endian), destination NAD, command, ack
//         code, cut (sent up to there; the rest is kept for step 4)
//   4     the kept rest of a cut frame: peer
//   5, 6  time moves on: 0-7 pick 1, 49, 50, 99, 100, 999, 1000, 1001 ms,
//         larger values that many times 7 ms
//   7     Reset
//   8     the server reopens: 0 fails, else at that port; the variant's
//         bit 0 picks the server's address
//   9     the wall clock jumps to the given hour and minute
//   10    odd variant: shutdown requested; else log to file on (variant bit 1) or off
//   11    the face takes its events
class TRun {
public:
    explicit TRun(std::uint8_t setup)
        : FChecker((setup & 0x20) != 0 ? std::nullopt : std::optional<int>(8442),
                   StartCounts[setup & 3], (setup & 0x80) != 0, (setup & 0x40) != 0) {}

    void RunStep(TInput& input) {
        const std::uint8_t opcode = input.Byte();
        const int variant = opcode / StepKinds;
        switch (opcode % StepKinds) {
        case 0:
        case 1: {
            const TPeer& peer = Peers[input.Byte() % Peers.size()];
            const std::uint8_t length = input.Byte();
            FChecker.Datagram(peer.IP, peer.Port, input.Bytes(length));
            break;
        }
        case 2:
        case 3:
            BuiltFrame(input);
            break;
        case 4: {
            const TPeer& peer = Peers[input.Byte() % Peers.size()];
            FChecker.Datagram(peer.IP, peer.Port, std::exchange(FRest, {}));
            break;
        }
        case 5:
        case 6: {
            const std::uint8_t choice = input.Byte();
            FChecker.MoveTime(choice < TimeSteps.size() ? TimeSteps[choice]
                                                        : std::chrono::milliseconds(choice * 7));
            break;
        }
        case 7:
            FChecker.Reset();
            break;
        case 8: {
            const std::uint8_t port = input.Byte();
            FChecker.Open((variant & 1) != 0 ? "127.0.0.2" : "127.0.0.1",
                          port == 0 ? std::nullopt : std::optional<int>(40000 + port));
            break;
        }
        case 9:
            FChecker.SetLocalTime(
                TLocalTime{2026, 12, 15, input.Byte() % 24, input.Byte() % 60, 0, 0});
            break;
        case 10:
            if (variant & 1)
                FChecker.RequestShutdown();
            else
                FChecker.SetLogToFile((variant & 2) != 0);
            break;
        case 11:
            FChecker.TakeEvents();
            break;
        }
    }

    void Finish() { FChecker.Finish(); }

private:
    static constexpr std::array<std::int32_t, 4> StartCounts = {0, 31998, 32000, 17};

    // A well-formed frame (a push, a reply, or anything else), whole or only
    // its first part, the rest kept for a later step.
    void BuiltFrame(TInput& input) {
        const std::uint8_t head = input.Byte();
        const TPeer& peer = Peers[head % Peers.size()];
        const std::int32_t source = input.Byte() | input.Byte() << 8;
        const std::int32_t destination = input.Byte();
        const std::uint8_t command = input.Byte();
        const std::uint8_t ackCode = input.Byte();
        const std::uint8_t cut = input.Byte();
        TBytes frame(MaxFrameSize, 0);
        auto length = static_cast<std::uint16_t>((head >> 2) % 8);
        if (!BuildFrame(source, destination, command, ackCode, 0, frame.data(), length))
            return;
        frame.resize(length);
        if (cut < frame.size()) {
            FRest.assign(frame.begin() + cut, frame.end());
            frame.resize(cut);
        }
        FChecker.Datagram(peer.IP, peer.Port, frame);
    }

    TCycleChecker FChecker;
    // A frame cut in two: the part still to send.
    TBytes FRest;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TInput input(data, size);
    try {
        TRun run(input.Byte());
        while (!input.Empty())
            run.RunStep(input);
        run.Finish();
    } catch (const ECycleCheckFailed& failure) {
        std::fprintf(stderr, "fuzz_push_cycle: %s\n", failure.what());
        std::abort();
    }
    return 0;
}
