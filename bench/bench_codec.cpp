// Frame codec figures: parsing runs on the listener thread for every datagram,
// building on the main thread for every request. Goal: parsing the largest
// frame the parser accepts takes at most 3 us.
#include "comm/frame_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The worked write-data request: 23 bytes, Length 9.
const std::vector<std::uint8_t> SmallPayload = {0x17, 0x04, 0x02, 0x00, 0x01, 0x00};
// The parser takes Length 1024 at most: a 1021-byte payload, a 1038-byte frame.
constexpr std::size_t LargestParsedPayload = 1021;

// Puts the payload at the front of the buffer and lets BuildFrame wrap it there. The same length
// variable goes in as the payload's size and is then read as the frame's: 6 becomes 23 for
// SmallPayload. The copy is unchecked, so the payload must fit in MaxFrameSize.
std::string FrameText(const std::vector<std::uint8_t>& payload) {
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::copy(payload.begin(), payload.end(), buffer.begin());
    auto length = static_cast<std::uint16_t>(payload.size());
    BuildFrame(3, 1000, WriteDataCommand, 1, 0, buffer.data(), length);
    std::string text;
    BytesToHexText(buffer.data(), length, text);
    return text;
}

// Fills the payload with a repeatable pattern, so runs compare like with like. The cast keeps the
// low 8 bits: the bytes run 7, 38, 69 up to 255 at i = 8, then wrap to 30 at i = 9.
std::vector<std::uint8_t> PatternPayload(std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return payload;
}

void ParseFrame(benchmark::State& state, const std::string& text) {
    // The outputs live outside the loop, so setting them up is not timed.
    std::int32_t source = 0;
    std::int32_t destination = 0;
    std::uint8_t ackCode = 0;
    std::uint8_t reserved = 0;
    std::string data;
    for (auto _ : state) {
        const bool valid = ParseFrameText(text, source, destination, ackCode, reserved, data);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(data.data());
    }
    // A rejected frame could leave the parser early and look fast. This extra parse, outside the
    // timed loop, turns such a run into an error instead of a figure.
    if (!ParseFrameText(text, source, destination, ackCode, reserved, data)) {
        state.SkipWithError("benchmark frame does not parse");
    }
    // Counts the characters of the hex text, not the frame's bytes, so this rate does not compare
    // directly with BuildFrameOf's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseFrameText_23Bytes(benchmark::State& state) {
    ParseFrame(state, FrameText(SmallPayload));
}

void BM_ParseFrameText_1038Bytes(benchmark::State& state) {
    ParseFrame(state, FrameText(PatternPayload(LargestParsedPayload)));
}

void BuildFrameOf(benchmark::State& state, const std::vector<std::uint8_t>& payload) {
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    for (auto _ : state) {
        // BuildFrame works in the buffer that holds the payload and changes the length, so both
        // are set afresh in each pass. The copy is therefore part of the measured time.
        std::copy(payload.begin(), payload.end(), buffer.begin());
        auto length = static_cast<std::uint16_t>(payload.size());
        const bool built = BuildFrame(3, 1000, WriteDataCommand, 0, 0, buffer.data(), length);
        benchmark::DoNotOptimize(built);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // The 17 is what a frame adds to its payload: 6 + 17 = 23 and 1023 + 17 = 1040.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (payload.size() + 17)));
}

void BM_BuildFrame_23Bytes(benchmark::State& state) {
    BuildFrameOf(state, SmallPayload);
}

// The largest frame in the system: a 1023-byte payload, 1040 bytes.
void BM_BuildFrame_1040Bytes(benchmark::State& state) {
    BuildFrameOf(state, PatternPayload(MaxPayloadSize));
}

void BM_FrameChecksum(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes =
        PatternPayload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FrameChecksum(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

} // namespace

BENCHMARK(BM_ParseFrameText_23Bytes);
BENCHMARK(BM_ParseFrameText_1038Bytes);
BENCHMARK(BM_BuildFrame_23Bytes);
BENCHMARK(BM_BuildFrame_1040Bytes);
BENCHMARK(BM_FrameChecksum)->Arg(21)->Arg(1038);

BENCHMARK_MAIN();
