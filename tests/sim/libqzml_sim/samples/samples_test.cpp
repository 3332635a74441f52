// Sample values that are gone, freed or of an ended library, named to the
// library beside its live samples (samples_agent.c); a test fails with what the
// library answered instead.
#include <gtest/gtest.h>

#include "tests/sim/libqzml_sim/samples/samples_agent.h"

namespace {

TEST(GoneSamples, AFreedSamplesValueNamesNoLaterSample) {
    EXPECT_STREQ(agentGoneSamplesNameNoLiveSample(AGENT_SAMPLES_FREED), "");
}

TEST(GoneSamples, AnEndedLibrarysSampleValueNamesNoSampleOfTheNextOne) {
    EXPECT_STREQ(agentGoneSamplesNameNoLiveSample(AGENT_SAMPLES_LIBRARY_ENDED), "");
}

}  // namespace
