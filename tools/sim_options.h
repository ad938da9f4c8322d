// Command-line options of the simulator: "--name value" or "--name=value"
// pairs and bare flags, read with range checks. Every misuse is reported as
// ESimUsage so the program can answer with one line and exit code 2.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class ESimUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A dotted IPv4 address and a UDP port.
struct TSimEndpoint {
    std::string Host;
    int Port = 0;
};

std::string EndpointText(const TSimEndpoint& endpoint);
bool IsLoopbackAddress(const std::string& host);

class TSimOptions {
public:
    // args are the words after the subcommand; flags are the names that take no value.
    TSimOptions(const std::vector<std::string>& args, const std::set<std::string>& flags);

    bool Has(const std::string& name) const;
    std::int64_t Integer(const std::string& name, std::int64_t fallback, std::int64_t min,
                         std::int64_t max) const;
    std::string Text(const std::string& name, const std::string& fallback) const;
    // "host:port"; "localhost" stands for 127.0.0.1. A port of 0 only when allowZeroPort.
    TSimEndpoint Endpoint(const std::string& name, const std::string& fallback,
                          bool allowZeroPort) const;

    // Fails on any option that no getter asked for, so a typo never goes unnoticed.
    void RejectUnused() const;

private:
    // No value: the option came last without one; reported only if it is read,
    // so an unknown option is named as unknown rather than as lacking a value.
    std::map<std::string, std::optional<std::string>> FValues;
    mutable std::set<std::string> FUsed;
};

std::int64_t ParseInteger(const std::string& name, const std::string& text, std::int64_t min,
                          std::int64_t max);
TSimEndpoint ParseEndpoint(const std::string& name, const std::string& text, bool allowZeroPort);
// Refuses targets outside 127.0.0.0/8 unless remote targets were allowed.
void RequireLoopback(const TSimEndpoint& target, bool allowRemote);
