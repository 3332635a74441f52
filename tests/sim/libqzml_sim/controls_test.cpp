// The controls of the sim build, each driven by an agent written in C against
// the sim library and the public header (agent.c); a test fails with what the
// library answered instead.  The SimPoll tests hold README.md's figures for
// the simulated boards to what an agent's poll meets.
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

namespace {

// The table of README.md that gives, board by board, the getters that answer
// 4 and those that answer 3 on the simulated node: name -> code, per GPU.
struct ReadmeCodes {
    std::map<std::string, int> byGpu[AGENT_POLL_GPUS];
    std::string problem;
};

ReadmeCodes readmeCodesOfTheBoards() {
    ReadmeCodes table;
    std::ifstream readme(QZ_README);
    const std::string header = "| board | answers 4 (Not Supported) | answers 3 (Invalid Argument) |";
    const std::regex name("`(qzml\\w+)`"), gpu("GPU ([0-9]+)");
    std::string line;
    while (std::getline(readme, line) && line != header) {
    }
    if (!readme) {
        table.problem = "README.md has no table headed " + header;
        return table;
    }
    std::getline(readme, line);  // |---|---|---|
    while (std::getline(readme, line) && line.rfind("| ", 0) == 0) {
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
            table.problem = "a row of README.md's table has " + std::to_string(cells.size()) + " cells: " + line;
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
                            "README.md's table names " + (*m)[1].str() + " twice for GPU " + std::to_string(g);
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

// The codes README.md gives for the boards of the simulated node are the ones
// the library answers there: every getter the table names answers its code on
// the GPUs of its row, and every other getter of a polling agent answers 0.
TEST_F(SimPoll, TheReadmesTableOfTheBoardsCodesIsWhatTheyAnswer) {
    const ReadmeCodes readme = readmeCodesOfTheBoards();
    ASSERT_EQ(readme.problem, "");
    const std::set<std::string> asked = agentQueries();
    for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g)
        for (const auto &[name, code] : readme.byGpu[g])
            EXPECT_TRUE(asked.count(name)) << "README.md's table names " << name << ", which the agent does not ask";
    for (unsigned q = 0; q < agentQueryCount(); ++q)
        for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g) {
            const auto named = readme.byGpu[g].find(agentQueryName(q));
            const int expected = named == readme.byGpu[g].end() ? 0 : named->second;
            EXPECT_EQ(poll->codes[AGENT_USUAL][q][g], expected) << agentQueryName(q) << " on GPU " << g;
        }
}

// What README.md tells an exporter of a poll that meets a released or refused
// access: the GPU's temperature answers 2, and no getter answers 3 or 4 that
// does not as usual, but the maximum clock and the recovery counter (4) while
// the driver refuses; 999 only for the name and the memory used and its
// utilisation, while it refuses.  A reset GPU's own getters answer as usual.
TEST_F(SimPoll, ARefusedOrReleasedAccessAnswers2AndTheNamedTransientCodes) {
    const std::set<std::string> refused999 = {"qzmlDeviceGetName", "qzmlMemoryGetUsed", "qzmlMemoryGetUtilization"};
    const std::set<std::string> refused4 = {"qzmlGpuGetMaxClock", "qzmlGpuGetHWREventCounter"};
    for (unsigned q = 0; q < agentQueryCount(); ++q) {
        const std::string name = agentQueryName(q);
        for (unsigned g = 0; g < AGENT_POLL_GPUS; ++g) {
            const int usual = poll->codes[AGENT_USUAL][q][g];
            const int released = poll->codes[AGENT_RELEASED][q][g];
            const int refused = poll->codes[AGENT_REFUSED][q][g];
            if (g == 3) {
                EXPECT_EQ(released, usual) << name << " on GPU 3 during its own reset";
            } else if (name == "qzmlGpuGetTemperature") {
                EXPECT_EQ(released, QZML_ERROR_DRIVER_ACCESS) << name << " on GPU " << g << ", released";
            } else {
                EXPECT_TRUE(released == usual || released == QZML_ERROR_DRIVER_ACCESS)
                    << name << " on GPU " << g << " answers " << released << " released, " << usual << " as usual";
            }
            if (usual == QZML_SUCCESS && refused999.count(name)) {
                EXPECT_EQ(refused, QZML_ERROR_UNKNOWN) << name << " on GPU " << g << ", refused";
            } else if (usual == QZML_SUCCESS && refused4.count(name)) {
                EXPECT_EQ(refused, QZML_ERROR_NOT_SUPPORTED) << name << " on GPU " << g << ", refused";
            } else if (name == "qzmlGpuGetTemperature") {
                EXPECT_EQ(refused, QZML_ERROR_DRIVER_ACCESS) << name << " on GPU " << g << ", refused";
            } else {
                EXPECT_TRUE(refused == usual || refused == QZML_ERROR_DRIVER_ACCESS)
                    << name << " on GPU " << g << " answers " << refused << " refused, " << usual << " as usual";
            }
        }
    }
}

// README.md's logging figures on a host without /etc/qzparams: a start-up
// writes 4 error lines per GPU, and of the getters that succeed only the
// name writes one, on every call; a poll of the demo's queries on four GPUs
// writes 6.
TEST_F(SimPoll, TheErrorLinesOfAStartUpAndOfAPollAreTheReadmesFigures) {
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
