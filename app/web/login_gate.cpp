/*
 * Decides logins in two steps around the slow hashing. Check answers at once from the hold-offs
 * and the cache of verified headers, or returns an attempt marked Verify that carries the password
 * and hash to compare. Once Verify has run, Record takes the same attempt with its outcome and
 * updates the cache or the failure table, which the next Check reads. Both tables are bounded, and
 * the caller supplies the time.
 */
#include "login_gate.h"

#include "base64_text.h"
#include "password_hash.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

// Well-formed with the default cost; its all-zero hash is nobody's password's.
constexpr std::string_view UnknownUserHash =
    "$scrypt$ln=14,r=8,p=1$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The cache holds a digest of the whole header value, never the password.
TLoginGate::TDigest DigestOf(std::string_view authorization) {
    TLoginGate::TDigest digest{};
    unsigned int size = 0;
    EVP_Digest(authorization.data(), authorization.size(), digest.data(), &size, EVP_sha256(),
               nullptr);
    return digest;
}

} // namespace

std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view value) {
    if (!StartsWithNoCase(value, "Basic "))
        return std::nullopt;
    value.remove_prefix(6);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    // The padded length is tested before the padding goes, because FromBase64 accepts no '='.
    // "YTo=" passes with four signs, is cut to "YTo" and decodes to "a:", a name with an empty
    // password.
    if (value.size() % 4 != 0)
        return std::nullopt;
    for (int padding = 0; padding < 2 && !value.empty() && value.back() == '='; ++padding)
        value.remove_suffix(1);
    const std::optional<std::string> decoded = FromBase64(value);
    if (!decoded)
        return std::nullopt;
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // The first colon splits, so a password may contain colons: "a:b:c" is the name "a" with the
    // password "b:c".
    return TBasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

TLoginGate::TLoginGate(TUsers users) : FUsers(std::move(users)) {}

TLoginGate::TAttempt TLoginGate::Check(std::string_view authorization, const std::string& address,
                                       TClock::time_point now) {
    TAttempt attempt;
    const auto failures = FFailures.find(address);
    // Tested before the cache, so during a hold even a login verified earlier is turned away, and
    // no hashing is spent on the address.
    if (failures != FFailures.end() && failures->second.HeldUntil > now) {
        attempt.Verdict = TVerdict::HeldOff;
        return attempt;
    }
    std::optional<TBasicCredentials> credentials = ParseBasicAuthorization(authorization);
    if (!credentials)
        return attempt;
    attempt.Key = DigestOf(authorization);
    const auto verified = FVerified.find(attempt.Key);
    if (verified != FVerified.end()) {
        if (verified->second > now) {
            attempt.Verdict = TVerdict::Allowed;
            return attempt;
        }
        // A login past its life is hashed again; Record then gives it a new one.
        FVerified.erase(verified);
    }
    const auto user = FUsers.find(credentials->Name);
    attempt.Verdict = TVerdict::Verify;
    attempt.Password = std::move(credentials->Password);
    attempt.Hash = user != FUsers.end() ? user->second : std::string(UnknownUserHash);
    return attempt;
}

bool TLoginGate::Verify(const TAttempt& attempt) {
    return VerifyPassword(attempt.Password, attempt.Hash);
}

void TLoginGate::Record(const TAttempt& attempt, bool passed, const std::string& address,
                        TClock::time_point now) {
    if (passed) {
        Remember(attempt.Key, now);
        FFailures.erase(address);
    } else {
        CountFailure(address, now);
    }
}

void TLoginGate::Remember(const TDigest& key, TClock::time_point now) {
    // A key already present only gets a later expiry; the map does not grow, so nothing has to
    // leave.
    if (FVerified.size() >= CacheEntries && !FVerified.count(key)) {
        // The one that runs out first goes.
        const auto oldest =
            std::min_element(FVerified.begin(), FVerified.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        FVerified.erase(oldest);
    }
    FVerified[key] = now + CacheLife;
}

void TLoginGate::CountFailure(const std::string& address, TClock::time_point now) {
    if (FFailures.size() >= AddressesTracked && !FFailures.count(address)) {
        // Forget those no longer held off nor counting; if none, the one
        // whose hold ends first, so the table stays bounded.
        std::erase_if(FFailures, [now](const auto& entry) {
            // Both conditions are needed: an address that was never held has HeldUntil at the
            // clock's epoch, and only its window shows that it is still counting.
            return entry.second.HeldUntil <= now && entry.second.WindowStart + FailureWindow <= now;
        });
        if (FFailures.size() >= AddressesTracked)
            FFailures.erase(std::min_element(FFailures.begin(), FFailures.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second.HeldUntil < b.second.HeldUntil;
                                             }));
    }
    TFailures& failures = FFailures[address];
    // The window starts at its first failure and does not slide: after one at 0 s, another at 60 s
    // opens a new window with a count of 1.
    if (failures.Count == 0 || failures.WindowStart + FailureWindow <= now) {
        failures.Count = 0;
        failures.WindowStart = now;
    }
    // Failures at 0, 10, 20, 30 and 40 s hold the address until 100 s. The count restarts at zero,
    // so after the hold it again takes five failures to be held.
    if (++failures.Count >= FailuresAllowed) {
        failures.HeldUntil = now + HoldOff;
        failures.Count = 0;
    }
}
