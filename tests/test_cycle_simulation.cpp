// The push cycle under the deterministic simulation: many controllers over a
// network that delays, loses, duplicates and reorders, with the operator's
// commands, clock jumps and suspends, every step checked against the
// reference model. A failure names the seed that replays it with the
// benchmark tool (bench/cycle_simulation).
#include "cycle_simulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace {

using namespace std::chrono_literals;

struct TSimulationCase {
    const char* Name;
    TSimulationSettings Settings;
};

void PrintTo(const TSimulationCase& c, std::ostream* os) {
    *os << c.Name;
}

class CycleSimulation : public ::testing::TestWithParam<TSimulationCase> {};

TEST_P(CycleSimulation, HoldsEveryCheckAndEndsEveryCycle) {
    const TSimulationSettings& settings = GetParam().Settings;
    TSimulationResult result;
    try {
        result = TCycleSimulation(settings).Run();
    } catch (const ECycleCheckFailed& failure) {
        FAIL()
            << failure.what() << "\nreplay: cycle_simulation --seed " << settings.Seed
            << " --controllers " << settings.Controllers << " --seconds "
            << std::chrono::duration_cast<std::chrono::seconds>(settings.Duration).count()
            << " --push-interval-ms "
            << std::chrono::duration_cast<std::chrono::milliseconds>(settings.PushInterval).count();
    }
    // The traffic reached the cycle: most pushes were answered, and every
    // cycle begun was ended by the shutdown.
    EXPECT_GT(result.Requests, result.Pushes / 4);
    EXPECT_EQ(result.CyclesEnded, result.Requests);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, CycleSimulation,
    ::testing::Values(TSimulationCase{"ten_controllers_a_day", {1, 10, 24h, 5s}},
                      TSimulationCase{"hundred_controllers_two_hours", {2, 100, 2h, 10s}},
                      TSimulationCase{"thousand_controllers_half_an_hour", {3, 1000, 30min, 60s}},
                      TSimulationCase{"busy_few_controllers", {4, 3, 1h, 300ms}}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
