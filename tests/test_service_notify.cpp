// The headless server under a Type=notify unit, without systemd: the test
// listens on a Unix datagram socket as NOTIFY_SOCKET, starts the real program
// and reads what it tells the service manager.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the real server program as a child process and checks what it sends as datagrams to the
// socket named in NOTIFY_SOCKET. The socket has to be bound before the child starts, so each test
// creates its NotifySocket first and passes the path in the child's environment. The tests then
// read messages in the order they arrived and judge the end of the program by its exit code. A
// Server is destroyed before its NotifySocket, so a child left over from a failed test is killed
// before the socket goes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NotifySocket {
public:
    NotifySocket() {
        // The process id keeps parallel test runs apart, the clock ticks keep sockets within one
        // run apart; bind fails on a path that already exists.
        FPath =
            fs::temp_directory_path() / ("velko-notify-" + std::to_string(getpid()) + "-" +
                                         std::to_string(Clock::now().time_since_epoch().count()));
        FSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back, so the path stays null-terminated. A
        // temporary directory with a very long name would not fit.
        FPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
        // An ASSERT macro returns from the function and cannot be used in a constructor, so the
        // failure is only recorded and the test runs on.
        if (bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind " << FPath;
    }
    ~NotifySocket() {
        close(FSocket);
        // Closing a Unix socket does not remove the name it was bound to.
        fs::remove(FPath);
    }
    const fs::path& Path() const { return FPath; }

    // The next message, or none within the time.
    std::optional<std::string> Receive(std::chrono::milliseconds within) {
        pollfd ready{FSocket, POLLIN, 0};
        // A time-out gives 0 and an error gives -1; both count as no message.
        if (poll(&ready, 1, int(within.count())) != 1)
            return std::nullopt;
        // One recv takes exactly one datagram, so messages never run together; anything past 4096
        // bytes of one is cut off.
        char buffer[4096];
        const ssize_t length = recv(FSocket, buffer, sizeof buffer, 0);
        if (length < 0)
            return std::nullopt;
        return std::string(buffer, std::size_t(length));
    }
    // Skips other messages until one holds the text.
    std::optional<std::string> ReceiveHolding(const std::string& text,
                                              std::chrono::milliseconds within) {
        // The deadline is fixed once, so a stream of other messages, such as pings, cannot stretch
        // the wait.
        const Clock::time_point deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const std::optional<std::string> message = Receive(left);
            if (message && message->find(text) != std::string::npos)
                return message;
        }
        return std::nullopt;
    }

private:
    fs::path FPath;
    int FSocket = -1;
};

// The program with its environment; killed at the end whatever happened.
class Server {
public:
    Server(std::vector<std::string> arguments, std::vector<std::string> environment) {
        // By convention argv[0] is the program itself; the test's arguments follow it.
        arguments.insert(arguments.begin(), VELKO_PUSH_SERVER);
        // The inherited variables come after the test's own, so a lookup that takes the first
        // match finds the test's value.
        for (char** variable = environ; *variable; ++variable)
            environment.emplace_back(*variable);
        // These point into the strings' own storage. They are collected only once both string
        // vectors are complete, because a later insertion could move the strings and leave the
        // pointers dangling.
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself, and the process id is not usable after a
        // failure, so it is put back to -1.
        if (posix_spawn(&FPid, VELKO_PUSH_SERVER, &actions, nullptr, argv.data(), envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Server() {
        // After a successful Wait this is -1, so a process id the system may have reused is not
        // killed.
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            // SIGKILL cannot be caught, so this wait is short; it also keeps a zombie from staying
            // behind.
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Started() const { return FPid > 0; }
    // Call this only while the child is held: kill with -1 would address every process the caller
    // may signal.
    void Signal(int signal) { kill(FPid, signal); }
    // The exit code, or -1 when it did not end within the time.
    int Wait(std::chrono::seconds within) {
        const Clock::time_point deadline = Clock::now() + within;
        int status = 0;
        // With WNOHANG, 0 means still running. The child is polled every 10 ms until it is reaped
        // or the time is up.
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            usleep(10000);
        }
        FPid = -1;
        // Death by a signal also gives -1, so a crash cannot pass for an exit code of 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t FPid = -1;
};

// "STATUS=Port 40123 open" anywhere in the message gives 40123; without such a text the result is
// -1.
int PortInStatus(const std::string& message) {
    std::smatch match;
    if (!std::regex_search(message, match, std::regex("STATUS=Port ([0-9]+) open")))
        return -1;
    return std::stoi(match[1]);
}

// Whether a UDP socket on every address at this port is in use by someone else.
bool PortTaken(int port) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed address field means every local address, so a socket bound to just one address at
    // this port conflicts too.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    const bool taken = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(probe);
    return taken;
}

TEST(ServiceNotify, ReadyOncePortIsOpenPingsAtTheAskedRateAndStoppingOnSIGTERM) {
    NotifySocket notify;
    // 400 ms: the server pings every 200 ms, half the watchdog's time.
    Server server({"--port", "0"},
                  {"NOTIFY_SOCKET=" + notify.Path().string(), "WATCHDOG_USEC=400000"});
    ASSERT_TRUE(server.Started());

    // This has to be the very first message: nothing may be sent ahead of READY=1.
    const std::optional<std::string> ready = notify.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(ready);
    EXPECT_NE(ready->find("READY=1"), std::string::npos) << *ready;
    const int port = PortInStatus(*ready);
    ASSERT_GT(port, 0) << *ready;
    EXPECT_TRUE(PortTaken(port)) << "READY=1 came before the port was open";

    // The watchdog's deadline is 400 ms; no gap between pings may reach it.
    std::vector<Clock::time_point> pings;
    // Eight pings give seven gaps. Messages without WATCHDOG=1 are passed over, but 2 seconds of
    // silence end the test.
    while (pings.size() < 8) {
        const std::optional<std::string> ping = notify.Receive(std::chrono::seconds(2));
        ASSERT_TRUE(ping) << "pings stopped after " << pings.size();
        if (ping->find("WATCHDOG=1") != std::string::npos) {
            pings.push_back(Clock::now());
            EXPECT_NE(ping->find("; 0 connections"), std::string::npos) << *ping;
        }
    }
    for (std::size_t i = 1; i < pings.size(); ++i)
        EXPECT_LT(pings[i] - pings[i - 1], std::chrono::milliseconds(400)) << "ping " << i;
    // Not far faster than asked either: 7 gaps of 200 ms.
    EXPECT_GT(pings.back() - pings.front(), std::chrono::milliseconds(7 * 150));

    server.Signal(SIGTERM);
    // Pings sent before the signal may still be queued ahead of this message, so they are skipped.
    EXPECT_TRUE(notify.ReceiveHolding("STOPPING=1", std::chrono::seconds(10)));
    EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 0);
}

TEST(ServiceNotify, WithoutAWatchdogOnlyTheStatusIsSent) {
    NotifySocket notify;
    Server server({"--port", "0"}, {"NOTIFY_SOCKET=" + notify.Path().string()});
    ASSERT_TRUE(server.Started());
    const std::optional<std::string> ready = notify.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(ready);
    EXPECT_NE(ready->find("READY=1"), std::string::npos);
    // One second would hold several pings at the rate of the test above. Silence is fine, and so
    // is another message that is no ping.
    const std::optional<std::string> next = notify.Receive(std::chrono::seconds(1));
    if (next) {
        EXPECT_EQ(next->find("WATCHDOG=1"), std::string::npos) << *next;
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 0);
}

TEST(ServiceNotify, APortThatCannotBeOpenedExits1WithoutReady) {
    // Held here without sharing, so the server's bind fails.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The holder was bound to port 0, so the system chose a free port, and getsockname tells which
    // one to give the server.
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    NotifySocket notify;
    {
        Server server({"--port", std::to_string(ntohs(address.sin_port))},
                      {"NOTIFY_SOCKET=" + notify.Path().string(), "WATCHDOG_USEC=400000"});
        ASSERT_TRUE(server.Started());
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1);
    }
    close(holder);
    // Datagrams stay queued after their sender has ended, so a READY=1 sent at any time before the
    // exit would still be found here.
    EXPECT_FALSE(notify.ReceiveHolding("READY=1", std::chrono::milliseconds(100)));
}

} // namespace
