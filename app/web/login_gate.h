// The web face's login decisions, apart from any socket or thread: HTTP
// Basic credentials checked against the users file, a small cache of logins
// already verified, and addresses that keep failing held off for a while.
// Not locked itself: its owner serialises Check and Record; Verify (the
// slow scrypt) touches nothing of it and runs on the login's worker.
#pragma once

#include "users_file.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct TBasicCredentials {
    std::string Name;
    std::string Password;
};

// "Basic <base64 of name:password>", or nullopt.
std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view value);

class TLoginGate {
public:
    using TClock = std::chrono::steady_clock;

    // A page polling four times a second hashes once per this long.
    static constexpr std::size_t CacheEntries = 64;
    static constexpr auto CacheLife = std::chrono::minutes(5);
    // This many failures within the window hold the address off for a while.
    static constexpr int FailuresAllowed = 5;
    static constexpr auto FailureWindow = std::chrono::minutes(1);
    static constexpr auto HoldOff = std::chrono::minutes(1);
    static constexpr std::size_t AddressesTracked = 1024;

    enum class TVerdict {
        Allowed, // a login verified a short while ago
        Refused, // no credentials or not Basic: 401
        HeldOff, // too many failures from this address: 429
        Verify,  // to be hashed on the worker, then Record()
    };
    using TDigest = std::array<unsigned char, 32>;
    struct TAttempt {
        TVerdict Verdict = TVerdict::Refused;
        std::string Password{};
        // The user's hash, or for an unknown name a hash no password gives,
        // so both cost the same.
        std::string Hash{};
        TDigest Key{};
    };

    explicit TLoginGate(TUsers users);

    TAttempt Check(std::string_view authorization, const std::string& address,
                   TClock::time_point now);
    // The slow part, on the worker: true when the password is right.
    static bool Verify(const TAttempt& attempt);
    // Verify's outcome.
    void Record(const TAttempt& attempt, bool passed, const std::string& address,
                TClock::time_point now);

private:
    struct TFailures {
        int Count = 0;
        TClock::time_point WindowStart{};
        TClock::time_point HeldUntil{};
    };

    void Remember(const TDigest& key, TClock::time_point now);
    void CountFailure(const std::string& address, TClock::time_point now);

    const TUsers FUsers;
    std::map<TDigest, TClock::time_point> FVerified; // key → until when
    std::map<std::string, TFailures> FFailures;
};
