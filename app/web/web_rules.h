// What the web face accepts of a client, as plain rules: the size limits of a
// request, which Host names it serves, and which status refuses a request
// that broke a limit. Pure functions, so they are tested without a server.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace WebLimits {
using namespace std::chrono_literals;
// More connections than this are closed as soon as they are accepted.
inline constexpr int MaxConnections = 64;
// At most this many live-update clients at once; more get 503.
inline constexpr int MaxLiveClients = 16;
inline constexpr std::size_t MaxRequestLine = 2 * 1024;
inline constexpr std::size_t MaxHead = 8 * 1024;
inline constexpr std::size_t MaxFields = 100;
// A request must be whole this long after its first byte, and a kept-alive
// connection may wait this long for its next request.
inline constexpr auto RequestTime = 5s;
inline constexpr auto IdleTime = 5s;
// A client that takes an answer slower than this is dropped.
inline constexpr auto WriteTime = 10s;
// A live-update client with more than this unsent is dropped.
inline constexpr std::size_t MaxUnsent = 1024 * 1024;
} // namespace WebLimits

// True for an IPv4 address in 127.0.0.0/8 (the form --http takes).
bool IsLoopbackAddress(std::string_view address);

// Which Host names the face serves. On a loopback bind only loopback names
// (localhost, *.localhost, 127.x.x.x, [::1], any port) and the names allowed
// besides, so a page elsewhere cannot reach the face through a DNS name that
// points at 127.0.0.1; on any other bind every name.
class THostRule {
public:
    THostRule(bool loopbackBind, std::vector<std::string> allowedNames);
    bool Serves(std::string_view host) const;

private:
    bool FLoopbackBind;
    std::vector<std::string> FAllowedNames; // lower case
};

// "METHOD TARGET HTTP/1.1" with its line end.
std::size_t RequestLineLength(std::string_view method, std::string_view target);
// The status that refuses a request whose head passed MaxHead before it
// ended: 414 when its first line is too long or never ended (length 0), else 431.
int OversizedHeadStatus(std::size_t requestLineLength);

// What is wrong with a whole request head, as the status that refuses it, or
// 0 when nothing is. bodyFollows: the head announces a body.
struct TRequestHead {
    std::string_view Method;
    std::string_view Target;
    std::size_t FieldCount = 0;
    bool BodyFollows = false;
};
int HeadLimitStatus(const TRequestHead& head);
