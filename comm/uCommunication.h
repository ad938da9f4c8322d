// TCommunicator: the server's one network endpoint. On the endpoint's thread
// it gathers datagrams into controller frames, notifies one subscriber per
// arming and reports every other accepted frame as a reply. A request is sent
// either without waiting (StartWriteData: the reply comes as that report) or
// from a caller that blocks until the reply or the time-out (WriteData).
#pragma once

#include "comm/frame_receiver.h"
#include "comm/udp_server.h"
#include "net/uEthernetUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Source NAD, destination NAD, sender IP, frame hex text, data hex text, sender port.
using TFrameNotifyEvent =
    std::function<void(std::int32_t source, std::int32_t destination, const std::string& peerIP,
                       const std::string& frame, const std::string& data, std::int32_t peerPort)>;
// An accepted frame that did not notify, such as the reply to a request:
// nak is true for an AckCode of 2 or more.
using TReplyEvent = std::function<void(bool nak)>;

class TCommunicator {
public:
    static constexpr int DefaultUDPPort = 8442;
    static constexpr std::size_t MaxRxBufferLength = TFrameReceiver::MaxRxBufferLength;
    static constexpr std::size_t MaxHandledDatagram = TFrameReceiver::MaxHandledDatagram;

    explicit TCommunicator(int defaultPort = DefaultUDPPort);
    ~TCommunicator();
    TCommunicator(const TCommunicator&) = delete;
    TCommunicator& operator=(const TCommunicator&) = delete;

    bool WaitForFrame(std::uint32_t timeout);
    bool SendFrame(const std::uint8_t* buffer, std::int32_t count, std::int32_t attempts);
    bool WriteData(std::uint16_t address, std::uint16_t size, const std::uint8_t* data);
    // WriteData's request sent once, without waiting: listening starts before
    // the send, and the reply arrives through the reply event. False for a
    // size above 1019; nothing is sent then. A failed send is absorbed.
    bool StartWriteData(std::uint16_t address, std::uint16_t size, const std::uint8_t* data);
    void SetPeerNAD(std::int32_t nad);
    void StopServer();
    // The endpoint's read event, on the listener thread.
    void DoUDPRead(const std::uint8_t* data, std::size_t size, const std::string& peerIP,
                   int peerPort);

    // Where a send goes: the peer when known, else the adapter's broadcast
    // address, else the limited broadcast address.
    static std::string SendTarget(const std::string& peerIP, const std::string& broadcastAddress);

    // Called on every pass of WaitForFrame so the window keeps handling its
    // events while a reply is awaited. Main thread only.
    void SetEventPump(std::function<void()> pump);

    // Locked accessors for the fields shared with the listener thread.
    TCommState State() const;
    void SetState(TCommState state);
    bool NotifyArmed() const;
    void SetNotifyArmed(bool armed);
    void SetOnFrame(TFrameNotifyEvent handler);
    void SetOnReply(TReplyEvent handler);
    std::int32_t OwnNAD() const;
    void SetOwnNAD(std::int32_t nad);
    std::int32_t PeerNAD() const;
    std::string PeerIP() const;
    void SetPeerIP(const std::string& ip);
    std::int32_t PeerPort() const;
    void SetPeerPort(std::int32_t port);
    bool NakReceived() const;
    // Datagrams dropped instead of being gathered into a frame: noise, broken
    // or unacceptable frames, and whatever arrives while none is awaited.
    std::uint64_t DatagramsRejected() const { return FDatagramsRejected; }
    std::string RxBuffer() const;
    std::string LastFrame() const;
    std::string LastData() const;
    std::string LastPeerIP() const;
    std::int32_t LastSource() const;
    std::int32_t LastDestination() const;

    // Main thread only: the listener thread never touches these.
    TEthernetAdapterInfo& AdapterInfo() { return *FAdapterInfo; }
    TUDPServer& UDPServer() { return *FUDPServer; }

private:
    // WaitForFrame's first step; SendFrame runs it before sending, so a reply
    // that beats the wait is not dropped. FLock held.
    void BeginListening();
    // The write-data frame from own to peer NAD into buffer; false when size is too large.
    bool BuildWriteData(std::uint16_t address, std::uint16_t size, const std::uint8_t* data,
                        std::uint8_t* buffer, std::uint16_t& length);
    // One attempt's send to the peer (or broadcast), listening first. Failures are absorbed.
    void SendOnce(const std::uint8_t* buffer, std::int32_t count);
    // The rest of WaitForFrame: true when something set csIdle before the time-out.
    bool AwaitIdle(std::uint32_t timeout);
    // Every change of the state goes through here, so csIdle always wakes a wait. FLock held.
    void EnterState(TCommState state);

    std::unique_ptr<TUDPServer> FUDPServer;
    std::unique_ptr<TEthernetAdapterInfo> FAdapterInfo;

    mutable std::mutex FLock;
    std::condition_variable FIdleSignal;
    std::function<void()> FEventPump;

    // The receive rules' state, gathered text and notification.
    TFrameReceiver FReceiver;
    std::string FLastFrame;
    std::string FLastPeerIP;
    std::string FLastData;
    std::int32_t FLastSource = 0;
    std::int32_t FLastDestination = 0;
    std::string FPeerIP;
    std::int32_t FPeerNAD = -1;
    TFrameNotifyEvent FOnFrame;
    TReplyEvent FOnReply;
    std::int32_t FOwnNAD = 1;
    std::int32_t FPeerPort = DefaultUDPPort;
    bool FNakReceived = false;
    std::atomic<std::uint64_t> FDatagramsRejected = 0;
};
