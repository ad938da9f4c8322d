/*
 * Starts and stops child processes for the benchmarks and reads their CPU time, memory and ports
 * from /proc. Each child is forked, tied to its parent's life and then replaced by exec; readiness
 * is seen from outside, by a bound UDP port or by the number Xvfb writes to a pipe. A stored
 * process id is positive while its child is unreaped and -1 afterwards, and the stopping code
 * relies on that. Constructors clean up by hand before they throw for a failed start, because
 * their destructors do not run then.
 */
#include "bench/bench_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool PortListedIn(const std::string& table, int port) {
    std::ifstream file(table);
    std::string line;
    // The first line holds the column titles. In the others the second field is the local address
    // and port in hex, such as 0100007F:20FB, where 20FB is 8443. A table that cannot be opened
    // yields no lines and so false.
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        const auto colon = local.rfind(':');
        if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

// execvp's argument list; the strings must outlive the call.
std::vector<char*> ArgumentVector(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// In a child before exec: it is told to stop when the benchmark ends, even
// by a signal that runs none of its destructors.
void StopWithParent() {
    // The setting survives exec. Linux ties it to the thread that forked, not to the whole
    // process, so a child started from a short-lived thread is stopped when that thread ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Collects the child if it has ended, without waiting. An id of -1, also left by a failed fork,
// counts as reaped and never reaches waitpid, where it would mean any child.
bool Reaped(int& pid) {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
    }
    return pid <= 0;
}

// SIGTERM, then SIGKILL if it has not ended within 5 s. The id is forgotten
// once reaped, so no signal can reach a reused one.
void Terminate(int& pid) {
    if (Reaped(pid)) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && !Reaped(pid); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    if (!Reaped(pid)) {
        kill(pid, SIGKILL);
        // This wait may block, since SIGKILL cannot be caught or ignored; it also keeps the child
        // from staying a zombie.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// The fields of /proc/.../stat after the ")" that ends the command name
// (which may itself hold blanks): field 3, the state, comes first.
std::vector<std::string> StatFields(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The last ")" is taken because the command name may contain that character too.
    const auto end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) {
        return fields;
    }
    std::istringstream rest(text.substr(end + 1));
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    return fields;
}

double CpuSecondsIn(const std::string& statPath) {
    // utime and stime are fields 14 and 15, so 11 and 12 after the state.
    const std::vector<std::string> fields = StatFields(statPath);
    // Index 12 needs 13 fields. A process that is gone gives none and counts as 0, so a difference
    // between two readings turns negative if it ended in between.
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

std::string ProgramBesideThisOne(const std::string& name) {
    // The link names the running executable itself, so the result depends neither on the working
    // folder nor on PATH.
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

bool UDPPortBound(int port) {
    return PortListedIn("/proc/net/udp", port) || PortListedIn("/proc/net/udp6", port);
}

TProgramUnderTest::TProgramUnderTest(const TProgramLaunch& launch) {
    // Must come before the start: the wait below accepts any socket on this port, so another
    // process holding it would pass for the new program.
    if (UDPPortBound(launch.Port)) {
        throw std::runtime_error("UDP port " + std::to_string(launch.Port) + " is in use already");
    }
    std::string pattern = (fs::temp_directory_path() / "velko-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    FFolder = pattern;
    const fs::path copy = fs::path(FFolder) / fs::path(launch.Binary).filename();
    fs::copy_file(launch.Binary, copy);
    fs::permissions(copy, fs::perms::owner_all);
    std::vector<std::string> words = {copy.string()};
    words.insert(words.end(), launch.Arguments.begin(), launch.Arguments.end());
    // Built before the fork, and words must not change afterwards, as argv points into its
    // strings.
    const std::vector<char*> argv = ArgumentVector(words);

    FPid = fork();
    if (FPid == 0) {
        StopWithParent();
        const int output = open((FFolder + "/program.out").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // The folder is entered before exec, so files the program opens by relative name land
        // there.
        if (chdir(FFolder.c_str()) == 0) {
            if (launch.Display.empty()) {
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            } else {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
                setenv("DISPLAY", launch.Display.c_str(), 1);
            }
            execv(argv[0], argv.data());
        }
        // Reached only when chdir or exec failed. _exit skips the exit handlers and buffered
        // output inherited from the parent, which then sees the child end and need not wait the
        // full 15 s.
        _exit(127);
    }
    if (FPid < 0) {
        fs::remove_all(FFolder);
        throw std::runtime_error("cannot start " + launch.Binary);
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!UDPPortBound(launch.Port)) {
        if (!Running() || std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error(launch.Binary + " did not open UDP port " +
                                     std::to_string(launch.Port));
        }
        std::this_thread::sleep_for(20ms);
    }
    // The program binds just before it starts listening.
    std::this_thread::sleep_for(300ms);
}

TProgramUnderTest::~TProgramUnderTest() {
    Stop();
}

bool TProgramUnderTest::Running() {
    return !Reaped(FPid);
}

void TProgramUnderTest::Stop() {
    // The program is ended first, so it cannot write into the folder while it is being removed.
    // Removal errors are swallowed because the destructor calls this too.
    Terminate(FPid);
    if (!FFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
}

TVirtualDisplay::TVirtualDisplay() {
    // Xvfb writes the display number it chose to this pipe once it is ready.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error("cannot create a pipe for Xvfb");
    }
    const std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(pipeEnds[1]),
                                            "-screen",   "0",          "1024x768x24",
                                            "-nolisten", "tcp"};
    const std::vector<char*> argv = ArgumentVector(words);
    FPid = fork();
    if (FPid == 0) {
        StopWithParent();
        close(pipeEnds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end has to go: only then does read report the end of the pipe
    // at once if Xvfb dies, instead of poll running into its time-out.
    close(pipeEnds[1]);
    std::string number;
    pollfd ready{pipeEnds[0], POLLIN, 0};
    char digit = 0;
    // Reads one character at a time up to the line end, so "3" and a newline become ":3". The 5 s
    // limit applies to each wait, not to the whole number.
    while (poll(&ready, 1, 5000) == 1 && read(pipeEnds[0], &digit, 1) == 1 && digit != '\n') {
        number += digit;
    }
    close(pipeEnds[0]);
    if (FPid < 0 || number.empty()) {
        Terminate(FPid);
        throw std::runtime_error("Xvfb did not start (is it installed?)");
    }
    FName = ":" + number;
}

TVirtualDisplay::~TVirtualDisplay() {
    Terminate(FPid);
}

// A command not found on PATH comes back as 127, from the child's own _exit. A failed fork or an
// end by a signal gives -1.
int RunCommand(const std::vector<std::string>& command, const std::string& display) {
    const std::vector<char*> argv = ArgumentVector(command);
    const int pid = fork();
    if (pid == 0) {
        StopWithParent();
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        setenv("DISPLAY", display.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and read as
    // success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ProcessCpuSeconds(int pid) {
    return CpuSecondsIn("/proc/" + std::to_string(pid) + "/stat");
}

// On Linux the main thread's id equals the process id, so passing pid twice measures the main
// thread alone.
double ThreadCpuSeconds(int pid, int tid) {
    return CpuSecondsIn("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

std::int64_t ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of the label; stoll then passes over the blanks and stops
            // before the unit.
            return std::stoll(line.substr(6));
        }
    }
    return 0;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
