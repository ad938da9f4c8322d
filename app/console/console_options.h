// The headless server's command line.
#pragma once

#include "server/log_writer.h"

#include <cstdint>
#include <string>
#include <vector>

struct TConsoleOptions {
    int Port = 8442;
    // At most one of these: an adapter by its name, or an IPv4 address.
    std::string AdapterName;
    std::string BindIP;
    // Also write the log file beside the program, as the window's check box does.
    bool Log = false;
    bool Help = false;
    // The log's size cap in MiB and how many old files it keeps.
    std::uint64_t LogMaxSizeMiB = TLogRotation::DefaultMaxBytes / (1024 * 1024);
    int LogKeep = TLogRotation::DefaultKeep;
    // --log-file PATH: the log there instead of beside the program (an
    // installed copy cannot write beside itself); empty: beside the program.
    std::string LogFile{};
    // On Windows: register or remove the service, or run as it (--service,
    // which the service's command line carries).
    enum class TServiceAction { None, Install, Uninstall, Run };
    TServiceAction Service = TServiceAction::None;
    // --http [ADDR:]PORT: the web face, on 127.0.0.1 unless an address is named.
    bool Http = false;
    std::string HttpAddress = "127.0.0.1";
    int HttpPort = 0;
};

// Reads the arguments after the program's name. False with a one-line reason
// in error when they are wrong.
bool ParseConsoleOptions(const std::vector<std::string>& arguments, TConsoleOptions& options,
                         std::string& error);

// The arguments the installed service runs with: these, without
// --install-service, with the log file's path as logFile gives it (absolute:
// a service does not start in the folder it was installed from).
std::vector<std::string> ServiceArguments(const std::vector<std::string>& arguments,
                                          const std::string& logFile);

// The text --help prints.
std::string ConsoleUsage();
