// A shut-down of the sim build's library while a monitor runs, with the n-th
// allocation of the shut-down failing, for every n: every round ends with the
// shut-down's code, and the process goes on (a new node starts).
#include <gtest/gtest.h>

#include "qzml.h"
#include "tests/sim/libqzml_sim/agent.h"
#include "tests/src/alloc/failing_new.h"

namespace {

TEST(SimAllocFailure, AShutDownWithAMonitorRunningAnswersWithEveryAllocationFailing) {
    uint64_t failAt = 1;
    for (bool reached = true; reached; ++failAt) {
        ASSERT_STREQ(agentStartAMonitor(), "") << "before allocation " << failAt;
        failing_new::arm(failAt);
        const int code = agentShutDownTheMonitor();
        reached = failing_new::failed();
        failing_new::disarm();
        EXPECT_TRUE(code == QZML_SUCCESS || code == QZML_ERROR_UNKNOWN)
            << "the shut-down answered " << code << " with allocation " << failAt << " failing";
        ASSERT_STREQ(agentDetachTheMonitorsNode(0), "") << "after allocation " << failAt << " failed";
    }
    EXPECT_STREQ(agentDetachTheMonitorsNode(1), "");
}

}  // namespace
