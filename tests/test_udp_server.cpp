// The UDP endpoint over real loopback sockets: binding, delivery, closing and sending.
#include "comm/udp_server.h"

#include "udp_test_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Drives a TUDPServer through its public calls and checks what arrives at peer sockets, in its
// read handler or in work run on its own thread. Most tests add a binding, open the endpoint
// through Binding, SetActive or SendBuffer, and then wait with a time limit for the effect.
// Execute doubles as the meeting point between threads: once it returns, work posted earlier has
// run, so plain variables written there can be read. The last tests replace the network and the
// clock with hooks, so their results need no waiting for real time.
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t fill = 0x5A) {
    return std::vector<std::uint8_t>(size, fill);
}

// For tests that look only at opening, sending or the thread, where what is received does not
// matter.
TUDPServer::TReadEvent Ignore() {
    return [](const std::uint8_t*, std::size_t, const std::string&, int) {};
}

TEST(UDPServerBinding, OpeningReadsBackTheSystemChosenPort) {
    TUDPServer server(0, true, Ignore());
    EXPECT_FALSE(server.Active());
    EXPECT_FALSE(server.CurrentBinding().has_value());

    const int port = OpenOnLoopback(server);

    EXPECT_GT(port, 0);
    EXPECT_TRUE(server.Active());
    ASSERT_TRUE(server.CurrentBinding().has_value());
    EXPECT_EQ(server.CurrentBinding()->IP, "127.0.0.1");
    // The binding was asked for with port 0; the current binding holds the port the system really
    // gave.
    EXPECT_EQ(server.CurrentBinding()->Port, port);
}

TEST(UDPServerBinding, NoBindingMeansEveryAddressAtTheDefaultPort) {
    TUDPServer server(0, true, Ignore());

    // Binding opens the endpoint as well as returning the address. With nothing configured it adds
    // an entry first, which still shows port 0 afterwards, while the returned one has the real
    // port.
    const TSocketHandle bound = server.Binding();

    ASSERT_EQ(server.Bindings().size(), 1u);
    EXPECT_EQ(server.Bindings()[0].IP, "");
    EXPECT_EQ(server.Bindings()[0].Port, 0);
    EXPECT_EQ(bound.IP, "");
    EXPECT_GT(bound.Port, 0);
}

TEST(UDPServerBinding, NewBindingTakesTheDefaultPort) {
    TUDPServer server(8442, true, Ignore());
    // AddBinding returns a reference to the stored entry, so setting only the IP leaves the
    // default port in place.
    server.AddBinding().IP = "127.0.0.1";
    server.AddBinding();

    ASSERT_EQ(server.Bindings().size(), 2u);
    EXPECT_EQ(server.Bindings()[0].IP, "127.0.0.1");
    EXPECT_EQ(server.Bindings()[0].Port, 8442);
    EXPECT_EQ(server.Bindings()[1].IP, "");
    EXPECT_EQ(server.Bindings()[1].Port, 8442);

    server.ClearBindings();
    EXPECT_TRUE(server.Bindings().empty());
    EXPECT_FALSE(server.Active());
}

TEST(UDPServerBinding, PortInUseFailsAndLeavesTheEndpointClosed) {
    TUDPServer first(0, true, Ignore());
    const int port = OpenOnLoopback(first);

    TUDPServer second(0, true, Ignore());
    // Assigning a whole handle replaces the default port as well, here with one that is already
    // held.
    second.AddBinding() = TSocketHandle{"127.0.0.1", port};
    EXPECT_THROW(second.Binding(), EUDPError);
    EXPECT_FALSE(second.Active());
    EXPECT_FALSE(second.CurrentBinding().has_value());
    // The failed binding stays configured.
    ASSERT_EQ(second.Bindings().size(), 1u);
    EXPECT_EQ(second.Bindings()[0].Port, port);
}

TEST(UDPServerBinding, OneFailedBindingClosesTheOthersToo) {
    TUDPServer holder(0, true, Ignore());
    const int taken = OpenOnLoopback(holder);

    TUDPServer server(0, true, Ignore());
    // The binding that can succeed is listed before the one that cannot, so the failure has an
    // already opened socket to clean up.
    server.AddBinding() = TSocketHandle{"127.0.0.1", 0};
    server.AddBinding() = TSocketHandle{"127.0.0.1", taken};
    EXPECT_THROW(server.Binding(), EUDPError);
    EXPECT_FALSE(server.Active());

    // Nothing of the failed opening is left behind: the same endpoint opens
    // once the failing binding is gone.
    server.ClearBindings();
    server.AddBinding() = TSocketHandle{"127.0.0.1", 0};
    EXPECT_GT(server.Binding().Port, 0);
}

TEST(UDPServerBinding, TextThatIsNoIPv4AddressFailsTheBind) {
    // Names are not looked up, numbers must be four and in range, and a leading space is not
    // skipped.
    for (const char* ip : {"999.1.1.1", "localhost", "1.2.3", "1.2.3.4.5", " 127.0.0.1"}) {
        SCOPED_TRACE(ip);
        TUDPServer server(0, true, Ignore());
        server.AddBinding() = TSocketHandle{ip, 0};
        EXPECT_THROW(server.Binding(), EUDPError);
        EXPECT_FALSE(server.Active());
    }
}

TEST(UDPServerBinding, PortAbove65535BindsItsLow16Bits) {
    TUDPServer probe(0, true, Ignore());
    const int freePort = OpenOnLoopback(probe);
    // Closing the probe frees its port, which the next server is about to bind.
    probe.SetActive(false);

    TUDPServer server(0, true, Ignore());
    // 65536 is 2 to the 16th, so adding it leaves the low 16 bits alone: 40000 + 65536 = 105536
    // binds port 40000.
    server.AddBinding() = TSocketHandle{"127.0.0.1", freePort + 65536};
    EXPECT_EQ(server.Binding().Port, freePort);
}

TEST(UDPServerBinding, ReopensAfterClosing) {
    TUDPTestPeer peer;
    TUDPServer server(0, true, Ignore());
    OpenOnLoopback(server);
    server.SetActive(false);
    server.SetActive(false); // closing a closed endpoint does nothing
    EXPECT_FALSE(server.Active());

    // The binding survived the closing, so the endpoint opens again without being configured anew.
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    const std::vector<std::uint8_t> ping{1, 2, 3};
    server.SendBuffer("127.0.0.1", peer.Port(), ping.data(), ping.size());
    ASSERT_TRUE(peer.WaitFor(1));
    // The sender's port is compared with the current binding, not with the port of the first
    // opening: port 0 may give another one each time.
    EXPECT_EQ(peer.Received()[0].PeerPort, server.CurrentBinding()->Port);
}

TEST(UDPServerDelivery, DatagramsArriveInOrderWithTheirSender) {
    TUDPTestPeer receiver;
    TUDPTestPeer sender;
    constexpr int Count = 50;
    // The first byte numbers the datagram, so a loss, a repeat or a swap shows up at its index.
    for (int i = 0; i < Count; ++i)
        sender.Send(receiver.Port(), {static_cast<std::uint8_t>(i), 0xAA});

    ASSERT_TRUE(receiver.WaitFor(Count));
    const std::vector<TDatagram> received = receiver.Received();
    ASSERT_EQ(received.size(), std::size_t{Count});
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(received[i].Bytes,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 0xAA}));
        EXPECT_EQ(received[i].PeerIP, "127.0.0.1");
        EXPECT_EQ(received[i].PeerPort, sender.Port());
    }
}

struct TSizeCase {
    const char* Name;
    std::size_t Size;
    // Whether the handler is expected to see a datagram of this size at all.
    bool Delivered;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TSizeCase& c, std::ostream* os) {
    *os << c.Name;
}

class UDPServerDatagramSize : public testing::TestWithParam<TSizeCase> {};

// A one-byte marker follows each datagram, so "not delivered" is seen without
// waiting for a time-out.
TEST_P(UDPServerDatagramSize, IsDeliveredWholeOrNotAtAll) {
    TUDPTestPeer receiver;
    TUDPTestPeer sender;
    sender.Send(receiver.Port(), Bytes(GetParam().Size));
    sender.Send(receiver.Port(), {0x7E});

    // The marker itself makes one, a delivered datagram makes two.
    const std::size_t expected = GetParam().Delivered ? 2 : 1;
    ASSERT_TRUE(receiver.WaitFor(expected));
    const std::vector<TDatagram> received = receiver.Received();
    ASSERT_EQ(received.size(), expected);
    if (GetParam().Delivered) {
        EXPECT_EQ(received[0].Bytes, Bytes(GetParam().Size));
    }
    // This also catches a datagram delivered against expectation: the wait for one would then end
    // with it in the marker's place.
    EXPECT_EQ(received.back().Bytes, std::vector<std::uint8_t>{0x7E});
}

// 8192 and 8193 lie on either side of the limit, and 0 shows that an empty datagram still counts
// as one. The names become part of the test names, so they may hold only letters, digits and
// underscores and must differ.
INSTANTIATE_TEST_SUITE_P(Sizes, UDPServerDatagramSize,
                         testing::Values(TSizeCase{"empty", 0, true},
                                         TSizeCase{"one_byte", 1, true},
                                         TSizeCase{"largest_delivered", 8192, true},
                                         TSizeCase{"one_byte_too_long", 8193, false},
                                         TSizeCase{"far_too_long", 20000, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(UDPServerDelivery, AThrowingHandlerDoesNotStopDelivery) {
    std::atomic<int> calls = 0;
    TUDPTestPeer sender;
    std::mutex lock;
    std::condition_variable changed;
    // Declared after the objects its handler uses, so it is destroyed before them.
    TUDPServer server(0, true, [&](const std::uint8_t* data, std::size_t, const std::string&, int) {
        {
            // The count changes under the lock, so the waiting test cannot miss the notification
            // between checking its condition and going to sleep.
            std::lock_guard guard(lock);
            ++calls;
        }
        // Notified before the throw, so the two calls that fail are counted like the third.
        changed.notify_all();
        if (data[0] == 1)
            throw std::runtime_error("handler failure");
        if (data[0] == 2)
            throw 42; // not even an exception class
    });
    const int port = OpenOnLoopback(server);

    sender.Send(port, {1});
    sender.Send(port, {2});
    sender.Send(port, {3});

    std::unique_lock guard(lock);
    // The third call can only come if the listener survived both exceptions.
    EXPECT_TRUE(changed.wait_for(guard, TestWaitLimit, [&] { return calls == 3; }));
}

TEST(UDPServerClosing, ReturnsOnlyAfterTheListenerEndedAndNoCallbackFollows) {
    std::atomic<bool> inHandler = false;
    std::atomic<bool> closed = false;
    std::atomic<int> calls = 0;
    std::atomic<int> callsAfterClose = 0;
    TUDPServer server(0, true, [&](const std::uint8_t*, std::size_t, const std::string&, int) {
        // The test sets this flag after SetActive has returned, so a callback that sees it started
        // too late.
        if (closed)
            ++callsAfterClose;
        inHandler = true;
        ++calls;
        // Keep the listener busy so the close meets it inside a callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inHandler = false;
    });
    const int port = OpenOnLoopback(server);

    TUDPTestPeer sender;
    // Twenty callbacks of at least 20 ms need 400 ms or more, so most are still outstanding when
    // the close comes.
    for (int i = 0; i < 20; ++i)
        sender.Send(port, {static_cast<std::uint8_t>(i)});
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    while (calls == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    // At least one callback must have started, or the close would meet an idle listener and prove
    // nothing.
    ASSERT_GT(calls.load(), 0);

    server.SetActive(false);
    closed = true;

    // A close that returned in the middle of a callback would find this flag still set.
    EXPECT_FALSE(inHandler.load());
    EXPECT_FALSE(server.Active());
    EXPECT_LT(calls.load(), 20); // the queued rest is not delivered after the stop
    const int callsAtClose = calls;
    // Long enough for a stray callback or two to start and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), callsAtClose);
    EXPECT_EQ(callsAfterClose.load(), 0);
}

TEST(UDPServerSending, SendBufferOpensAClosedEndpointAndSendsFromItsPort) {
    TUDPTestPeer peer;
    TUDPServer server(0, true, Ignore());
    server.AddBinding() = TSocketHandle{"127.0.0.1", 0};
    ASSERT_FALSE(server.Active());

    const std::vector<std::uint8_t> data{0xAA, 0x55, 0x01};
    // No call opened the endpoint before this: SendBuffer does it, using the configured binding.
    server.SendBuffer("127.0.0.1", peer.Port(), data.data(), data.size());

    EXPECT_TRUE(server.Active());
    ASSERT_TRUE(peer.WaitFor(1));
    const TDatagram received = peer.Received()[0];
    EXPECT_EQ(received.Bytes, data);
    EXPECT_EQ(received.PeerIP, "127.0.0.1");
    EXPECT_EQ(received.PeerPort, server.CurrentBinding()->Port);
}

TEST(UDPServerSending, FailuresThrow) {
    TUDPServer server(0, true, Ignore());
    OpenOnLoopback(server);
    const std::vector<std::uint8_t> data(4, 0);
    // The host must be a plain IPv4 address here too; even a trailing space is refused, and an
    // empty one does not mean a default.
    for (const char* host : {"", "localhost", "1.2.3", "256.0.0.1", "127.0.0.1 "}) {
        SCOPED_TRACE(host);
        EXPECT_THROW(server.SendBuffer(host, 9, data.data(), data.size()), EUDPError);
    }
    // Larger than any UDP datagram: it cannot be sent whole.
    const std::vector<std::uint8_t> huge(70000, 0);
    EXPECT_THROW(server.SendBuffer("127.0.0.1", 9, huge.data(), huge.size()), EUDPError);
    // A failed send is the caller's problem only; the endpoint stays open for the next one.
    EXPECT_TRUE(server.Active());
}

TEST(UDPServerSending, AFailedOpeningMakesSendBufferThrow) {
    TUDPServer server(0, true, Ignore());
    server.AddBinding() = TSocketHandle{"not an address", 0};
    const std::uint8_t byte = 0;
    // The destination is valid, so the exception can only come from opening the unusable binding.
    EXPECT_THROW(server.SendBuffer("127.0.0.1", 9, &byte, 1), EUDPError);
    EXPECT_FALSE(server.Active());
}

// ---- The endpoint's thread: posted work, waiting work, timers and stopping.

// Waits, bounded, until flag is set by another thread.
bool WaitUntil(const std::atomic<bool>& flag) {
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    while (!flag && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is read once more, so one set just as the time ran out still counts.
    return flag;
}

TEST(UDPServerThread, PostedWorkRunsInOrderOnTheEndpointsThread) {
    TUDPServer server(0, true, Ignore());
    EXPECT_FALSE(server.InEndpointThread());
    // Neither variable is locked: only the endpoint's thread writes them, and the test reads them
    // after Execute has returned.
    std::vector<int> order;
    bool allOnTheThread = true;
    // The number is captured by value, because the loop has moved on by the time the work runs.
    for (int i = 0; i < 100; ++i)
        server.Post([&, i] {
            order.push_back(i);
            allOnTheThread = allOnTheThread && server.InEndpointThread();
        });
    // Execute runs after everything posted before it, and waits for it.
    std::size_t seen = 0;
    server.Execute([&] { seen = order.size(); });
    EXPECT_EQ(seen, 100u);
    EXPECT_TRUE(allOnTheThread);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(UDPServerThread, ExecuteOnTheThreadItselfRunsAtOnceAndPassesFailuresOn) {
    TUDPServer server(0, true, Ignore());
    bool inner = false;
    // If the inner call were queued like the outer one, it would wait behind the work that is
    // waiting for it and never return.
    server.Execute([&] { server.Execute([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    // The exception is thrown on the endpoint's thread but caught here: Execute hands it to its
    // caller.
    EXPECT_THROW(server.Execute([] { throw EUDPError("from the endpoint"); }), EUDPError);
    // The thread goes on after a failure.
    server.Execute([&] { inner = false; });
    EXPECT_FALSE(inner);
}

TEST(UDPServerThread, OpeningAndSendingWorkFromTheEndpointsOwnThread) {
    TUDPTestPeer peer;
    TUDPServer server(0, true, Ignore());
    server.AddBinding() = TSocketHandle{"127.0.0.1", 0};
    const std::vector<std::uint8_t> data{7, 8, 9};
    // The endpoint is still closed, so opening and sending both happen inside this call, on its
    // own thread.
    server.Execute([&] { server.SendBuffer("127.0.0.1", peer.Port(), data.data(), data.size()); });
    ASSERT_TRUE(peer.WaitFor(1));
    EXPECT_EQ(peer.Received()[0].Bytes, data);
    server.Execute([&] { server.SetActive(false); });
    EXPECT_FALSE(server.Active());
}

TEST(UDPServerThread, AHandlerThatClosesTheEndpointGetsNothingMore) {
    std::atomic<int> calls = 0;
    // The handler is written before the server exists, so it reaches it through this pointer,
    // which is set before the endpoint opens.
    TUDPServer* self = nullptr;
    TUDPServer server(0, true, [&](const std::uint8_t*, std::size_t, const std::string&, int) {
        ++calls;
        self->SetActive(false);
    });
    self = &server;
    const int port = OpenOnLoopback(server);
    TUDPTestPeer sender;
    for (int i = 0; i < 10; ++i)
        sender.Send(port, {static_cast<std::uint8_t>(i)});
    const auto limit = std::chrono::steady_clock::now() + TestWaitLimit;
    // The handler does the closing, so the test can only watch for it.
    while (server.Active() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(server.Active());
    server.Execute([] {}); // anything already queued behind the close has run
    // Ten datagrams were sent, but the first callback closed the endpoint, so the rest are
    // dropped.
    EXPECT_EQ(calls.load(), 1);
}

TEST(UDPServerStopping, NothingRunsAfterStopAndItCannotReopen) {
    TUDPServer server(0, true, Ignore());
    OpenOnLoopback(server);
    server.Stop();
    EXPECT_FALSE(server.Active());
    bool ran = false;
    // Work posted after the stop is discarded; it is neither run here nor kept for later.
    server.Post([&] { ran = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
    // With the thread gone, Execute runs on the caller.
    server.Execute([&] { ran = true; });
    EXPECT_TRUE(ran);
    // A stop is final, unlike SetActive(false), after which the endpoint can open again.
    EXPECT_THROW(server.Binding(), EUDPError);
    server.Stop(); // a second stop does nothing
}

TEST(EndpointTimer, FiresOnceOnTheEndpointsThread) {
    TUDPServer server(0, true, Ignore());
    std::atomic<bool> fired = false;
    std::atomic<int> firings = 0;
    bool onTheThread = false;
    std::unique_ptr<TEndpointTimer> timer;
    // The timer is created, started and destroyed on the endpoint's thread, where its handler runs
    // too, so none of these can overlap.
    server.Execute([&] {
        timer = std::make_unique<TEndpointTimer>(server);
        timer->Start(std::chrono::milliseconds(5), [&] {
            onTheThread = server.InEndpointThread();
            ++firings;
            // Set last: the test waits for this atomic flag, and what was written before it is
            // then visible to the test.
            fired = true;
        });
        // This holds even on a slow machine: the expiry has to wait until this work has left the
        // thread.
        EXPECT_TRUE(timer->Pending());
    });
    ASSERT_TRUE(WaitUntil(fired));
    server.Execute([&] {
        EXPECT_FALSE(timer->Pending());
        timer.reset();
    });
    EXPECT_TRUE(onTheThread);
    EXPECT_EQ(firings.load(), 1);
}

TEST(EndpointTimer, ACancelledOrRestartedTimerNeverRunsTheOldHandler) {
    TUDPServer server(0, true, Ignore());
    std::atomic<int> oldHandler = 0;
    std::atomic<bool> newHandler = false;
    std::unique_ptr<TEndpointTimer> cancelled;
    std::unique_ptr<TEndpointTimer> restarted;
    server.Execute([&] {
        cancelled = std::make_unique<TEndpointTimer>(server);
        restarted = std::make_unique<TEndpointTimer>(server);
        cancelled->Start(std::chrono::milliseconds(1), [&] { ++oldHandler; });
        restarted->Start(std::chrono::milliseconds(1), [&] { ++oldHandler; });
        // Let both expire while this thread is busy, so their expiries are
        // already queued when Cancel and Start come.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Being queued does not commit an expiry to run: Cancel has to make it void, and so does
        // the second Start below.
        cancelled->Cancel();
        EXPECT_FALSE(cancelled->Pending());
        restarted->Start(std::chrono::milliseconds(1), [&] { newHandler = true; });
    });
    // Once the new handler has run, the thread has got past the old expiries queued before it, so
    // a count of 0 is final.
    ASSERT_TRUE(WaitUntil(newHandler));
    server.Execute([&] {
        cancelled.reset();
        restarted.reset();
    });
    EXPECT_EQ(oldHandler.load(), 0);
}

TEST(EndpointTimer, ATimerDestroyedWhileWaitingIsHarmless) {
    TUDPServer server(0, true, Ignore());
    std::atomic<int> fired = 0;
    server.Execute([&] {
        // The timer dies at the end of this work, and its expiry cannot run before then, as the
        // thread is busy here.
        TEndpointTimer timer(server);
        timer.Start(std::chrono::milliseconds(1), [&] { ++fired; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Gives an expiry that was already queued its turn before the count is read.
    server.Execute([] {});
    EXPECT_EQ(fired.load(), 0);
}

// ---- The seams that drive the endpoint in-process

TEST(EndpointSeams, AHandedDatagramIsReadOnTheThreadAndOnlyWhileOpen) {
    std::vector<std::string> read;
    bool onTheThread = false;
    TUDPServer* self = nullptr;
    TUDPServer server(
        0, true,
        [&](const std::uint8_t* data, std::size_t size, const std::string& peerIP, int peerPort) {
            onTheThread = self->InEndpointThread();
            read.push_back(std::string(data, data + size) + "@" + peerIP + ":" +
                           std::to_string(peerPort));
        });
    self = &server;
    const std::string text = "ab";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());

    server.DeliverDatagram(bytes, 1, "127.0.0.5", 1); // closed: dropped
    OpenOnLoopback(server);
    server.DeliverDatagram(bytes, 2, "127.0.0.5", 40000);
    // Even on an open endpoint a datagram one byte over the limit is dropped, as it is when it
    // comes from the network. Each call uses a different port, so a wrong entry tells which one
    // got through.
    const auto tooLong = Bytes(TUDPServer::MaxDatagramSize + 1);
    server.DeliverDatagram(tooLong.data(), tooLong.size(), "127.0.0.5", 2);
    server.SetActive(false);
    server.DeliverDatagram(bytes, 1, "127.0.0.5", 3);

    // Handled before DeliverDatagram returned: no wait needed.
    EXPECT_EQ(read, std::vector<std::string>{"ab@127.0.0.5:40000"});
    EXPECT_TRUE(onTheThread);
}

TEST(EndpointSeams, TheSendHookTakesSendsAfterTheSameChecks) {
    TUDPServer server(0, true, Ignore());
    TUDPTestPeer peer;
    std::vector<std::string> sent;
    server.SetSendHook([&](const std::string& host, int port, const std::uint8_t* data,
                           std::size_t count) {
        sent.push_back(host + ":" + std::to_string(port) + " " + std::string(data, data + count));
    });
    OpenOnLoopback(server);
    const std::string text = "req";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());

    server.SendBuffer("127.0.0.1", peer.Port(), bytes, text.size());
    // The hook stands in for the socket only. The host is checked before it is called, so these
    // two throw and leave no entry.
    EXPECT_THROW(server.SendBuffer("", peer.Port(), bytes, text.size()), EUDPError);
    EXPECT_THROW(server.SendBuffer("1.2.3", peer.Port(), bytes, text.size()), EUDPError);

    EXPECT_EQ(sent, std::vector<std::string>{"127.0.0.1:" + std::to_string(peer.Port()) + " req"});
    // Nothing reached the socket: a datagram sent after it arrives first.
    server.SetSendHook(nullptr);
    // This sends just "r", so it cannot be mistaken for the "req" that went to the hook.
    server.SendBuffer("127.0.0.1", peer.Port(), bytes, 1);
    ASSERT_TRUE(peer.WaitFor(1));
    EXPECT_EQ(peer.Received().front().Bytes, Bytes(1, 'r'));
}

TEST(EndpointSeams, ManualTimeRunsTheTimersThatFallDueInOrderAndNothingElse) {
    using namespace std::chrono_literals;
    TUDPServer server(0, true, Ignore());
    // Switched on before the start time is read and before a timer is started, so both go by the
    // manual clock.
    server.UseManualTime();
    const auto start = server.SteadyNow();
    std::vector<std::string> fired;
    TEndpointTimer late(server);
    TEndpointTimer early(server);
    TEndpointTimer cancelled(server);
    TEndpointTimer restarted(server);
    server.Execute([&] {
        // Builds a handler that records a name with the manual time in milliseconds since the
        // start. The name is copied, because the handler runs long after this call.
        const auto note = [&](std::string name) {
            return [&, name] {
                fired.push_back(name + "@" + std::to_string((server.SteadyNow() - start) / 1ms));
            };
        };
        late.Start(100ms, note("late"));
        // The note helper is copied into the handler, since it is a local of this work and gone by
        // the time the timer fires.
        early.Start(30ms, [&, note] {
            note("early")();
            // Started by an expiry and due within the step: it runs in it too.
            early.Start(20ms, note("again"));
        });
        cancelled.Start(10ms, note("cancelled"));
        cancelled.Cancel();
        restarted.Start(10ms, note("old"));
        // Replaces the start above: this timer is now due at 60 ms and its first handler is void.
        restarted.Start(60ms, note("restarted"));
    });

    // One millisecond short of the earliest live timer, so nothing may fire yet.
    server.AdvanceTime(29ms);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(server.SteadyNow() - start, 29ms);
    // The step goes from 29 to 99 ms. The clock stops at each due time on the way: early fires at
    // 30 and starts itself again for 50, restarted follows at 60, and late stays pending until
    // 100. Handlers that saw only the end of the step would all record 99.
    server.AdvanceTime(70ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"early@30", "again@50", "restarted@60"}));
    EXPECT_EQ(server.SteadyNow() - start, 99ms);
    server.Execute([&] { EXPECT_TRUE(late.Pending()); });
    // Reaches 100 ms exactly: a timer fires at its due time, not after it.
    server.AdvanceTime(1ms);
    EXPECT_EQ(fired.back(), "late@100");
    server.Execute([&] { EXPECT_FALSE(late.Pending()); });

    // Real time does not move it, and nothing of a stopped endpoint runs.
    server.Execute([&] { late.Start(1ms, [&] { fired.push_back("never"); }); });
    std::this_thread::sleep_for(5ms);
    server.Execute([] {});
    EXPECT_EQ(fired.size(), 4u);
    server.Stop();
    // The step goes far past the due time, yet the timer stays silent because the endpoint has
    // been stopped.
    server.AdvanceTime(1s);
    EXPECT_EQ(fired.size(), 4u);
}

} // namespace
