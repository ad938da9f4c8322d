// Summaries of measured latencies.
#pragma once

#include <string>
#include <vector>

struct TSimPercentiles {
    std::size_t Count = 0;
    double P50 = 0;
    double P90 = 0;
    double P99 = 0;
    double Max = 0;
};

// Nearest-rank percentiles; all zero for no samples.
TSimPercentiles Percentiles(std::vector<double> samples);
// "p50 0.412 p90 0.530 p99 1.204 max 2.001 ms" from microsecond samples.
std::string PercentilesText(const TSimPercentiles& microseconds);
// Milliseconds with three decimals, e.g. "0.412".
std::string MillisecondsText(double microseconds);
