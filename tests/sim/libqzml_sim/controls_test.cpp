// The controls of the sim build, each driven by an agent written in C against
// the sim library and the public header (agent.c); a test fails with what the
// library answered instead.
#include <gtest/gtest.h>

#include "tests/sim/libqzml_sim/agent.h"

namespace {

TEST(SimControls, ARaisedEventIsDeliveredWithItsTypeAndData) { EXPECT_STREQ(agentRaisedEventIsDelivered(), ""); }

TEST(SimControls, AHeldResetReleasesTheOtherGpusUntilItEnds) { EXPECT_STREQ(agentHeldResetReleasesTheOtherGpus(), ""); }

TEST(SimControls, AGpuWhoseAccessIsTakenAnswers2UntilItIsGivenBack) {
    EXPECT_STREQ(agentTakenAccessAnswers2UntilGivenBack(), "");
}

TEST(SimControls, AnUnboundGpuIsMissingFromANewStartUpUntilBound) {
    EXPECT_STREQ(agentUnboundGpuIsMissingFromANewStartUp(), "");
}

TEST(SimControls, AfterAnUnbindEachBoundGpusEventsCarryItsIndexAndUuid) {
    EXPECT_STREQ(agentEventsAfterAnUnbindFollowTheBoundGpus(), "");
}

TEST(SimNode, TheMonitorSamplesMovingCountersOnWb2AndJd1AtOnce) { EXPECT_STREQ(agentMonitorSamplesOnWb2AndJd1(), ""); }

TEST(SimNode, ANameFromTheModelTableIsTheBoardsOwn) { EXPECT_STREQ(agentNamesFromTheModelTableAreTheBoards(), ""); }

TEST(SimNode, AnAttachRemovesTheTreesOfKilledProcessesAndNothingElse) {
    EXPECT_STREQ(agentAttachRemovesTheTreesOfGoneProcesses(), "");
}

}  // namespace
