/*
 * Turns the headless server's argument list into a TConsoleOptions and, for an installation, back
 * into an argument list. ParseConsoleOptions walks the arguments once, hands each value to a small
 * parser, and checks how the options combine only after the walk, so their order does not matter.
 * The first mistake ends it with a message in error. For a service, MakeFilePathsAbsolute has to
 * run on the parsed options before ServiceArguments, which copies the paths as they then stand.
 * FilePath ties the names in FileOptions to their fields for both of these functions.
 */
#include "console_options.h"

#include "net/uEthernetUtils.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

// Reads the whole text as one decimal number within low and high, both included. std::from_chars
// skips no spaces and takes no plus sign, and it reports an empty text or an overflow as an error.
template <typename TNumber>
bool ParseNumber(const std::string& text, TNumber low, TNumber high, TNumber& number) {
    TNumber value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "80x" parses as 80 but stops one character early,
    // so it fails.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    // Written only after each check has passed, so a refused text leaves the caller's value, such
    // as a default, as it was.
    number = value;
    return true;
}

// Port 0 is allowed on purpose: it stands for any free port. 65536 and -1 parse as int but fall
// outside the range.
bool ParsePort(const std::string& text, int& port) {
    return ParseNumber(text, 0, 65535, port);
}

// 1 MiB to 1 TiB per file; up to 1000 old files.
constexpr std::uint64_t MaxLogSizeMiB = 1024 * 1024;
constexpr int MaxLogKeep = 1000;

// The field itself records whether an action was already named. A second one, the same or another,
// is refused and the first stays in place.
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
    // The dots are counted apart from the validity check, so a text without exactly three of them
    // fails whatever IsValidIPAddress says about it.
    if (!IsValidIPAddress(text) || std::count(text.begin(), text.end(), '.') != 3)
        return false;
    // Going through the number and back drops leading zeros, so later comparisons with an
    // adapter's address work on equal spellings.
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

// A name as a Host header carries it, without the port: letters, digits,
// dots and hyphens, or an IPv6 address in brackets.
bool ValidHostName(const std::string& name) {
    // 253 characters is the longest name DNS allows in its written form.
    if (name.empty() || name.size() > 253)
        return false;
    // The search starts behind the opening bracket and must first stop at the last character. For
    // "[::1]" it stops at index 4, which is size 5 minus 1. "[]" is too short, and "[::1]:80"
    // fails because it does not end in a bracket. This checks the characters, not whether they
    // form a valid IPv6 address.
    if (name.front() == '[')
        return name.size() > 2 && name.back() == ']' &&
               name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
    // A colon is not in the set, so a name given with its port, such as "example:80", is refused.
    return name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
           std::string::npos;
}

// The web face's options only mean something with --http, the certificate
// only with its key; --hash-password does nothing else.
bool CheckWebOptions(const TConsoleOptions& options, std::string& error) {
    // Pairs whether an option was given with the name to show in the message. A new option that
    // depends on --http needs its own row here, or it would be accepted without --http.
    const std::pair<bool, const char*> needHttp[] = {
        {!options.HttpAllowHosts.empty(), "--http-allow-host"},
        {!options.HttpTlsCert.empty(), "--http-tls-cert"},
        {!options.HttpTlsKey.empty(), "--http-tls-key"},
        {!options.HttpUsers.empty(), "--http-users"},
        {options.MetricsDevices, "--metrics-devices"},
    };
    for (const auto& [given, name] : needHttp) {
        if (given && !options.Http) {
            error = std::string(name) + " needs --http";
            return false;
        }
    }
    // The two differ in emptiness exactly when one was given without the other; both or neither
    // pass.
    if (options.HttpTlsCert.empty() != options.HttpTlsKey.empty()) {
        error = "--http-tls-cert and --http-tls-key go together";
        return false;
    }
    if (options.HashPassword &&
        (options.Http || options.Log || options.Service != TConsoleOptions::TServiceAction::None)) {
        error = "--hash-password is used alone";
        return false;
    }
    return true;
}

} // namespace

// Options that are not named keep the values the caller passed in, so it should start from a fresh
// TConsoleOptions. Fields are filled as the walk goes on, which means that after a false result
// some may already be changed. --help does not end the walk: a mistake elsewhere on the line is
// still reported.
bool ParseConsoleOptions(const std::vector<std::string>& arguments, TConsoleOptions& options,
                         std::string& error) {
    std::set<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // This reference stays on the option's name when ++i below moves on to its value, so
        // messages can use option for the name and arguments[i] for the value.
        const std::string& option = arguments[i];
        const bool takesValue = option == "--port" || option == "--adapter" || option == "--bind" ||
                                option == "--log-max-size" || option == "--log-keep" ||
                                option == "--log-file" || option == "--http" ||
                                option == "--http-allow-host" || option == "--http-tls-cert" ||
                                option == "--http-tls-key" || option == "--http-users";
        // The last one silently winning would hide a mistake in a service's
        // command line. (The service actions refuse any second one themselves.)
        const bool repeatable = option == "--http-allow-host";
        // A new option without a value has to be added here to be refused when repeated; one with
        // a value is covered by takesValue.
        const bool once = (takesValue && !repeatable) || option == "--log" || option == "--help" ||
                          option == "--metrics-devices" || option == "--hash-password";
        // insert reports false in second when the name is already in the set, which means this is
        // its second appearance.
        if (once && !given.insert(option).second) {
            error = option + " given twice";
            return false;
        }
        // Every arguments[++i] below relies on this check. An option that reads a value but is
        // missing from takesValue would read past the end when it comes last.
        if (takesValue && i + 1 == arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        if (option == "--port") {
            // The increment happens inside the call, so arguments[i] in the message is already the
            // refused value. The branches below work the same way.
            if (!ParsePort(arguments[++i], options.Port)) {
                error = "--port needs a number from 0 to 65535, not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--adapter") {
            options.AdapterName = arguments[++i];
            // An empty name has to be refused, since an empty field means that the option was not
            // given. The check against --bind after the loop would otherwise miss it.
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
            // Set separately from the port because port 0 is a valid choice and cannot mean that
            // the web face is off.
            options.Http = true;
            if (!ParseHttpAddress(arguments[++i], options.HttpAddress, options.HttpPort)) {
                error = "--http needs [IPV4:]PORT with a port from 0 to 65535, not \"" +
                        arguments[i] + "\"";
                return false;
            }
        } else if (option == "--http-allow-host") {
            options.HttpAllowHosts.push_back(arguments[++i]);
            if (!ValidHostName(options.HttpAllowHosts.back())) {
                error = "--http-allow-host needs a host name, not \"" + arguments[i] + "\"";
                return false;
            }
        } else if (option == "--http-tls-cert" || option == "--http-tls-key" ||
                   option == "--http-users") {
            // One branch serves three options by choosing the field to fill. The last case stands
            // for --http-users, so another name added to the condition above needs its own case
            // here.
            std::string& path = option == "--http-tls-cert"  ? options.HttpTlsCert
                                : option == "--http-tls-key" ? options.HttpTlsKey
                                                             : options.HttpUsers;
            path = arguments[++i];
            if (path.empty()) {
                error = option + " needs a file's path";
                return false;
            }
        } else if (option == "--metrics-devices") {
            options.MetricsDevices = true;
        } else if (option == "--hash-password") {
            options.HashPassword = true;
        } else if (option == "--log") {
            options.Log = true;
        } else if (option == "--log-file") {
            options.LogFile = arguments[++i];
            if (options.LogFile.empty()) {
                error = "--log-file needs a file's path";
                return false;
            }
        } else if (option == "--log-max-size") {
            // The lower limit is spelled as std::uint64_t because ParseNumber takes one type for
            // both limits and the result; a plain 1 would not compile. For this unsigned type a
            // minus sign is refused as well.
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
            // Values are separate arguments, so "--port=8442" ends here as an unknown option, and
            // so does an empty argument.
            error = "unknown option \"" + option + "\" (see --help)";
            return false;
        }
    }
    // Checked after the loop, so the pair is refused in either order.
    if (!options.AdapterName.empty() && !options.BindIP.empty()) {
        error = "--adapter and --bind cannot be used together";
        return false;
    }
    return CheckWebOptions(options, error);
}

namespace {

// Returns the field inside options, not a copy, so callers can write through it; null means that
// the option names no file. Each entry of FileOptions needs a branch here, because
// MakeFilePathsAbsolute dereferences the result without a test.
std::string* FilePath(TConsoleOptions& options, const std::string& option) {
    if (option == "--log-file")
        return &options.LogFile;
    if (option == "--http-tls-cert")
        return &options.HttpTlsCert;
    if (option == "--http-tls-key")
        return &options.HttpTlsKey;
    if (option == "--http-users")
        return &options.HttpUsers;
    return nullptr;
}

} // namespace

// Expects arguments that ParseConsoleOptions has accepted, with options from the same run. For
// --install-service --log --log-file a.log, with LogFile since made C:\srv\a.log, it returns --log
// --log-file C:\srv\a.log. The order of the remaining arguments is kept.
std::vector<std::string> ServiceArguments(const std::vector<std::string>& arguments,
                                          const TConsoleOptions& options) {
    // A copy, because FilePath takes its options by non-const reference; it is only read here.
    TConsoleOptions paths = options;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--install-service")
            continue;
        kept.push_back(arguments[i]);
        if (const std::string* path = FilePath(paths, arguments[i]);
            path && i + 1 < arguments.size()) {
            // The stored path takes the place of the value as typed, and the extra step then skips
            // that value so it is not added a second time.
            kept.push_back(*path);
            ++i;
        }
    }
    return kept;
}

// An empty path is left alone, since it means the option was not given; passing it to absolute
// could turn it into a path and so switch the option on.
void MakeFilePathsAbsolute(TConsoleOptions& options,
                           std::string (*absolute)(const std::string& path)) {
    for (const char* option : FileOptions) {
        std::string& path = *FilePath(options, option);
        if (!path.empty())
            path = absolute(path);
    }
}

// The defaults and limits in this text are typed in, not taken from TConsoleOptions or
// TLogRotation. A change to the port 8442, the size 64 or the 4 old files there has to be repeated
// here, and a new option needs its lines too.
std::string ConsoleUsage() {
    return "Usage: velko-push-server [--port N] [--adapter NAME | --bind IPV4] [--log]\n"
           "                         [--log-file PATH] [--log-max-size MIB] [--log-keep N]\n"
           "                         [--http [IPV4:]PORT [--http-allow-host NAME]...\n"
           "                          [--http-tls-cert FILE --http-tls-key FILE]\n"
           "                          [--http-users FILE] [--metrics-devices]]\n"
           "       velko-push-server --hash-password\n"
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
           "  --http-allow-host NAME  also serve requests for this host name (a reverse\n"
           "                  proxy's); on 127.0.0.1 only loopback names are served\n"
           "  --http-tls-cert FILE, --http-tls-key FILE\n"
           "                  serve HTTPS with this PEM certificate chain and key\n"
           "  --http-users FILE  ask for a login: one name:hash a line, the hash from\n"
           "                  --hash-password\n"
           "  --metrics-devices  each device's last push in /metrics too\n"
           "  --hash-password read a password from standard input, print its hash\n"
           "  --help          show this text\n"
           "\n"
           "Exit code: 0 after an orderly stop, 1 when the port cannot be opened,\n"
           "2 for wrong arguments.\n";
}
