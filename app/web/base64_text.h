// Base64 (RFC 4648's alphabet) for the login: PHC strings write it without
// padding, HTTP Basic with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string ToBase64(std::string_view bytes);

// Strict: only the alphabet, no padding, no stray bits in the last sign, so
// one value has one spelling. Nullopt for anything else.
std::optional<std::string> FromBase64(std::string_view text);
