#include "bench/bench_program.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool PortListedIn(const std::string& table, int port) {
    std::ifstream file(table);
    std::string line;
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

} // namespace

std::string ProgramBesideThisOne(const std::string& name) {
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

bool UDPPortBound(int port) {
    return PortListedIn("/proc/net/udp", port) || PortListedIn("/proc/net/udp6", port);
}

TProgramUnderTest::TProgramUnderTest(const std::string& binary, int port) {
    if (UDPPortBound(port)) {
        throw std::runtime_error("UDP port " + std::to_string(port) + " is in use already");
    }
    std::string pattern = (fs::temp_directory_path() / "velko-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    FFolder = pattern;
    const fs::path copy = fs::path(FFolder) / fs::path(binary).filename();
    fs::copy_file(binary, copy);
    fs::permissions(copy, fs::perms::owner_all);

    FPid = fork();
    if (FPid == 0) {
        const int output = open((FFolder + "/program.out").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (chdir(FFolder.c_str()) == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    if (FPid < 0) {
        fs::remove_all(FFolder);
        throw std::runtime_error("cannot start " + binary);
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!UDPPortBound(port)) {
        if (!Running() || std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error(binary + " did not open UDP port " + std::to_string(port));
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
    // Once reaped, the id is forgotten so no signal can reach a reused one.
    if (FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
    }
    return FPid > 0;
}

void TProgramUnderTest::Stop() {
    if (Running()) {
        kill(FPid, SIGTERM);
        for (int i = 0; i < 50 && Running(); ++i) {
            std::this_thread::sleep_for(100ms);
        }
    }
    if (Running()) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    if (!FFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
}
