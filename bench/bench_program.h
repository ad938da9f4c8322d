// The real program for the system benchmarks: copied into a temporary folder
// (its log file lands there), started offscreen, stopped on destruction.
// Linux only: it reads /proc and starts the program with fork and exec.
#pragma once

#include <string>

// The program that lives beside this executable, e.g. build/bin/VelkoPushServer.
std::string ProgramBesideThisOne(const std::string& name);
// True when some socket is bound to this UDP port (IPv4 or IPv6).
bool UDPPortBound(int port);

class TProgramUnderTest {
public:
    // Throws std::runtime_error when the port is taken already, the program
    // cannot start, or it has not bound the port within 15 s.
    TProgramUnderTest(const std::string& binary, int port);
    ~TProgramUnderTest();
    TProgramUnderTest(const TProgramUnderTest&) = delete;
    TProgramUnderTest& operator=(const TProgramUnderTest&) = delete;

    int Pid() const { return FPid; }

    // False once the program has ended.
    bool Running();

private:
    void Stop();

    std::string FFolder;
    int FPid = -1;
};
