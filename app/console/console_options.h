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
    // --http-allow-host NAME (repeatable): a Host the web face also serves on
    // a loopback bind, for a reverse proxy in front of it.
    std::vector<std::string> HttpAllowHosts{};
    // --http-tls-cert FILE --http-tls-key FILE: HTTPS instead of HTTP (PEM).
    std::string HttpTlsCert{};
    std::string HttpTlsKey{};
    // --http-users FILE: one name:hash a line; every path then needs a login.
    std::string HttpUsers{};
    // --metrics-devices: each device's last push as a metric of its own.
    bool MetricsDevices = false;
    // --hash-password: read a password from standard input, print its hash.
    bool HashPassword = false;
};

// The options that name a file. A service does not start in the folder it
// was installed from, so these go into its command line made absolute.
inline constexpr const char* FileOptions[] = {"--log-file", "--http-tls-cert", "--http-tls-key",
                                              "--http-users"};

// Reads the arguments after the program's name. False with a one-line reason
// in error when they are wrong.
bool ParseConsoleOptions(const std::vector<std::string>& arguments, TConsoleOptions& options,
                         std::string& error);

// The arguments the installed service runs with: these, without
// --install-service, each file option's path as options holds it (the
// caller makes them absolute first).
std::vector<std::string> ServiceArguments(const std::vector<std::string>& arguments,
                                          const TConsoleOptions& options);

// The file options' paths made absolute by absolute().
void MakeFilePathsAbsolute(TConsoleOptions& options,
                           std::string (*absolute)(const std::string& path));

// The text --help prints.
std::string ConsoleUsage();
