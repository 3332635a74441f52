// The sim build's controls and monitor while an agent's threads call the
// library at the same time (agent.c); a test fails with what the library
// answered instead, and in the ThreadSanitizer build with any race.
#include <gtest/gtest.h>

#include "tests/sim/libqzml_sim/agent.h"

namespace {

TEST(SimThreads, AHeldResetHoldsOnlyTheNodesOwnResetWhileTheAgentResets) {
    EXPECT_STREQ(agentHeldResetHoldsOnlyTheNodesOwnReset(), "");
}

TEST(SimThreads, MonitorsOfSeveralGpusSampleOnThreadsOfTheirOwn) {
    EXPECT_STREQ(agentMonitorsSampleOnThreadsOfTheirOwn(), "");
}

TEST(SimThreads, OneSampleSampledByTwoGpusAndReadByMetricsOnThreeThreads) {
    EXPECT_STREQ(agentOneSampleOnThreeThreads(), "");
}

}  // namespace
