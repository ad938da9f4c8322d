// Malformed traffic for robustness runs: each kind breaks a frame in one way
// a receiver must survive. Reproducible from a seed.
#pragma once

#include "tools/sim_frames.h"

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

enum class TNoiseKind {
    RandomBytes,
    BrokenLength,
    BadChecksum,
    Truncated,
    Oversized,
    Empty,
    JunkBeforeMagic,
    MagicOffByteGrid,
    AckCodeZero,
    AckCode128,
    ReservedOne,
};

constexpr std::array<TNoiseKind, 11> AllNoiseKinds = {
    TNoiseKind::RandomBytes,     TNoiseKind::BrokenLength,     TNoiseKind::BadChecksum,
    TNoiseKind::Truncated,       TNoiseKind::Oversized,        TNoiseKind::Empty,
    TNoiseKind::JunkBeforeMagic, TNoiseKind::MagicOffByteGrid, TNoiseKind::AckCodeZero,
    TNoiseKind::AckCode128,      TNoiseKind::ReservedOne,
};

// The largest payload of one IPv4 UDP datagram.
constexpr std::size_t MaxUDPPayload = 65507;

std::string_view NoiseKindName(TNoiseKind kind);

class TNoiseGenerator {
public:
    explicit TNoiseGenerator(std::uint32_t seed) : FRandom(seed) {}

    TNoiseKind NextKind();
    TSimBytes Make(TNoiseKind kind);

private:
    // Uniform in [low, high]; plain modulo keeps runs identical on every platform.
    std::uint32_t Between(std::uint32_t low, std::uint32_t high);
    TSimBytes RandomBytes(std::size_t count);
    // A well-formed frame with random header fields and payload.
    TSimBytes RandomFrame(std::uint8_t ackCode, std::uint8_t reserved);

    std::mt19937 FRandom;
};
