// The frames a simulated controller sends and the request it expects back,
// all made with the core's own frame builder.
#pragma once

#include <cstdint>
#include <vector>

using TSimBytes = std::vector<std::uint8_t>;

// The server answers every push from this NAD.
constexpr std::int32_t ServerNAD = 3;
constexpr std::uint16_t RequestAddress = 1047;

struct TSimPushSettings {
    std::int32_t Nad = 1;
    std::int32_t Destination = 0;
    std::uint8_t Command = 0;
    std::uint8_t AckCode = 1;
};

// A push: the settings' header fields and an empty payload.
TSimBytes BuildPushFrame(const TSimPushSettings& settings);
// The write-data request the server must send to a controller with this NAD:
// value 1 (bytes 01 00) at address 1047.
TSimBytes BuildExpectedRequest(std::int32_t controllerNad);
// A controller's answer to a request: ack code 1 acknowledges, 2 and more refuse.
TSimBytes BuildReplyFrame(std::int32_t controllerNad, std::uint8_t ackCode);
// Wraps a payload into a frame; the payload must fit (at most 1023 bytes).
TSimBytes BuildFrameBytes(std::int32_t source, std::int32_t destination, std::uint8_t command,
                          std::uint8_t ackCode, std::uint8_t reserved, const TSimBytes& payload);
