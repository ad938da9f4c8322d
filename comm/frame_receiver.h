// TFrameReceiver: the rules by which datagrams become controller frames, as a
// plain value with no lock, thread or socket. The communicator runs it under
// its lock; the push cycle runs it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum TCommState : std::uint8_t {
    csInitial = 0,
    csSocketError = 1,
    csIdle = 2,
    csListening = 4,
    csAssembling = 5,
};

// A frame that passed every check.
struct TAcceptedFrame {
    std::int32_t Source = 0;
    std::int32_t Destination = 0;
    std::uint8_t AckCode = 0;
    // The frame's hex text and its payload's.
    std::string Frame;
    std::string Data;
    // An AckCode of 2 or more.
    bool Nak() const { return AckCode >= 2; }
};

class TFrameReceiver {
public:
    // Longest gathered text: the hex text of the largest frame.
    static constexpr std::size_t MaxRxBufferLength = 2080;
    // Bytes of a datagram that are handled; the rest of a longer one is ignored.
    static constexpr std::size_t MaxHandledDatagram = 2048;

    enum class TResult { Rejected, Gathering, Accepted };

    // One datagram: Rejected counts it as dropped; Accepted fills frame and
    // leaves the state csIdle. Whether it notifies is the caller's to decide
    // by NotifyArmed, which the caller disarms.
    TResult Receive(const std::uint8_t* data, std::size_t size, TAcceptedFrame& frame);

    // Starts listening afresh: the gathered text goes.
    void BeginListening();

    TCommState State = csInitial;
    bool NotifyArmed = false;
    std::string RxBuffer;

private:
    // The datagram as hex text; reused so receiving allocates nothing per byte.
    std::string FHexText;
};
