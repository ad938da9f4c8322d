// The real programs for the system benchmarks, each copied into a temporary
// folder of its own (a log file lands there) and stopped on destruction, and
// what the benchmarks read of them from /proc. Linux only: the programs are
// started with fork and exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The program that lives beside this executable, e.g. build/bin/VelkoPushServer.
std::string ProgramBesideThisOne(const std::string& name);
// True when some socket is bound to this UDP port (IPv4 or IPv6).
bool UDPPortBound(int port);

struct TProgramLaunch {
    std::string Binary;
    std::vector<std::string> Arguments;
    // The UDP port it opens; it counts as started once the port is bound.
    int Port = 0;
    // An X display such as ":3" for a window; empty: Qt's offscreen platform.
    std::string Display;
};

class TProgramUnderTest {
public:
    // Throws std::runtime_error when the port is taken already, the program
    // cannot start, or it has not bound the port within 15 s.
    explicit TProgramUnderTest(const TProgramLaunch& launch);
    ~TProgramUnderTest();
    TProgramUnderTest(const TProgramUnderTest&) = delete;
    TProgramUnderTest& operator=(const TProgramUnderTest&) = delete;

    int Pid() const { return FPid; }
    // The temporary folder it runs in.
    const std::string& Folder() const { return FFolder; }

    // False once the program has ended.
    bool Running();

private:
    void Stop();

    std::string FFolder;
    int FPid = -1;
};

// A virtual X server (Xvfb) on a display number it picks itself.
class TVirtualDisplay {
public:
    // Throws std::runtime_error when Xvfb is missing or does not start within 5 s.
    TVirtualDisplay();
    ~TVirtualDisplay();
    TVirtualDisplay(const TVirtualDisplay&) = delete;
    TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& Name() const { return FName; }

private:
    std::string FName;
    int FPid = -1;
};

// Runs a command (found on PATH) with DISPLAY set, waits for it and returns
// its exit code; -1 when it could not be run.
int RunCommand(const std::vector<std::string>& command, const std::string& display);

// CPU time of a process (all its threads) or of one of its threads, in
// seconds: utime + stime from /proc, in clock ticks.
double ProcessCpuSeconds(int pid);
double ThreadCpuSeconds(int pid, int tid);
// VmRSS in KiB; 0 once the process is gone.
std::int64_t ResidentKiB(int pid);
// The three load averages, as /proc/loadavg gives them.
std::string LoadAverage();

double SecondsSince(std::chrono::steady_clock::time_point start);
