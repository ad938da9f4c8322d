#include "console_options.h"

#include "net/uEthernetUtils.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

template <typename TNumber>
bool ParseNumber(const std::string& text, TNumber low, TNumber high, TNumber& number) {
    TNumber value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    number = value;
    return true;
}

bool ParsePort(const std::string& text, int& port) {
    return ParseNumber(text, 0, 65535, port);
}

// 1 MiB to 1 TiB per file; up to 1000 old files.
constexpr std::uint64_t MaxLogSizeMiB = 1024 * 1024;
constexpr int MaxLogKeep = 1000;

bool SetServiceAction(TConsoleOptions::TServiceAction action, TConsoleOptions& options,
                      std::string& error) {
    if (options.Service != TConsoleOptions::TServiceAction::None) {
        error = "--install-service, --uninstall-service and --service cannot be used together";
        return false;
    }
    options.Service = action;
    return true;
}

// Four decimal groups, 0 to 255 each; leading zeros are decimal too, so
// "127.000.000.001" is 127.0.0.1. The address comes back in its plain form,
// which is the form the system binds and the adapters list.
bool ParseBindAddress(const std::string& text, std::string& address) {
    if (!IsValidIPAddress(text) || std::count(text.begin(), text.end(), '.') != 3)
        return false;
    address = LongWordToIP(IPToLongWord(text));
    return true;
}

// [ADDR:]PORT, ADDR an IPv4 address.
bool ParseHttpAddress(const std::string& text, std::string& address, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string named = text.substr(0, colon);
        if (!IsValidIPAddress(named))
            return false;
        address = named;
    }
    return ParsePort(colon == std::string::npos ? text : text.substr(colon + 1), port);
}

} // namespace

bool ParseConsoleOptions(const std::vector<std::string>& arguments, TConsoleOptions& options,
                         std::string& error) {
    std::set<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool takesValue = option == "--port" || option == "--adapter" || option == "--bind" ||
                                option == "--log-max-size" || option == "--log-keep" ||
                                option == "--log-file" || option == "--http";
        // The last one silently winning would hide a mistake in a service's
        // command line. (The service actions refuse any second one themselves.)
        const bool once = takesValue || option == "--log" || option == "--help";
        if (once && !given.insert(option).second) {
            error = option + " given twice";
            return false;
        }
        if (takesValue && i + 1 == arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        if (option == "--port") {
            if (!ParsePort(arguments[++i], options.Port)) {
                error = "--port needs a number from 0 to 65535, not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--adapter") {
            options.AdapterName = arguments[++i];
            if (options.AdapterName.empty()) {
                error = "--adapter needs an adapter's name";
                return false;
            }
        } else if (option == "--bind") {
            if (!ParseBindAddress(arguments[++i], options.BindIP)) {
                error = "--bind needs an IPv4 address, not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--http") {
            options.Http = true;
            if (!ParseHttpAddress(arguments[++i], options.HttpAddress, options.HttpPort)) {
                error = "--http needs [IPV4:]PORT with a port from 0 to 65535, not \"" +
                        arguments[i] + "\"";
                return false;
            }
        } else if (option == "--log") {
            options.Log = true;
        } else if (option == "--log-file") {
            options.LogFile = arguments[++i];
            if (options.LogFile.empty()) {
                error = "--log-file needs a file's path";
                return false;
            }
        } else if (option == "--log-max-size") {
            if (!ParseNumber(arguments[++i], std::uint64_t{1}, MaxLogSizeMiB,
                             options.LogMaxSizeMiB)) {
                error = "--log-max-size needs a size in MiB from 1 to " +
                        std::to_string(MaxLogSizeMiB) + ", not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--log-keep") {
            if (!ParseNumber(arguments[++i], 0, MaxLogKeep, options.LogKeep)) {
                error = "--log-keep needs a number of old files from 0 to " +
                        std::to_string(MaxLogKeep) + ", not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--install-service") {
            if (!SetServiceAction(TConsoleOptions::TServiceAction::Install, options, error))
                return false;
        } else if (option == "--uninstall-service") {
            if (!SetServiceAction(TConsoleOptions::TServiceAction::Uninstall, options, error))
                return false;
        } else if (option == "--service") {
            if (!SetServiceAction(TConsoleOptions::TServiceAction::Run, options, error))
                return false;
        } else if (option == "--help") {
            options.Help = true;
        } else {
            error = "unknown option \"" + option + "\" (see --help)";
            return false;
        }
    }
    if (!options.AdapterName.empty() && !options.BindIP.empty()) {
        error = "--adapter and --bind cannot be used together";
        return false;
    }
    return true;
}

std::vector<std::string> ServiceArguments(const std::vector<std::string>& arguments,
                                          const std::string& logFile) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--install-service")
            continue;
        kept.push_back(arguments[i]);
        if (arguments[i] == "--log-file" && i + 1 < arguments.size()) {
            kept.push_back(logFile);
            ++i;
        }
    }
    return kept;
}

std::string ConsoleUsage() {
    return "Usage: velko-push-server [--port N] [--adapter NAME | --bind IPV4] [--log]\n"
           "                         [--log-file PATH] [--log-max-size MIB] [--log-keep N]\n"
           "                         [--http [IPV4:]PORT]\n"
           "       velko-push-server --install-service [options above]   (Windows)\n"
           "       velko-push-server --uninstall-service                 (Windows)\n"
           "\n"
           "Answers every Velko controller that pushes to it with the write-data request\n"
           "(value 1 at address 1047), as the VelkoPushServer window does, without a window.\n"
           "Every log line is printed here; Ctrl+C (or SIGTERM, SIGHUP) stops it in order.\n"
           "\n"
           "  --port N        UDP port to listen on (default 8442; 0: any free port)\n"
           "  --adapter NAME  listen on that adapter's IPv4 address only\n"
           "  --bind IPV4     listen on this local IPv4 address only\n"
           "                  (default: every local address)\n"
           "  --log           also append the lines to VelkoPushServer.log beside the program\n"
           "  --log-file PATH with --log, append them to PATH instead (for an installed\n"
           "                  copy, which cannot write beside itself); its folder is made\n"
           "                  when missing, old files go beside it\n"
           "  --log-max-size MIB  start a fresh log once it would pass this size\n"
           "                  (default 64); the full one becomes VelkoPushServer.1.log\n"
           "  --log-keep N    old log files kept, .1 the newest (default 4; 0: none)\n"
           "  --install-service    register as the Windows service VelkoPushServer\n"
           "                  (automatic start) with the options given; administrator\n"
           "  --uninstall-service  stop and remove that service; administrator\n"
           "  --http [IPV4:]PORT\n"
           "                  serve the read-only web page, JSON API and /metrics on this\n"
           "                  TCP port (0: any free port), on 127.0.0.1 unless IPV4 is named\n"
           "  --help          show this text\n"
           "\n"
           "Exit code: 0 after an orderly stop, 1 when the port cannot be opened,\n"
           "2 for wrong arguments.\n";
}
