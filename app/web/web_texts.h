// What the web face sends, as text: the JSON of /api/status and /api/devices
// and the Prometheus exposition of /metrics. Pure functions of the service's
// view and health, so they are tested without a server.
#pragma once

#include "server/device_health.h"
#include "server/server_events.h"

#include <string>
#include <string_view>
#include <vector>

// A JSON string literal: quotes, backslashes and control characters escaped,
// and <, >, & too, so the text is safe inside HTML as well; bytes above 127
// are taken as Latin-1, which always gives valid JSON.
std::string JsonText(std::string_view text);

// ISO 8601 local time with milliseconds and the zone's offset,
// e.g. "2026-12-15T17:05:07.123+01:00".
std::string IsoTime(TWallMs time);

// "green", "grey", "red" or "yellow": the picture's file is status_<name>.png.
const char* PictureName(TStatusPicture picture);

struct TWebStatusInput {
    TServerView View;
    // Only its totals, last connection and last hour are read.
    const THealthSnapshot* Health = nullptr;
    TWallMs Started = 0;
    TWallMs Now = 0;
};

std::string StatusJson(const TWebStatusInput& input);
// {"generation":…,"change":…,"full":…,"deviceCount":…,"devices":[…]}; full
// when the devices are every device, not just the changed ones.
std::string DevicesJson(const THealthSnapshot& health, bool full);
// The same text in three parts, for a list written in slices: the head up to
// the devices' opening bracket, the devices (first: no comma before them)
// and the closing tail.
std::string DevicesJsonHead(const THealthSnapshot& health, bool full);
void AppendDevicesJson(std::string& json, const std::vector<TDeviceHealth>& devices, bool first);
inline constexpr const char* DevicesJsonTail = "]}";
std::string MetricsText(const TWebStatusInput& input);
// --metrics-devices: each device's last push as a gauge of its own, labelled
// by the NAD, IP address and port that identify it, to be appended after
// MetricsText: the HELP and TYPE lines once, then the devices in slices.
std::string DeviceMetricsHead();
void AppendDeviceMetrics(std::string& text, const std::vector<TDeviceHealth>& devices);
// A label's value as the exposition format quotes it: backslash, double quote
// and line feed escaped.
std::string MetricLabelValue(std::string_view value);
