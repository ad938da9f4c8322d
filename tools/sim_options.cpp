/*
 * Splits the command line into named values once, then lets typed getters check them as they are
 * read. The constructor catches errors of form, such as a repeated option, while the getters catch
 * missing values, bad numbers and bad addresses. Each getter goes through Has, which records the
 * name as known, so RejectUnused gives a correct answer only after every option of the subcommand
 * has been asked for.
 */
#include "tools/sim_options.h"

#include "net/uEthernetUtils.h"

#include <algorithm>
#include <charconv>

namespace {

bool IsDottedQuad(const std::string& host) {
    // The address check alone accepts more than four groups; sockets do not.
    return IsValidIPAddress(host) && std::count(host.begin(), host.end(), '.') == 3;
}

} // namespace

std::string EndpointText(const TSimEndpoint& endpoint) {
    return endpoint.Host + ":" + std::to_string(endpoint.Port);
}

bool IsLoopbackAddress(const std::string& host) {
    return IsDottedQuad(host) && (IPToLongWord(host) >> 24) == 127;
}

std::int64_t ParseInteger(const std::string& name, const std::string& text, std::int64_t min,
                          std::int64_t max) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "10x" is caught by next != end.
    // It takes a leading minus but no plus or space, and a number too large for 64 bits is also
    // reported here.
    if (text.empty() || error != std::errc() || next != end) {
        throw ESimUsage("--" + name + " needs a whole number, got \"" + text + "\"");
    }
    if (value < min || value > max) {
        throw ESimUsage("--" + name + " must be from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", got " + text);
    }
    return value;
}

TSimEndpoint ParseEndpoint(const std::string& name, const std::string& text, bool allowZeroPort) {
    // Splits at the last colon; with more than one, the rest stays in the host and fails the
    // dotted-quad check.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw ESimUsage("--" + name + " needs host:port, got \"" + text + "\"");
    }
    TSimEndpoint endpoint;
    endpoint.Host = text.substr(0, colon);
    if (endpoint.Host == "localhost") {
        endpoint.Host = "127.0.0.1";
    }
    if (!IsDottedQuad(endpoint.Host)) {
        throw ESimUsage("--" + name + " needs a dotted IPv4 host, got \"" + endpoint.Host + "\"");
    }
    endpoint.Port =
        static_cast<int>(ParseInteger(name, text.substr(colon + 1), allowZeroPort ? 0 : 1, 65535));
    return endpoint;
}

void RequireLoopback(const TSimEndpoint& target, bool allowRemote) {
    if (!allowRemote && !IsLoopbackAddress(target.Host)) {
        throw ESimUsage("refusing to send to " + target.Host +
                        " outside 127.0.0.0/8 (use --allow-remote)");
    }
}

TSimOptions::TSimOptions(const std::vector<std::string>& args, const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
            throw ESimUsage("unexpected argument \"" + word + "\"");
        }
        std::string name = word.substr(2);
        std::optional<std::string> value;
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            if (flags.count(name) != 0) {
                throw ESimUsage("--" + name + " takes no value");
            }
        } else if (flags.count(name) != 0) {
            value = "";
        } else if (i + 1 < args.size()) {
            // The next word is taken as it stands, even if it starts with a dash, so "--nad -5"
            // works.
            value = args[++i];
        }
        // emplace leaves an existing entry alone and returns false, which is how a repeated option
        // is noticed.
        if (!FValues.emplace(name, value).second) {
            throw ESimUsage("--" + name + " given twice");
        }
    }
}

bool TSimOptions::Has(const std::string& name) const {
    // Recorded even when the option is absent, since asking is what makes a name known.
    FUsed.insert(name);
    return FValues.count(name) != 0;
}

std::int64_t TSimOptions::Integer(const std::string& name, std::int64_t fallback, std::int64_t min,
                                  std::int64_t max) const {
    if (!Has(name)) {
        return fallback;
    }
    // Has was true, so the empty fallback is never used; Text is called to reject an option
    // without a value. The caller's own fallback above is not range-checked.
    return ParseInteger(name, Text(name, ""), min, max);
}

std::string TSimOptions::Text(const std::string& name, const std::string& fallback) const {
    if (!Has(name)) {
        return fallback;
    }
    const auto& value = FValues.at(name);
    if (!value) {
        throw ESimUsage("--" + name + " needs a value");
    }
    return *value;
}

TSimEndpoint TSimOptions::Endpoint(const std::string& name, const std::string& fallback,
                                   bool allowZeroPort) const {
    return ParseEndpoint(name, Text(name, fallback), allowZeroPort);
}

void TSimOptions::RejectUnused() const {
    for (const auto& [name, value] : FValues) {
        if (FUsed.count(name) == 0) {
            throw ESimUsage("unknown option --" + name);
        }
    }
}
