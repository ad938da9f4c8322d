// The web face's texts without a server: JSON escaping, times with their
// zone's offset, and the device and metric lines built from a health snapshot.
#include "web_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(WebTexts, JsonTextEscapesWhatCouldBreakJsonOrHtml) {
    struct TCase {
        const char* Name;
        std::string Text;
        const char* Json;
    };
    // The zero byte is appended on its own, with a count, because a string built from a bare
    // literal stops at the first zero. Markup is escaped so that the text can't close a script
    // element around it. Bytes above 127 become escapes too, so the output stays plain ASCII
    // whatever the input's encoding.
    const TCase cases[] = {
        {"plain", "Port 8442 open", R"("Port 8442 open")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"control characters", std::string("a\r\n\t\x01", 5) + std::string(1, '\0'),
         R"("a\u000d\u000a\u0009\u0001\u0000")"},
        {"markup", "</script><img src=x onerror=alert(1)>&amp;",
         R"("\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e\u0026amp;")"},
        {"bytes above 127 as Latin-1", "\xE4\x7F", R"("\u00e4\u007f")"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JsonText(c.Text), c.Json) << c.Name;
}

TEST(WebTexts, IsoTimeCarriesTheLocalZonesOffset) {
    // Central European time as a rule, so no zone database is needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // A changed TZ is sure to take effect only after tzset, so the two calls go together
    // throughout these tests.
    tzset();
    // The instant is 12:00 UTC. POSIX counts zones westward, so "CET-1" means one hour ahead of
    // UTC.
    EXPECT_EQ(IsoTime(1'765'800'000'123), "2025-12-15T13:00:00.123+01:00"); // winter
    EXPECT_EQ(IsoTime(1'750'000'000'000), "2025-06-15T17:06:40.000+02:00"); // summer
    // Half hours behind UTC test the sign: -210 minutes must become "-03:30", with one minus for
    // both parts. The epoch itself then falls on the evening before.
    setenv("TZ", "<-0330>3:30", 1);
    tzset();
    EXPECT_EQ(IsoTime(0), "1969-12-31T20:30:00.000-03:30");
    // The environment belongs to the whole process, so the zone must not leak into later tests.
    unsetenv("TZ");
    tzset();
}

TEST(WebTexts, DevicesAndMetricsShowTheCounts) {
    setenv("TZ", "UTC0", 1);
    tzset();
    TDeviceHealthBook book;
    // A day after the other test's times: the zone's offset is looked up afresh.
    book.PushReceived(0, -1, 0x7F000001, 5000, 1'765'886'400'000);
    // 80 microseconds are 8e-05 seconds, between the bounds 5e-05 and 0.0001. Buckets are
    // cumulative, so the metrics below show 0 for the first and 1 from the second up to +Inf.
    book.RequestSent(std::chrono::microseconds(80));
    book.CycleEnded(TCycleReply::Nak, 1'765'886'400'010);
    const THealthSnapshot health = book.Snapshot(0, 0, 1'765'886'401'000);

    // lastSeen is the time of the push; the NAK 10 ms later doesn't move it.
    EXPECT_EQ(DevicesJson(health, true),
              R"({"generation":1,"change":2,"full":true,"deviceCount":1,"devices":[)"
              R"({"nad":-1,"ip":"127.0.0.1","port":5000,)"
              R"("firstSeen":"2025-12-16T12:00:00.000+00:00",)"
              R"("lastSeen":"2025-12-16T12:00:00.000+00:00",)"
              R"("pushes":1,"acks":0,"naks":1,"timeouts":0,"lastResponse":"NAK"}]})");

    TServerView view;
    view.BoundPort = 8442;
    const std::string metrics = MetricsText({view, &health, 1'765'886'400'000, 0});
    // Each line is sought with its line feed, so a value must match to its end: "1" would not be
    // found in "10".
    for (const char* line :
         {"velko_pushes_accepted_total 1\n", "velko_cycles_total{result=\"nak\"} 1\n",
          "velko_cycles_total{result=\"ack\"} 0\n",
          "velko_push_to_request_seconds_bucket{le=\"5e-05\"} 0\n",
          "velko_push_to_request_seconds_bucket{le=\"0.0001\"} 1\n",
          "velko_push_to_request_seconds_bucket{le=\"+Inf\"} 1\n",
          "velko_push_to_request_seconds_count 1\n", "velko_devices_listed 1\n",
          "velko_socket_open 1\n", "velko_process_start_time_seconds 1765886400.000000\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line;
    unsetenv("TZ");
    tzset();
}

TEST(WebTexts, MetricLabelValuesEscapeWhatEndsOrBreaksTheLine) {
    struct TCase {
        const char* Name;
        std::string Value;
        const char* Quoted;
    };
    // Quoted is mostly a raw string, so R"(a\nb)" is a backslash and the letter n, not a line
    // feed. Three special characters in a row become six, which shows that a backslash added by
    // the escaping is not escaped again.
    const TCase cases[] = {
        {"an address as it is", "192.168.1.20", "192.168.1.20"},
        {"backslash", R"(a\b)", R"(a\\b)"},
        {"double quote", R"(a"b)", R"(a\"b)"},
        {"line feed", "a\nb", R"(a\nb)"},
        {"all three in a row", "\\\"\n", R"(\\\"\n)"},
        {"carriage return and tab kept", "a\r\tb", "a\r\tb"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MetricLabelValue(c.Value), c.Quoted) << c.Name;
}

// Each device a series of its own, told apart by what keys the device list:
// two devices on one NAD differ by address or port.
TEST(WebTexts, DeviceMetricsGiveEachDevicesLastPush) {
    TDeviceHealthBook book;
    book.PushReceived(0, -1, 0x7F000001, 5000, 1'765'886'400'250);
    book.PushReceived(1, -1, 0xC0A80114, 5000, 1'765'886'401'000);
    book.PushReceived(2, 7, 0xC0A80114, 5001, 1'765'886'402'000);
    // This repeats the first push's NAD, address and port, so it must update that series and not
    // add a fourth. The series keeps its first place, with 1765886460500 ms shown as
    // 1765886460.500000.
    book.PushReceived(0, -1, 0x7F000001, 5000, 1'765'886'460'500);
    std::string text = DeviceMetricsHead();
    AppendDeviceMetrics(text, book.Snapshot().Devices);
    // The whole text is compared, so the order of the series, the six decimals and the single pair
    // of HELP and TYPE lines are all fixed here.
    EXPECT_EQ(text,
              "# HELP velko_device_last_seen_time_seconds When each listed device last "
              "pushed, since the Unix epoch in seconds.\n"
              "# TYPE velko_device_last_seen_time_seconds gauge\n"
              "velko_device_last_seen_time_seconds{nad=\"-1\",ip=\"127.0.0.1\",port=\"5000\"}"
              " 1765886460.500000\n"
              "velko_device_last_seen_time_seconds{nad=\"-1\",ip=\"192.168.1.20\",port="
              "\"5000\"} 1765886401.000000\n"
              "velko_device_last_seen_time_seconds{nad=\"7\",ip=\"192.168.1.20\",port=\"5001\"}"
              " 1765886402.000000\n");
}

} // namespace
