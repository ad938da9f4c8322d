#include "console_options.h"

#include "net/uEthernetUtils.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

bool ParsePort(const std::string& text, int& port) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535)
        return false;
    port = value;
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

} // namespace

bool ParseConsoleOptions(const std::vector<std::string>& arguments, TConsoleOptions& options,
                         std::string& error) {
    std::set<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool known = option == "--port" || option == "--adapter" || option == "--bind" ||
                           option == "--log" || option == "--help";
        // The last one silently winning would hide a mistake in a service's command line.
        if (known && !given.insert(option).second) {
            error = option + " given twice";
            return false;
        }
        const bool takesValue = option == "--port" || option == "--adapter" || option == "--bind";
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
           "  --help          show this text\n"
           "\n"
           "Exit code: 0 after an orderly stop, 1 when the port cannot be opened,\n"
           "2 for wrong arguments.\n";
}
