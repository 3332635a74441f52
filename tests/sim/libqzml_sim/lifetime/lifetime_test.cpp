// The library's own start and end, and what a call holds meanwhile, each
// driven by an agent written in C against the sim library and the public
// header (lifetime_agent.c); a test fails with what the library answered
// instead.
#include <gtest/gtest.h>

#include "tests/sim/libqzml_sim/lifetime/lifetime_agent.h"

namespace {

TEST(LibraryEnd, TheLastShutDownEndsTheLibraryThatAnotherCallHolds) {
    EXPECT_STREQ(agentTheLastShutDownEndsALibraryThatACallHolds(), "");
}

TEST(LibraryEnd, HandlesAreStaleWhileAnotherCallStillHoldsTheirDevice) {
    EXPECT_STREQ(agentHandlesAreStaleWhileAnotherCallHoldsTheirDevice(), "");
}

TEST(LibraryEnd, HandlesMadeWhileTheLastShutDownEndsTheLibraryAreStale) {
    EXPECT_STREQ(agentHandlesMadeAcrossTheEndAreStale(), "");
}

TEST(LibraryStart, AStartUpFromTheCallbackOfAnotherCallWaitsAndAnswers) {
    EXPECT_STREQ(agentAStartUpFromAnotherCallsCallbackWaitsAndAnswers(), "");
}

TEST(LibraryStart, AStartUpWaitsForTheCallsAheadOfItOnly) {
    EXPECT_STREQ(agentAStartUpWaitsForTheCallsAheadOfItOnly(), "");
}

TEST(LibraryStart, LookUpsFromAStartUpsOwnCallbackSeeNoLibrary) {
    EXPECT_STREQ(agentLookUpsFromAStartUpsCallbackSeeNoLibrary(), "");
}

TEST(Monitor, TheFirstStartsOfManyGpusAtOnce) { EXPECT_STREQ(agentFirstMonitorStartsOfManyGpusAtOnce(), ""); }

TEST(Monitor, AHeldMonitorOfAnEndedLibraryLeavesTheNewLibrarysMonitorAlone) {
    EXPECT_STREQ(agentAHeldMonitorOfAnEndedLibraryLeavesTheNewOnesAlone(), "");
}

TEST(Monitor, SamplingsAcrossTheEndLeaveTheNewLibrarysMonitorAlone) {
    EXPECT_STREQ(agentSamplingsAcrossTheEndLeaveTheNewMonitorAlone(), "");
}

TEST(Samples, ASampleFreedWhileAnotherThreadSamplesIt) { EXPECT_STREQ(agentASampleFreedWhileItIsSampled(), ""); }

TEST(Samples, StrayFreedAndEndedSamplesAnswer3) { EXPECT_STREQ(agentStrayAndFreedSamplesAnswer3(), ""); }

TEST(Events, TheCallbackOfARegistrationRegistersAnotherGpuInTheSameSet) {
    EXPECT_STREQ(agentACallbackOfARegistrationCallsTheLibrary(), "");
}

TEST(Events, ASetOfAnEndedLibraryReachesNoSetOfTheNextOne) {
    EXPECT_STREQ(agentASetOfAnEndedLibraryReachesNoNewerSet(), "");
}

}  // namespace
