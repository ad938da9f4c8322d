#include "console_options.h"

#include "net/uEthernetUtils.h"

#include <charconv>

namespace {

bool ParsePort(const std::string& text, int& port) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535)
        return false;
    port = value;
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
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool takesValue =
            option == "--port" || option == "--adapter" || option == "--bind" || option == "--http";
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
            options.BindIP = arguments[++i];
            if (!IsValidIPAddress(options.BindIP)) {
                error = "--bind needs an IPv4 address, not \"" + options.BindIP + "\"";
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

std::string ConsoleUsage() {
    return "Usage: velko-push-server [--port N] [--adapter NAME | --bind IPV4] [--log]\n"
           "                         [--http [IPV4:]PORT]\n"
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
           "  --http [IPV4:]PORT\n"
           "                  serve the read-only web page, JSON API and /metrics on this\n"
           "                  TCP port (0: any free port), on 127.0.0.1 unless IPV4 is named\n"
           "  --help          show this text\n"
           "\n"
           "Exit code: 0 after an orderly stop, 1 when the port cannot be opened,\n"
           "2 for wrong arguments.\n";
}
