// Passwords for the web face's login: scrypt from OpenSSL, kept as a PHC
// string "$scrypt$ln=14,r=8,p=1$<salt>$<hash>" (base64 without padding), so
// a users file says by itself how each hash was made.
#pragma once

#include <string>
#include <string_view>

// A new hash of the password with a fresh random salt; empty when OpenSSL
// fails (no randomness, no memory).
std::string HashPassword(std::string_view password);

// True only when the hash is a well-formed scrypt PHC string within the
// bounds below: a users file cannot make the server spend more.
bool ValidPasswordHash(std::string_view hash);

// True when the password gives that hash; compared in constant time. A
// malformed hash verifies nothing but still costs one default hashing, so
// the time taken says nothing about the hash either.
bool VerifyPassword(std::string_view password, std::string_view hash);
