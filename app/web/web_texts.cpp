/*
 * Builds the JSON and metrics texts of the web face from snapshots of the server's state. Values
 * are turned into JSON or number text first and then appended to one growing string, with times
 * passing through IsoTime and its per-thread cache of the zone offset. The device list and the
 * device metrics come as a head and an appending function, so a caller can send a long list in
 * slices; head, slices and tail must then go out in that order. The snapshots are only read, and
 * the offset cache is the one state kept between calls.
 */
#include "web_texts.h"

#include "local_calendar.h"
#include "net/uEthernetUtils.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

const char* const Title = "VelkoPushServer v1.3";
const char* const Version = "1.3";

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so that a leap day is its last day and the month lengths
    // follow one formula. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of
    // year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // With an unsigned month the -3 wraps around, and the sum wraps back to 0..9 for March to
    // December; January and February give 10 and 11.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Appends one member of an object. The value must already be JSON, quoted and escaped by JsonText
// if it is a string, and the name is written as it stands. Pass first for the member right after
// the brace, or a stray comma breaks the object.
void AppendField(std::string& json, const char* name, const std::string& value,
                 bool first = false) {
    if (!first)
        json += ',';
    json += '"';
    json += name;
    json += "\":";
    json += value;
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string SignedNumber(std::int64_t value) {
    return std::to_string(value);
}

std::string Seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string LastConnectionJson(const TLastConnectionHealth& last) {
    if (!last.Shown)
        return "null";
    std::string json = "{";
    AppendField(json, "time", JsonText(IsoTime(last.Time)), true);
    AppendField(json, "ip", JsonText(LongWordToIP(last.IP)));
    AppendField(json, "port", SignedNumber(last.Port));
    AppendField(json, "nad", SignedNumber(last.Nad));
    AppendField(json, "response", JsonText(CycleReplyText(last.Reply)));
    return json + "}";
}

std::string LastHourJson(const THealthSnapshot& health) {
    std::string json = "[";
    for (const TMinuteResults& minute : health.LastHour) {
        // More than the opening bracket means that an object is already there and needs a comma
        // after it.
        if (json.size() > 1)
            json += ',';
        json += '{';
        // Minute counts whole minutes, while IsoTime takes milliseconds: minute 2 becomes 120000.
        AppendField(json, "minute", JsonText(IsoTime(minute.Minute * 60'000)), true);
        AppendField(json, "ack", Number(minute.Acks));
        AppendField(json, "nak", Number(minute.Naks));
        AppendField(json, "timeout", Number(minute.Timeouts));
        json += '}';
    }
    return json + "]";
}

// One device's object, appended in one go: a long list is mostly these.
void AppendDeviceJson(std::string& json, const TDeviceHealth& device) {
    // The strings go in without JsonText, so the address, the times and the reply text must hold
    // nothing that JSON needs escaped. The temporary strings behind c_str() live until the
    // snprintf statement ends.
    char text[512];
    const int length = std::snprintf(
        text, sizeof text,
        "{\"nad\":%d,\"ip\":\"%s\",\"port\":%d,\"firstSeen\":\"%s\",\"lastSeen\":\"%s\","
        "\"pushes\":%llu,\"acks\":%llu,\"naks\":%llu,\"timeouts\":%llu,\"lastResponse\":\"%s\"}",
        static_cast<int>(device.Nad), LongWordToIP(device.IP).c_str(),
        static_cast<int>(device.Port), IsoTime(device.FirstSeen).c_str(),
        IsoTime(device.LastSeen).c_str(), static_cast<unsigned long long>(device.Pushes),
        static_cast<unsigned long long>(device.Acks), static_cast<unsigned long long>(device.Naks),
        static_cast<unsigned long long>(device.Timeouts), CycleReplyText(device.LastReply));
    // snprintf returns the length the whole text would have had, which can exceed the buffer; the
    // minimum keeps append within what was written.
    json.append(text, static_cast<std::size_t>(std::min(length, int(sizeof text) - 1)));
}

// One metric's HELP and TYPE lines.
void Describe(std::string& text, const char* name, const char* type, const char* help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

void Sample(std::string& text, const std::string& name, const std::string& value) {
    text += name;
    text += ' ';
    text += value;
    text += '\n';
}

} // namespace

std::string JsonText(std::string_view text) {
    std::string json;
    json.reserve(text.size() + 2);
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    json += '"';
    return json;
}

namespace {

// The zone's offset in seconds at a moment. Offsets change only on a quarter
// hour, so the last one looked up serves every time in the same quarter: a
// list of many devices needs few calls into the system's zone code.
std::optional<std::int64_t> ZoneOffset(std::int64_t seconds) {
    constexpr std::int64_t Quarter = 900;
    // Each thread has its own pair, so no lock is needed. The starting value matches no real
    // quarter, which makes the first call look the offset up.
    thread_local std::int64_t cachedQuarter = INT64_MIN;
    thread_local std::int64_t cachedOffset = 0;
    // Rounds down for times before 1970 too: second -1 has remainder 899 and falls in quarter -1,
    // where plain division would put it in quarter 0.
    const std::int64_t quarter = (seconds - ((seconds % Quarter) + Quarter) % Quarter) / Quarter;
    if (quarter != cachedQuarter) {
        std::tm local{};
        // A failed lookup leaves the cache as it was, so the next call in this quarter tries
        // again.
        if (!LocalCalendar(static_cast<std::time_t>(seconds), local))
            return std::nullopt;
        // The local clock reading is counted as if it were UTC; its distance from the true moment
        // is the offset, 7200 for a zone two hours ahead.
        const std::int64_t localAsUtc =
            DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday)) *
                86400 +
            local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        cachedOffset = localAsUtc - seconds;
        cachedQuarter = quarter;
    }
    return cachedOffset;
}

} // namespace

// Formats a moment as local time with milliseconds and the zone's offset, or gives an empty string
// when the zone lookup fails. Time 0 in a zone two hours ahead gives
// 1970-01-01T02:00:00.000+02:00.
std::string IsoTime(TWallMs time) {
    // The remainder is brought into 0..999 before dividing, so time -1 is second -1 and 999 ms,
    // not second 0 and -1 ms.
    const std::int64_t milliseconds = ((time % 1000) + 1000) % 1000;
    const std::int64_t seconds = (time - milliseconds) / 1000;
    const std::optional<std::int64_t> offset = ZoneOffset(seconds);
    if (!offset)
        return "";
    const std::int64_t local = seconds + *offset;
    // Rounds down, so that secondOfDay stays in 0..86399 for dates before 1970.
    const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
    const std::int64_t secondOfDay = local - days * 86400;
    // The civil date of a day number (the inverse of DaysFromCivil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year. Day of era
    // 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index 0 is March. Day of year 306 gives index 10, day 1 and month 1; January and
    // February then add one to the year, which was counted from March.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    const std::int64_t offsetMinutes = *offset / 60;
    // The sign is printed apart from the digits, so hours and minutes are split from the absolute
    // value: -210 minutes gives -03:30.
    const std::int64_t absoluteOffset = std::llabs(offsetMinutes);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d",
                  static_cast<long long>(year), month, day, static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60),
                  static_cast<int>(milliseconds), offsetMinutes < 0 ? '-' : '+',
                  static_cast<int>(absoluteOffset / 60), static_cast<int>(absoluteOffset % 60));
    return text;
}

const char* PictureName(TStatusPicture picture) {
    switch (picture) {
    case TStatusPicture::Active:
        return "green";
    case TStatusPicture::Error:
        return "red";
    case TStatusPicture::Ping:
        return "yellow";
    case TStatusPicture::Disabled:
        break;
    }
    // Disabled ends here, and so would a value that has no case above.
    return "grey";
}

// Health is dereferenced unchecked and must be set. An unbound socket shows twice: port is null
// and socketOpen is false. Times are in milliseconds, hence the division for the uptime.
std::string StatusJson(const TWebStatusInput& input) {
    const TServerView& view = input.View;
    const THealthSnapshot& health = *input.Health;
    std::string json = "{";
    AppendField(json, "title", JsonText(Title), true);
    AppendField(json, "version", JsonText(Version));
    AppendField(json, "serverAddress", JsonText(view.ServerIP));
    AppendField(json, "port", view.BoundPort ? SignedNumber(*view.BoundPort) : "null");
    AppendField(json, "socketOpen", view.BoundPort ? "true" : "false");
    AppendField(json, "status", JsonText(view.ServerStatus));
    AppendField(json, "statusPicture", JsonText(PictureName(view.Picture)));
    AppendField(json, "connectionCount", SignedNumber(view.ConnectionCount));
    AppendField(json, "lastConnection", LastConnectionJson(health.LastConnection));
    AppendField(json, "deviceCount", Number(health.DeviceCount));
    AppendField(json, "startedAt", JsonText(IsoTime(input.Started)));
    AppendField(json, "uptimeSeconds", Seconds(double(input.Now - input.Started) / 1000.0));
    AppendField(json, "lastHour", LastHourJson(health));
    return json + "}";
}

// Leaves the devices array and the outer object open: AppendDevicesJson fills the array, and
// DevicesJsonTail must follow to close both.
std::string DevicesJsonHead(const THealthSnapshot& health, bool full) {
    std::string json = "{";
    AppendField(json, "generation", Number(health.Generation), true);
    AppendField(json, "change", Number(health.Change));
    AppendField(json, "full", full ? "true" : "false");
    AppendField(json, "deviceCount", Number(health.DeviceCount));
    return json + ",\"devices\":[";
}

// Pass first as true until a device has been written, then false for later slices. An empty slice
// adds nothing, not even a comma, so it does not change what the next call must pass.
void AppendDevicesJson(std::string& json, const std::vector<TDeviceHealth>& devices, bool first) {
    for (const TDeviceHealth& device : devices) {
        if (!first)
            json += ',';
        first = false;
        AppendDeviceJson(json, device);
    }
}

std::string DevicesJson(const THealthSnapshot& health, bool full) {
    std::string json = DevicesJsonHead(health, full);
    AppendDevicesJson(json, health.Devices, true);
    return json + DevicesJsonTail;
}

// Health must be set, as for StatusJson. The per-device metrics are not part of this text; they
// come from DeviceMetricsHead and AppendDeviceMetrics.
std::string MetricsText(const TWebStatusInput& input) {
    const THealthTotals& totals = input.Health->Totals;
    std::string text;
    Describe(text, "velko_pushes_accepted_total", "counter",
             "Pushes accepted from controllers and answered with a request.");
    Sample(text, "velko_pushes_accepted_total", Number(totals.Pushes));
    Describe(text, "velko_cycles_total", "counter", "Push cycles ended, by their result.");
    Sample(text, "velko_cycles_total{result=\"ack\"}", Number(totals.Acks));
    Sample(text, "velko_cycles_total{result=\"nak\"}", Number(totals.Naks));
    Sample(text, "velko_cycles_total{result=\"timeout\"}", Number(totals.Timeouts));
    Describe(text, "velko_datagrams_rejected_total", "counter",
             "Datagrams dropped: noise, broken or unacceptable frames, or none awaited.");
    Sample(text, "velko_datagrams_rejected_total", Number(totals.DatagramsRejected));
    Describe(text, "velko_requests_sent_total", "counter", "Write-data requests sent.");
    Sample(text, "velko_requests_sent_total", Number(totals.RequestsSent));
    Describe(text, "velko_push_to_request_seconds", "histogram",
             "Time from an accepted push to its request being sent.");
    // The stored counts are per bucket, while a histogram's samples each include all lower
    // buckets. With two bounds and counts 3, 2, 1 the samples are 3, 5 and, for +Inf, 6.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < RequestDelayBuckets.size(); ++i) {
        cumulative += totals.RequestDelayCounts[i];
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", RequestDelayBuckets[i]);
        Sample(text, std::string("velko_push_to_request_seconds_bucket{le=\"") + bound + "\"}",
               Number(cumulative));
    }
    // The last count is for delays above the highest bound, so RequestDelayCounts must hold one
    // element more than RequestDelayBuckets. The +Inf sample and the _count sample must be equal,
    // which is why both print this sum.
    cumulative += totals.RequestDelayCounts.back();
    Sample(text, "velko_push_to_request_seconds_bucket{le=\"+Inf\"}", Number(cumulative));
    Sample(text, "velko_push_to_request_seconds_sum", Seconds(totals.RequestDelaySum));
    Sample(text, "velko_push_to_request_seconds_count", Number(cumulative));
    Describe(text, "velko_devices_listed", "gauge", "Devices in the device list.");
    Sample(text, "velko_devices_listed", Number(input.Health->DeviceCount));
    Describe(text, "velko_socket_open", "gauge", "1 while the UDP server socket is open.");
    Sample(text, "velko_socket_open", input.View.BoundPort ? "1" : "0");
    Describe(text, "velko_process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
    Sample(text, "velko_process_start_time_seconds", Seconds(double(input.Started) / 1000.0));
    return text;
}

// Goes out once, before the first slice from AppendDeviceMetrics, which writes samples alone.
std::string DeviceMetricsHead() {
    std::string text;
    Describe(text, "velko_device_last_seen_time_seconds", "gauge",
             "When each listed device last pushed, since the Unix epoch in seconds.");
    return text;
}

void AppendDeviceMetrics(std::string& text, const std::vector<TDeviceHealth>& devices) {
    for (const TDeviceHealth& device : devices) {
        // The three labels together tell one device's sample from another's; the value is LastSeen
        // turned from milliseconds into seconds.
        text += "velko_device_last_seen_time_seconds{nad=\"";
        text += MetricLabelValue(SignedNumber(device.Nad));
        text += "\",ip=\"";
        text += MetricLabelValue(LongWordToIP(device.IP));
        text += "\",port=\"";
        text += MetricLabelValue(SignedNumber(device.Port));
        text += "\"} ";
        text += Seconds(double(device.LastSeen) / 1000.0);
        text += '\n';
    }
}

// Escapes what the metrics text format reserves inside a quoted label: backslash, quote and line
// feed. Other bytes pass unchanged, unlike in JsonText, since the format takes UTF-8 there.
std::string MetricLabelValue(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}
