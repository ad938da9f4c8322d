// Feeds arbitrary bytes to the web face as one connection's received data:
// the parser with the face's limits, the checks of a head, the Host rule, the
// routing and the answers made without the service. The first byte picks a
// loopback bind (Host checked) or not. Every answer must be one the face
// gives, and a connection can have no more answers than requests fit in it.
#include "web_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool Known(int status) {
    for (const int known : {200, 400, 403, 404, 405, 413, 414, 431})
        if (status == known)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const THostRule hosts((data[0] & 1) != 0, {"plant.example"});
    const std::string_view received(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::vector<int> statuses = AnswerStatuses(received, hosts);
    // The shortest request, "GET / HTTP/1.1\r\n\r\n" less its version's
    // dots, is well over 8 bytes.
    Check(statuses.size() <= received.size() / 8 + 1);
    for (const int status : statuses)
        Check(Known(status));
    return 0;
}
