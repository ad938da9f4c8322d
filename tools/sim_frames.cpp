/*
 * Turns header fields and a payload into the bytes of one frame. The push, expected request and
 * reply builders differ only in the fields they hand to BuildFrameBytes, which does the size check
 * and the call to the codec.
 */
#include "tools/sim_frames.h"

#include "comm/frame_codec.h"

#include <stdexcept>

TSimBytes BuildFrameBytes(std::int32_t source, std::int32_t destination, std::uint8_t command,
                          std::uint8_t ackCode, std::uint8_t reserved, const TSimBytes& payload) {
    if (payload.size() > static_cast<std::size_t>(MaxPayloadSize)) {
        throw std::invalid_argument("payload longer than a frame can carry");
    }
    std::uint8_t buffer[MaxFrameSize] = {};
    std::copy(payload.begin(), payload.end(), buffer);
    auto length = static_cast<std::uint16_t>(payload.size());
    // length goes in as the payload size and comes back as the size of the whole frame, which the
    // next line uses as the end.
    BuildFrame(source, destination, command, ackCode, reserved, buffer, length);
    return TSimBytes(buffer, buffer + length);
}

TSimBytes BuildPushFrame(const TSimPushSettings& settings) {
    return BuildFrameBytes(settings.Nad, settings.Destination, settings.Command, settings.AckCode,
                           0, {});
}

TSimBytes BuildExpectedRequest(std::int32_t controllerNad) {
    // The address goes low byte first: 1047 is 0x0417, so the payload starts 17 04.
    const TSimBytes payload = {RequestAddress & 0xFF, RequestAddress >> 8, 2, 0, 1, 0};
    return BuildFrameBytes(ServerNAD, controllerNad, WriteDataCommand, 0, 0, payload);
}

TSimBytes BuildReplyFrame(std::int32_t controllerNad, std::uint8_t ackCode) {
    return BuildFrameBytes(controllerNad, ServerNAD, WriteDataCommand, ackCode, 0, {});
}
