// What the web face makes of a client's bytes without a socket: the Host
// names it serves, and the limits on a request, answered in order.
#include "web_request.h"
#include "web_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WebRules, LoopbackBindServesLoopbackNamesAndTheAllowedOnes) {
    // An allowed name without a port matches with any port, and case doesn't matter:
    // "PLANT.example:80" is served. A name given with a port holds for that port alone, so
    // "proxy.example:9000" is not.
    const THostRule loopback(true, {"Plant.Example", "proxy.example:8443"});
    const THostRule everywhere(false, {});
    struct TCase {
        const char* Host;
        bool OnLoopback;
    };
    const TCase cases[] = {
        {"localhost", true},
        {"LOCALHOST:8090", true},
        {"velko.localhost:1", true},
        {"127.0.0.1", true},
        {"127.1.2.3:8090", true},
        {"[::1]:8090", true},
        {"[::1]", true},
        {"plant.example", true},
        {"PLANT.example:80", true},
        {"proxy.example:8443", true},
        {"evil.example", false},
        {"localhost.evil.example", false},
        {"evillocalhost", false},
        {"127.0.0.1.evil.example", false},
        {"128.0.0.1", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"", false},
        {"localhost:80x", false},
        {"sub.plant.example", false},
        {"[::2]", false},
        {"proxy.example:9000", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(loopback.Serves(c.Host), c.OnLoopback) << c.Host;
        // A bind beyond loopback can't know its names, so the other rule serves every case here,
        // even the empty and malformed ones.
        EXPECT_TRUE(everywhere.Serves(c.Host)) << c.Host;
    }
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.10.0.1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.5"));
}

// Ends the last line and adds the empty one that closes a head. The head passed in must not end in
// a line break of its own.
std::string Request(const std::string& head) {
    return head + "\r\n\r\n";
}

// Each field begins with its line break, so the result can be appended to an unfinished head:
// WithFields(2) gives "\r\nX-0: v\r\nX-1: v".
std::string WithFields(std::size_t count, std::size_t valueSize = 1) {
    std::string fields;
    for (std::size_t i = 0; i < count; ++i)
        fields += "\r\nX-" + std::to_string(i) + ": " + std::string(valueSize, 'v');
    return fields;
}

TEST(WebRequests, EachRequestIsAnsweredInOrderOrRefusedByItsLimit) {
    const THostRule hosts(true, {});
    // Host is already one field, so WithFields(99) makes the 100 that are allowed and
    // WithFields(100) makes 101.
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost";
    struct TCase {
        const char* Name;
        std::string Received;
        // One status for each request answered, in order. A list shorter than the requests sent
        // means that reading ended there, and an empty one that nothing was answered yet.
        std::vector<int> Statuses;
    };
    // With 2000 letters the request line has 5 + 2000 + 9 = 2014 bytes, within 2048; with 2100 it
    // has 2114. Ten fields of 1007 bytes exceed the head's 8192. A refusal for Host or method
    // leaves the connection usable, but one for a body ends it, since the unread "abc" would
    // otherwise be taken for the start of the next request.
    const TCase cases[] = {
        {"three pipelined",
         Request("GET /app.js HTTP/1.1\r\nHost: localhost") +
             Request("GET /api/status HTTP/1.1\r\nHost: localhost") +
             Request("GET /nothing HTTP/1.1\r\nHost: localhost"),
         {200, 200, 404}},
        {"HTTP/1.0 ends after one",
         Request("GET / HTTP/1.0\r\nHost: localhost") + Request(get),
         {200}},
        {"Connection: close ends", Request(get + "\r\nConnection: close") + Request(get), {200}},
        {"a head not yet whole waits", "GET / HTTP/1.1\r\nHost: loc", {}},
        {"a foreign Host",
         Request("GET / HTTP/1.1\r\nHost: evil.example") + Request(get),
         {403, 200}},
        {"no Host", Request("GET / HTTP/1.1"), {403}},
        {"a Range list is ignored",
         Request("GET /app.js HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-,0-,0-,0-"),
         {200}},
        {"other methods",
         Request("POST /api/status HTTP/1.1\r\nHost: localhost") + Request(get),
         {405, 200}},
        {"a body on POST ends the connection",
         Request("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3") + "abc" + Request(get),
         {405}},
        {"a body on GET", Request(get + "\r\nContent-Length: 3") + "abc", {413}},
        {"a chunked body on HEAD",
         Request("HEAD / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked"),
         {413}},
        {"a request line of 2 KiB",
         Request("GET /" + std::string(2000, 'a') + " HTTP/1.1\r\nHost: localhost"),
         {404}},
        {"a longer request line",
         Request("GET /" + std::string(2100, 'a') + " HTTP/1.1\r\nHost: localhost"),
         {414}},
        {"a request line beyond the head's limit",
         Request("GET /" + std::string(9000, 'a') + " HTTP/1.1"),
         {414}},
        {"100 fields", Request(get + WithFields(99)), {200}},
        {"101 fields", Request(get + WithFields(100)), {431}},
        {"a head beyond 8 KiB", Request(get + WithFields(10, 1000)), {431}},
        {"one field beyond 8 KiB", Request(get + WithFields(1, 9000)), {431}},
        {"a flood of headers", Request(get + WithFields(100'000)), {431}},
        {"not HTTP", Request("\x16\x03\x01 hello"), {400}},
        {"a live stream ends the reading",
         Request("GET /api/events HTTP/1.1\r\nHost: localhost") + Request(get),
         {200}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AnswerStatuses(c.Received, hosts), c.Statuses) << c.Name;
}

TEST(WebRequests, AnAnswerCarriesTheUsualHeaders) {
    // Beast writes the version as major * 10 + minor, so 11 is HTTP/1.1 and 10 below is HTTP/1.0.
    TWebRequest request{http::verb::post, "/", 11};
    const TTextResponse refused = Refusal(request, 405);
    // HTTP requires a 405 to say which methods are allowed.
    EXPECT_EQ(refused[http::field::allow], "GET, HEAD");
    EXPECT_EQ(refused["X-Frame-Options"], "DENY");
    EXPECT_EQ(Refusal(request, 503)[http::field::retry_after], "5");
    const TStreamResponse stream = StreamHead(request, "text/event-stream");
    // The length of a stream isn't known when its head is sent, so chunks mark the end of the
    // body.
    EXPECT_TRUE(stream.chunked());
    EXPECT_EQ(stream[http::field::cache_control], "no-store");
    TWebRequest old{http::verb::get, "/api/devices", 10};
    // HTTP/1.0 knows no chunks. Closing the connection is what ends the body there, so it can't be
    // kept alive.
    EXPECT_FALSE(StreamHead(old, "application/json").keep_alive());
}

} // namespace
