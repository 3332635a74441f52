// The controls of the sim build, each driven by an agent written in C against
// the sim library and the public header (agent.c); a test fails with what the
// library answered instead.  The SimPoll tests hold the agents' guide's figures
// for the simulated boards (docs/agents-and-exporters.md) to what an agent's
// poll meets.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qzml.h"
#include "tests/sim/libqzml_sim/agent.h"

namespace {

TEST(SimControls, ARaisedEventIsDeliveredWithItsTypeAndData) { EXPECT_STREQ(agentRaisedEventIsDelivered(), ""); }

TEST(SimControls, AHeldResetReleasesTheOtherGpusUntilItEnds) { EXPECT_STREQ(agentHeldResetReleasesTheOtherGpus(), ""); }

TEST(SimControls, AGpuWhoseAccessIsTakenAnswers2UntilItIsGivenBack) {
    EXPECT_STREQ(agentTakenAccessAnswers2UntilGivenBack(), "");
}

TEST(SimControls, AGpuNotOpenedAgainAfterAResetAnswers2UntilAnotherGpusReset) {
    EXPECT_STREQ(agentGpuNotReopenedAnswers2UntilAnotherReset(), "");
}

TEST(SimControls, AnUnboundGpuIsMissingFromANewStartUpUntilBound) {
    EXPECT_STREQ(agentUnboundGpuIsMissingFromANewStartUp(), "");
}

TEST(SimControls, AfterAnUnbindEachBoundGpusEventsCarryItsIndexAndUuid) {
    EXPECT_STREQ(agentEventsAfterAnUnbindFollowTheBoundGpus(), "");
}

TEST(SimNode, TheMonitorSamplesMovingCountersOnWb2AndJd1AtOnce) { EXPECT_STREQ(agentMonitorSamplesOnWb2AndJd1(), ""); }

TEST(SimNode, EveryPairOfSamplesGivesTheMetricsOfTheCounts) {
    EXPECT_STREQ(agentMetricsOfEveryPairAreTheCountsOwn(), "");
}

TEST(SimNode, AnOverrunAnswers999WhileItsBacklogDrainsAndAStopAndStartEndsIt) {
    EXPECT_STREQ(agentOverrunAnswers999WhileItsBacklogDrains(), "");
}

TEST(SimNode, StartsAndStopsOfAMonitorKeepNoMemory) { EXPECT_STREQ(agentMonitorStartsAndStopsKeepNoMemory(), ""); }

TEST(SimNode, ANameFromTheModelTableIsTheBoardsOwn) { EXPECT_STREQ(agentNamesFromTheModelTableAreTheBoards(), ""); }

TEST(SimNode, AnAttachRemovesTheTreesOfKilledProcessesAndNothingElse) {
    EXPECT_STREQ(agentAttachRemovesTheTreesOfGoneProcesses(), "");
}

}  // namespace

namespace {

// The table of the agents' guide that gives, board by board, the getters that answer
// 4 and those that answer 3 on the simulated node: name -> code, per GPU.
struct GuideCodes {
    std::map<std::string, int> byGpu[AGENT_POLL_GPUS];
    std::string problem;
};

GuideCodes guideCodesOfTheBoards() {
    GuideCodes table;
    std::ifstream guide(QZ_AGENTS_GUIDE);
    const std::string header = "| board | answers 4 (Not Supported) | answers 3 (Invalid Argument) |";
    const std::regex name("`(qzml\\w+)`"), gpu("GPU ([0-9]+)");
    std::string line;
    while (std::getline(guide, line) && line != header) {
    }
    if (!guide) {
        table.problem = std::string(QZ_AGENTS_GUIDE) + " has no table headed " + header;
        return table;
    }
    std::getline(guide, line);  // |---|---|---|
    while (std::getline(guide, line) && line.rfind("| ", 0) == 0) {
        // "| a | b | c |": the cells between the outer bars.
        std::vector<std::string> cells;
        const std::string inner = line.substr(2, line.size() >= 4 ? line.size() - 4 : 0);
        for (size_t from = 0;;) {
            const size_t to = inner.find(" | ", from);
            cells.push_back(inner.substr(from, to == std::string::npos ? std::string::npos : to - from));
            if (to == std::string::npos) break;
            from = to + 3;
        }
        if (cells.size() != 3) {
            table.problem = "a row of the guide's table has " + std::to_string(cells.size()) + " cells: " + line;
            return table;
        }
        std::vector<unsigned> gpus;
        if (cells[0] == "all four") {
            gpus = {0, 1, 2, 3};
        } else {
            for (std::sregex_iterator m(cells[0].begin(), cells[0].end(), gpu), end; m != end; ++m)
                gpus.push_back(static_cast<unsigned>(std::stoul((*m)[1])));
        }
        for (const int code : {4, 3}) {
            const std::string &cell = cells[code == 4 ? 1 : 2];
            for (std::sregex_iterator m(cell.begin(), cell.end(), name), end; m != end; ++m)
                for (const unsigned g : gpus) {
                    if (g >= AGENT_POLL_GPUS) continue;
                    if (!table.byGpu[g].emplace((*m)[1], code).second)
                        table.problem =
                            "the guide's table names " + (*m)[1].str() + " twice for GPU " + std::to_string(g);
                }
        }
    }
    return table;
}

std::set<std::string> agentQueries() {
    std::set<std::string> names;
    for (unsigned q = 0; q < agentQueryCount(); ++q) names.insert(agentQueryName(q));
    return names;
}

class SimPoll : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        poll = new AgentPoll;
        failure = agentPollsEveryQuery(poll);
    }
    static void TearDownTestSuite() { delete poll; }
    void SetUp() override { ASSERT_EQ(failure, ""); }

    static inline AgentPoll *poll = nullptr;
    static inline std::string failure;
};

// The codes the agents' guide gives for the boards of the simulated node are the ones
// the library answers there: every getter the table names answers its code on
// the GPUs of its row, and every other getter of a polling agent answers 0.
TEST_F(SimPoll, TheGuidesTableOfTheBoardsCodesIsWhatTheyAnswer) {
    const GuideCodes guide = guideCodesOfTheBoards();
    ASSERT_EQ(guide.problem, "");
    const std::set<std::string> asked = agentQueries();
    for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g)
        for (const auto &[name, code] : guide.byGpu[g])
            EXPECT_TRUE(asked.count(name)) << "the guide's table names " << name << ", which the agent does not ask";
    for (unsigned q = 0; q < agentQueryCount(); ++q)
        for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g) {
            const auto named = guide.byGpu[g].find(agentQueryName(q));
            const int expected = named == guide.byGpu[g].end() ? 0 : named->second;
            EXPECT_EQ(poll->codes[AGENT_USUAL][q][g], expected) << agentQueryName(q) << " on GPU " << g;
        }
}

// What sim_attach.h and the agents' guide say each getter answers while another GPU's
// reset holds the GPU's access released (qzsimResetStart) and while the driver
// refuses the GPU's commands (qzsimTakeAccess), as a rule on what the same
// getter answers alone (usual), the same on every board.
enum class While {
    Usual,       // as alone: what the library read at start-up, or no command
    Two,         // 2, also where it answers 4 or 3 alone
    TwoUnless4,  // 2, but a 4 alone stays 4
    Four,        // 4
    Unknown,     // 999
};

int expectedCode(While rule, int usual) {
    switch (rule) {
    case While::Usual: return usual;
    case While::Two: return QZML_ERROR_DRIVER_ACCESS;
    case While::TwoUnless4: return usual == QZML_ERROR_NOT_SUPPORTED ? usual : QZML_ERROR_DRIVER_ACCESS;
    case While::Four: return QZML_ERROR_NOT_SUPPORTED;
    case While::Unknown: return QZML_ERROR_UNKNOWN;
    }
    return -1;
}

struct TransientRule {
    While released, refused;
};

const std::map<std::string, TransientRule> &transientRules() {
    using W = While;
    static const std::map<std::string, TransientRule> rules = {
        // What the library answers without the driver.
        {"qzmlDeviceGetUUID", {W::Usual, W::Usual}},
        {"qzmlDeviceGetBrand", {W::Usual, W::Usual}},
        {"qzmlDeviceGetIndex", {W::Usual, W::Usual}},
        {"qzmlDeviceGetGpuPath", {W::Usual, W::Usual}},
        {"qzmlDeviceGetPrimaryPath", {W::Usual, W::Usual}},
        {"qzmlDeviceGetRenderPath", {W::Usual, W::Usual}},
        {"qzmlDeviceGetQzBiosVersion", {W::Usual, W::Usual}},
        {"qzmlDeviceGetVbiosVersion", {W::Usual, W::Usual}},
        {"qzmlDeviceGetQzRtosVersion", {W::Usual, W::Usual}},
        {"qzmlDeviceGetSerialNumber", {W::Usual, W::Usual}},
        {"qzmlDeviceGetProperty", {W::Usual, W::Usual}},
        {"qzmlDeviceGetVeskComputeCapability", {W::Usual, W::Usual}},
        {"qzmlDeviceCountGpuCores", {W::Usual, W::Usual}},
        {"qzmlDeviceGetMpcMode", {W::Usual, W::Usual}},
        {"qzmlDeviceGetSupportedEventTypes", {W::Usual, W::Usual}},
        {"qzmlMemoryGetTotal", {W::Usual, W::Usual}},
        {"qzmlMemoryGetBusWidth", {W::Usual, W::Usual}},
        {"qzmlMemoryGetType", {W::Usual, W::Usual}},
        // The affinities: 2 while released, as usual while refused.
        {"qzmlDeviceGetMemoryAffinityStringWithinNode", {W::Two, W::Usual}},
        {"qzmlDeviceGetCpuAffinityStringWithinNode", {W::Two, W::Usual}},
        {"qzmlDeviceGetCpuAffinityWithinNode", {W::Two, W::Usual}},
        {"qzmlDeviceGetMemoryAffinityWithinNode", {W::Two, W::Usual}},
        // 999 while refused.
        {"qzmlDeviceGetName", {W::Two, W::Unknown}},
        {"qzmlMemoryGetUsed", {W::Two, W::Unknown}},
        {"qzmlMemoryGetUtilization", {W::Two, W::Unknown}},
        // 4 while refused.
        {"qzmlGpuGetMaxClock", {W::TwoUnless4, W::Four}},
        {"qzmlGpuGetHWREventCounter", {W::Two, W::Four}},
        // Their 4 alone turns into 2 while released (and while refused for
        // the fans and the PCIe bandwidth).
        {"qzmlDeviceGetFanSpeed", {W::Two, W::Two}},
        {"qzmlDeviceGetFanRpm", {W::Two, W::Two}},
        {"qzmlDeviceGetPcieBandWidthData", {W::Two, W::Two}},
        {"qzmlDeviceCountAvailVirtTypes", {W::Two, W::TwoUnless4}},
        {"qzmlMemoryGetUsedSystem", {W::Two, W::TwoUnless4}},
        {"qzmlMemoryGetEdcCounter", {W::Two, W::TwoUnless4}},
        // 2, also where they answer 3 alone.
        {"qzmlDeviceGetPciInfo", {W::Two, W::Two}},
        {"qzmlDeviceGetPcieSlotInfo", {W::Two, W::Two}},
        {"qzmlDeviceCountFan", {W::Two, W::Two}},
        {"qzmlDeviceGetPowerUsage", {W::Two, W::Two}},
        {"qzmlDeviceGetPerformanceState", {W::Two, W::Two}},
        {"qzmlDeviceGetPcieReplayCounter", {W::Two, W::Two}},
        {"qzmlGpuGetUtilization", {W::Two, W::Two}},
        {"qzmlGpuGetTemperature", {W::Two, W::Two}},
        {"qzmlGpuGetVoltage", {W::Two, W::Two}},
        {"qzmlGpuGetClock", {W::Two, W::Two}},
        {"qzmlMemoryGetClock", {W::Two, W::Two}},
        {"qzmlMemoryGetMaxClock", {W::Two, W::Two}},
        {"qzmlMemoryGetBandwidth", {W::Two, W::Two}},
        {"qzmlMemoryGetSpeed", {W::Two, W::Two}},
        {"qzmlMemoryGetTemperature", {W::Two, W::Two}},
        // 2, but a 4 alone stays (a 3 alone turns into 2).
        {"qzmlDeviceGetIonPath", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlDeviceGetAdapterName", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlDeviceCountDisplayInterface", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlDeviceGetDisplayInterfaceSpec", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlDeviceCountSupportedVirtTypes", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlDeviceCountActiveVirtDevices", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlGpuGetEngineUtilization", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlGpuGetTemperatureThreshold", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlGpuCoreCountMpx", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlGpuGetPowerManagementDefaultLimit", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlGpuGetEnforcedPowerLimit", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetVendor", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetEccMode", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetRetiredPagesCount", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetRetiredPages", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetRetiredPagesPendingStatus", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlMemoryGetEccErrorCounter", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetUtilization", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetClock", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetMaxClock", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetCodecCapacity", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetEncoderSessionStates", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetDecoderSessionStates", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetEncoderSessionMetrics", {W::TwoUnless4, W::TwoUnless4}},
        {"qzmlVpuGetDecoderSessionMetrics", {W::TwoUnless4, W::TwoUnless4}},
    };
    return rules;
}

// Every getter of a polling agent, on every board, answers the code its rule
// gives while its access is released or refused, and as alone during its own
// reset; the temperature, which an exporter tells a 2 by, answers 0 alone.
TEST_F(SimPoll, AReleasedOrRefusedAccessAnswersWhatTheControlsTextsSay) {
    for (unsigned q = 0; q < agentQueryCount(); ++q) {
        const std::string name = agentQueryName(q);
        const auto rule = transientRules().find(name);
        if (rule == transientRules().end()) {
            ADD_FAILURE() << name << " has no rule";
            continue;
        }
        for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g) {
            const int usual = poll->codes[AGENT_USUAL][q][g];
            EXPECT_EQ(poll->codes[AGENT_RESETTING][q][g], usual) << name << " on GPU " << g << " during its own reset";
            EXPECT_EQ(poll->codes[AGENT_RELEASED][q][g], expectedCode(rule->second.released, usual))
                << name << " on GPU " << g << " released, " << usual << " alone";
            EXPECT_EQ(poll->codes[AGENT_REFUSED][q][g], expectedCode(rule->second.refused, usual))
                << name << " on GPU " << g << " refused, " << usual << " alone";
            if (name == "qzmlGpuGetTemperature") EXPECT_EQ(usual, QZML_SUCCESS) << "on GPU " << g;
        }
    }
}

// The agents' guide's logging figures on a host without /etc/qzparams: a start-up
// writes 4 error lines per GPU, and of the getters that succeed only the
// name writes one, on every call; a poll of the demo's queries on four GPUs
// writes 6.
TEST_F(SimPoll, TheErrorLinesOfAStartUpAndOfAPollAreTheGuidesFigures) {
    EXPECT_EQ(poll->startUpErrorLines, 4u * AGENT_POLL_GPUS);
    const std::set<std::string> demo = {"qzmlDeviceGetName",       "qzmlDeviceGetUUID",     "qzmlDeviceGetPciInfo",
                                        "qzmlGpuGetTemperature",   "qzmlGpuGetClock",       "qzmlGpuGetMaxClock",
                                        "qzmlDeviceGetPowerUsage", "qzmlGpuGetUtilization", "qzmlMemoryGetUsed",
                                        "qzmlMemoryGetTotal"};
    unsigned demoLines = 0;
    for (unsigned q = 0; q < agentQueryCount(); ++q)
        for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g) {
            const std::string name = agentQueryName(q);
            if (poll->codes[AGENT_USUAL][q][g] == QZML_SUCCESS)
                EXPECT_EQ(poll->errorLines[q][g], name == "qzmlDeviceGetName" ? 1u : 0u) << name << " on GPU " << g;
            if (demo.count(name)) demoLines += poll->errorLines[q][g];
        }
    EXPECT_EQ(demoLines, 6u);
}

}  // namespace
