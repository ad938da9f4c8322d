/*
 * Makes and checks scrypt password hashes in their text form. HashPassword draws a salt, derives
 * the hash and formats both with the cost parameters; VerifyPassword parses such a text, derives
 * again with the parameters and salt found there, and compares. ParseHash is the one gate for
 * stored text, shared with ValidPasswordHash, so its limits apply before Scrypt spends any memory
 * or time.
 */
#include "password_hash.h"

#include "base64_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <optional>

namespace {

// N = 2^14, r = 8, p = 1: 16 MiB and some 40-60 ms a hashing on this kind of
// machine, the figures scrypt's authors give for interactive logins. One
// hashing at a time (the login's worker) keeps the memory to that.
constexpr int DefaultLogN = 14;
constexpr int DefaultR = 8;
constexpr int DefaultP = 1;
constexpr std::size_t SaltBytes = 16;
constexpr std::size_t HashBytes = 32;

// What a hash read from a file may ask for: at most 32 MiB and a few times
// the default's work.
constexpr int MaxLogN = 20;
constexpr int MaxR = 32;
constexpr int MaxP = 4;
constexpr std::uint64_t MaxMemory = 32ull << 20;
constexpr std::size_t MinSaltBytes = 8, MaxSaltBytes = 64;
constexpr std::size_t MinHashBytes = 16, MaxHashBytes = 64;

struct TScryptHash {
    int LogN = DefaultLogN;
    int R = DefaultR;
    int P = DefaultP;
    std::string Salt;
    std::string Hash;
};

// "name=digits" with the digits in [1, max].
bool ReadParameter(std::string_view& text, std::string_view name, int max, int& value) {
    if (text.substr(0, name.size()) != name || text.size() <= name.size() ||
        text[name.size()] != '=')
        return false;
    text.remove_prefix(name.size() + 1);
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The order matters: an empty rest fails on the first two tests before front() is read.
    // Refusing a leading zero leaves each number one spelling, so "014" fails; from_chars accepts
    // a minus sign, which the test for values below 1 catches.
    if (error != std::errc{} || stop == text.data() || text.front() == '0' || value < 1 ||
        value > max)
        return false;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return true;
}

bool Expect(std::string_view& text, std::string_view expected) {
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

std::uint64_t MemoryOf(int logN, int r) {
    // For the defaults this is 128 · 8 · 2^14 bytes, 16 MiB. The largest values ReadParameter lets
    // through, 20 and 32, give 4 GiB, which the 64-bit product holds without overflow.
    return 128ull * static_cast<std::uint64_t>(r) << logN;
}

std::optional<TScryptHash> ParseHash(std::string_view text) {
    TScryptHash parsed;
    if (!Expect(text, "$scrypt$") || !ReadParameter(text, "ln", MaxLogN, parsed.LogN) ||
        !Expect(text, ",") || !ReadParameter(text, "r", MaxR, parsed.R) || !Expect(text, ",") ||
        !ReadParameter(text, "p", MaxP, parsed.P) || !Expect(text, "$"))
        return std::nullopt;
    // The separate maxima are not enough, as memory grows with both values together: ln=15 with
    // r=8 needs exactly 32 MiB and passes, ln=16 with r=8 needs 64 MiB and is refused.
    if (MemoryOf(parsed.LogN, parsed.R) > MaxMemory)
        return std::nullopt;
    const std::size_t split = text.find('$');
    if (split == std::string_view::npos)
        return std::nullopt;
    auto salt = FromBase64(text.substr(0, split));
    // Everything after the second '$' counts as the hash; a further '$' field fails here, since
    // that sign is not in the Base64 alphabet.
    auto hash = FromBase64(text.substr(split + 1));
    // The minimum also keeps out an empty hash, which FromBase64 would accept and which would
    // equal an empty result in VerifyPassword.
    if (!salt || !hash || salt->size() < MinSaltBytes || salt->size() > MaxSaltBytes ||
        hash->size() < MinHashBytes || hash->size() > MaxHashBytes)
        return std::nullopt;
    parsed.Salt = std::move(*salt);
    parsed.Hash = std::move(*hash);
    return parsed;
}

bool Scrypt(std::string_view password, const TScryptHash& parameters, std::string& out) {
    // OpenSSL needs a little beyond 128·r·N for its own buffers.
    const std::uint64_t maxMemory = MemoryOf(parameters.LogN, parameters.R) + (1u << 20);
    // The size of out decides how many bytes are derived, so callers must size it first.
    return EVP_PBE_scrypt(password.data(), password.size(),
                          reinterpret_cast<const unsigned char*>(parameters.Salt.data()),
                          parameters.Salt.size(), std::uint64_t{1} << parameters.LogN,
                          static_cast<std::uint64_t>(parameters.R),
                          static_cast<std::uint64_t>(parameters.P), maxMemory,
                          reinterpret_cast<unsigned char*>(out.data()), out.size()) == 1;
}

std::string FormatHash(const TScryptHash& hash) {
    return "$scrypt$ln=" + std::to_string(hash.LogN) + ",r=" + std::to_string(hash.R) +
           ",p=" + std::to_string(hash.P) + "$" + ToBase64(hash.Salt) + "$" + ToBase64(hash.Hash);
}

} // namespace

std::string HashPassword(std::string_view password) {
    TScryptHash hash;
    hash.Salt.resize(SaltBytes);
    // Sized before the call because Scrypt fills it in place. It may be part of the parameters
    // passed, as Scrypt reads only the costs and the salt from them.
    hash.Hash.resize(HashBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(hash.Salt.data()),
                   static_cast<int>(hash.Salt.size())) != 1 ||
        !Scrypt(password, hash, hash.Hash))
        return {};
    return FormatHash(hash);
}

bool ValidPasswordHash(std::string_view hash) {
    return ParseHash(hash).has_value();
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
    std::optional<TScryptHash> parsed = ParseHash(hash);
    const bool wellFormed = parsed.has_value();
    if (!wellFormed) {
        // The new value takes the default costs, so the hashing below runs as for an ordinary
        // hash.
        parsed.emplace();
        parsed->Salt.assign(SaltBytes, '\0');
        parsed->Hash.assign(HashBytes, '\0');
    }
    std::string computed(parsed->Hash.size(), 0);
    if (!Scrypt(password, *parsed, computed))
        return false;
    // Both strings have the same length here. Testing wellFormed last lets the comparison run
    // either way, and still makes a malformed hash fail whatever it yields.
    return CRYPTO_memcmp(computed.data(), parsed->Hash.data(), computed.size()) == 0 && wellFormed;
}
