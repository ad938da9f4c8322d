/*
 * Reduces a list of latencies to a few figures and formats them, taking microseconds in and
 * printing milliseconds.
 */
#include "tools/sim_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double NearestRank(const std::vector<double>& sorted, double fraction) {
    // With 4 samples, 0.50 gives rank 2 and so sorted[1], while 0.90 gives 3.6, rounded up to rank
    // 4 and sorted[3]. The list must be sorted and not empty, as clamp needs an upper bound of at
    // least 1.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * sorted.size()));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

TSimPercentiles Percentiles(std::vector<double> samples) {
    TSimPercentiles result;
    result.Count = samples.size();
    if (samples.empty()) {
        return result;
    }
    // samples is a copy, so the caller's order is untouched.
    std::sort(samples.begin(), samples.end());
    result.P50 = NearestRank(samples, 0.50);
    result.P90 = NearestRank(samples, 0.90);
    result.P99 = NearestRank(samples, 0.99);
    result.Max = samples.back();
    return result;
}

std::string MillisecondsText(double microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", microseconds / 1000.0);
    return text;
}

std::string PercentilesText(const TSimPercentiles& microseconds) {
    if (microseconds.Count == 0) {
        return "no samples";
    }
    return "p50 " + MillisecondsText(microseconds.P50) + " p90 " +
           MillisecondsText(microseconds.P90) + " p99 " + MillisecondsText(microseconds.P99) +
           " max " + MillisecondsText(microseconds.Max) + " ms";
}
