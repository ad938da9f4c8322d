/*
 * Decides whether a client's Host value is served and which status refuses a request head. A Host
 * value loses its port and is lower-cased, then is held against the loopback forms and the allowed
 * names. The limit functions compare lengths and counts with WebLimits and return a bare status
 * number, so no call depends on an earlier one.
 */
#include "web_rules.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Dotted decimal, four parts of 0..255, the first 127.
bool IsLoopbackIPv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    // The bound is <= so that a trailing dot yields one more, empty part: "127.0.0.1." is refused,
    // and so is an empty text.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('.', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        // The limit of three digits also keeps stoi below from overflowing.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

// The name of a Host value without its port: "[::1]:8090" → "[::1]",
// "localhost:8090" → "localhost". Empty when the port is not a number.
std::string_view WithoutPort(std::string_view host) {
    const std::size_t colon = host.rfind(':');
    // A colon inside brackets belongs to the address: in "[::1]" the last one is at 3, before the
    // "]" at 4, so the whole value is returned. "localhost:" has an empty port, which passes, and
    // gives "localhost".
    if (colon == std::string_view::npos || (host.front() == '[' && colon < host.rfind(']')))
        return host;
    const std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return {};
    return host.substr(0, colon);
}

} // namespace

bool IsLoopbackAddress(std::string_view address) {
    return IsLoopbackIPv4(address);
}

THostRule::THostRule(bool loopbackBind, std::vector<std::string> allowedNames)
    : FLoopbackBind(loopbackBind), FAllowedNames(std::move(allowedNames)) {
    // Serves lowers the Host value as well; both sides must stay lower case for the match to
    // ignore case.
    for (std::string& name : FAllowedNames)
        name = Lower(name);
}

bool THostRule::Serves(std::string_view host) const {
    if (!FLoopbackBind)
        return true;
    if (host.empty())
        return false;
    const std::string name = Lower(WithoutPort(host));
    if (name.empty())
        return false;
    const auto allowed = [this](const std::string& text) {
        return std::find(FAllowedNames.begin(), FAllowedNames.end(), text) != FAllowedNames.end();
    };
    if (name == "localhost" || EndsWith(name, ".localhost") || name == "[::1]" ||
        IsLoopbackIPv4(name))
        return true;
    // A name allowed is served at any port, or at the port it names.
    return allowed(name) || allowed(Lower(host));
}

std::size_t RequestLineLength(std::string_view method, std::string_view target) {
    return method.size() + 1 + target.size() + 1 + 8 + 2;
}

int OversizedHeadStatus(std::size_t requestLineLength) {
    return requestLineLength == 0 || requestLineLength > WebLimits::MaxRequestLine ? 414 : 431;
}

int HeadLimitStatus(const TRequestHead& head) {
    // The order picks the status when several limits are broken: a long request line with too many
    // fields gives 414. A body announced with another method than GET or HEAD is not refused here.
    if (RequestLineLength(head.Method, head.Target) > WebLimits::MaxRequestLine)
        return 414;
    if (head.FieldCount > WebLimits::MaxFields)
        return 431;
    if (head.BodyFollows && (head.Method == "GET" || head.Method == "HEAD"))
        return 413;
    return 0;
}
