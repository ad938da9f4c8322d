/*
 * Produces the datagrams of a noise run from one seeded random generator. NextKind picks a kind
 * and Make builds its bytes, in several cases by taking a well-formed frame from RandomFrame and
 * then damaging one part of it. Since every choice draws from the same generator, the order and
 * number of draws decide all later output: adding, removing or reordering one changes what a given
 * seed sends.
 */
#include "tools/sim_noise.h"

namespace {

constexpr std::size_t LengthOffset = 2;

void WriteLength(TSimBytes& frame, std::uint16_t length) {
    frame[LengthOffset] = static_cast<std::uint8_t>(length & 0xFF);
    frame[LengthOffset + 1] = static_cast<std::uint8_t>(length >> 8);
}

} // namespace

std::string_view NoiseKindName(TNoiseKind kind) {
    switch (kind) {
    case TNoiseKind::RandomBytes:
        return "random";
    case TNoiseKind::BrokenLength:
        return "broken-length";
    case TNoiseKind::BadChecksum:
        return "bad-checksum";
    case TNoiseKind::Truncated:
        return "truncated";
    case TNoiseKind::Oversized:
        return "oversized";
    case TNoiseKind::Empty:
        return "empty";
    case TNoiseKind::JunkBeforeMagic:
        return "junk-before-magic";
    case TNoiseKind::MagicOffByteGrid:
        return "magic-off-byte-grid";
    case TNoiseKind::AckCodeZero:
        return "ack-code-0";
    case TNoiseKind::AckCode128:
        return "ack-code-128";
    case TNoiseKind::ReservedOne:
        return "reserved-1";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

std::uint32_t TNoiseGenerator::Between(std::uint32_t low, std::uint32_t high) {
    // Needs low <= high and a range smaller than all 32-bit values, or the divisor would wrap to
    // 0. Between(1, 255) gives 1 plus a remainder of 0 to 254.
    return low + FRandom() % (high - low + 1);
}

TSimBytes TNoiseGenerator::RandomBytes(std::size_t count) {
    TSimBytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(FRandom());
    }
    return bytes;
}

TSimBytes TNoiseGenerator::RandomFrame(std::uint8_t ackCode, std::uint8_t reserved) {
    // Separate statements fix the order of the draws; as function arguments their order would be
    // up to the compiler.
    const auto source = static_cast<std::int32_t>(FRandom());
    const auto destination = static_cast<std::int32_t>(FRandom());
    const auto command = static_cast<std::uint8_t>(FRandom());
    return BuildFrameBytes(source, destination, command, ackCode, reserved,
                           RandomBytes(Between(0, 32)));
}

TNoiseKind TNoiseGenerator::NextKind() {
    // A kind missing from AllNoiseKinds is never drawn, and changing that list changes which kinds
    // a seed yields.
    return AllNoiseKinds[Between(0, AllNoiseKinds.size() - 1)];
}

TSimBytes TNoiseGenerator::Make(TNoiseKind kind) {
    switch (kind) {
    case TNoiseKind::RandomBytes:
        return RandomBytes(Between(1, 64));
    case TNoiseKind::BrokenLength: {
        TSimBytes frame = RandomFrame(1, 0);
        // Out of range below or above, or in range but not this frame's length.
        const std::uint16_t choices[] = {
            0, 1, static_cast<std::uint16_t>(Between(1025, 0xFFFF)),
            static_cast<std::uint16_t>(frame.size() - 14 + 1 + Between(0, 20))};
        // The fourth choice lies 1 to 21 above the frame size less 14, so a 24-byte frame gets 11
        // to 31. All choices are computed each time, whichever is used.
        WriteLength(frame, choices[Between(0, 3)]);
        return frame;
    }
    case TNoiseKind::BadChecksum: {
        TSimBytes frame = RandomFrame(1, 0);
        // Changes the last byte or the one before it. The mask is never 0, since XOR with 0 would
        // leave the frame intact.
        frame[frame.size() - 1 - Between(0, 1)] ^= static_cast<std::uint8_t>(Between(1, 255));
        return frame;
    }
    case TNoiseKind::Truncated: {
        TSimBytes frame = RandomFrame(1, 0);
        // Keeps at least one byte and drops at least one; the zero-length case is a kind of its
        // own.
        frame.resize(Between(1, static_cast<std::uint32_t>(frame.size() - 1)));
        return frame;
    }
    case TNoiseKind::Oversized: {
        // Mostly what the endpoint still delivers; now and then more than it can.
        const bool undeliverable = Between(0, 7) == 0;
        return RandomBytes(undeliverable ? Between(8193, MaxUDPPayload) : Between(2049, 8192));
    }
    case TNoiseKind::Empty:
        return {};
    case TNoiseKind::JunkBeforeMagic: {
        TSimBytes bytes = RandomBytes(Between(1, 32));
        bytes.push_back(0xAA);
        bytes.push_back(0x55);
        const TSimBytes rest = RandomBytes(Between(0, 40));
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    }
    case TNoiseKind::MagicOffByteGrid: {
        // 0A A5 5F reads as "0AA55F": the magic half a byte off.
        TSimBytes bytes = {0x0A, 0xA5, 0x5F};
        const TSimBytes rest = RandomBytes(Between(0, 40));
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    }
    case TNoiseKind::AckCodeZero:
        return RandomFrame(0, 0);
    case TNoiseKind::AckCode128:
        return RandomFrame(128, 0);
    case TNoiseKind::ReservedOne:
        return RandomFrame(1, 1);
    }
    return {};
}
