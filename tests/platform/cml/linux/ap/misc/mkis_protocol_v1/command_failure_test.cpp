// Every command of the GPU, board, memory, ECC and virtual-GPU interfaces
// when its transport fails or the driver refuses it: one error line of its
// own ending in the state, and that state as the answer. Whatever file a
// group of commands lives in, its lines name the accessor as their source.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v1/model_fixture.h"

namespace {

using namespace qzmp;
using proto1test::ModelFixture;
using qzmp::linux_::MiscKernelAccessorV1;
using qzsim::GpuModel;

// Pairs command numbers with the log text and the accessor call that should produce it, then makes
// the simulated kernel fail those commands. A fault is filed under its command number in the
// kernel object, the accessor's do-function runs into it, and the test compares the returned state
// with the captured log. The kernel, model and log belong to the fixture and are shared by the
// rows of a test, so a fault has to be in place before the call, and log counts are taken as
// differences or after a clear. Further tests cover a failure in the second phase of a command and
// the state of single fields after a refusal.
struct Command {
    uint16_t id;
    const char *message;
    // Reduces the answer to its state, so that commands with quite different value types and
    // parameters fit into one table.
    std::function<QzmpReturn(MiscKernelAccessorV1 &)> call;
};

// Built once, on the first call. A number may occur twice, because two versions of a command share
// it and must log the same text: number 2 stands for both V2 and V3 of the status query. Numbers
// 46 and 47 are the opposite case, two commands with one text.
const std::vector<Command> &commands() {
    static const std::vector<Command> all = {
        {2, "failed to query gpu status, access error is ", [](auto &a) { return a.doQueryGpuStatusV2().state; }},
        {2, "failed to query gpu status, access error is ", [](auto &a) { return a.doQueryGpuStatusV3().state; }},
        {44, "failed to reset hwr error counter, access error is ",
         [](auto &a) { return a.doResetGpuHwErrorCountsV1({}).state; }},
        {54, "failed to query fan speed, access error is ", [](auto &a) { return a.doQueryFanSpeedV1({}).state; }},
        {55, "failed to query power, access error is ", [](auto &a) { return a.doQueryPowerV1({}).state; }},
        {56, "failed to query gpu temperature, access error is ", [](auto &a) { return a.doQueryTemperV1({}).state; }},
        {60, "failed to query gpu cap, access error is ", [](auto &a) { return a.doQueryGpuCapV1().state; }},
        {60, "failed to query gpu cap, access error is ", [](auto &a) { return a.doQueryGpuCapV2().state; }},
        {65, "failed to query voltage, access error is ", [](auto &a) { return a.doQueryVoltageV1({}).state; }},
        {66, "failed to query temperature limit, access error is ",
         [](auto &a) { return a.doQueryTemperatureLimitInfoV1().state; }},
        {67, "failed to query perf state, access error is ", [](auto &a) { return a.doQueryPstateV0().state; }},
        {68, "failed to set perf state, access error is ", [](auto &a) { return a.doSetPstateV0({}).state; }},
        {72, "failed to query power limit, access error is ",
         [](auto &a) { return a.doQueryPowerLimitV0(POWER_LIMIT_ENFORCED).state; }},
        {3, "failed to query memory usage, access error is ", [](auto &a) { return a.doQueryMemUsageV1().state; }},
        {4, "failed to query process memory usage, access error is ",
         [](auto &a) { return a.doQueryProcMemStateV3().state; }},
        {33, "failed to query vgpu utilization, access error is ",
         [](auto &a) { return a.doQueryVgpuUtilV1(1).state; }},
        {34, "failed to query vgpu memory usage, access error is ",
         [](auto &a) { return a.doQueryVgpuMemInfoV1(1).state; }},
        {45, "failed to query ecc retired pages count, access error is ",
         [](auto &a) { return a.doQueryEccRetiredPagesCntV1().state; }},
        {46, "failed to query ecc retired pages info, access error is ",
         [](auto &a) { return a.doQueryEccRetiredPagesInfoV1({}).state; }},
        {47, "failed to query ecc retired pages info, access error is ",
         [](auto &a) { return a.doQueryEccRetiredPagesPendingInfoV1({}).state; }},
        {48, "failed to query ecc mode info, access error is ", [](auto &a) { return a.doQueryEccModeV1().state; }},
        {49, "failed to set ecc mode, access error is ", [](auto &a) { return a.doSetEccModeV1(ECC_MODE_1).state; }},
        {57, "failed to query ddr cap, access error is ", [](auto &a) { return a.doQueryDdrCapV1().state; }},
        {63, "failed to query memory temperature, access error is ",
         [](auto &a) { return a.doQueryMemoryTemperatureV1().state; }},
        {63, "failed to query memory temperature, access error is ",
         [](auto &a) { return a.doQueryMemoryTemperatureV2().state; }},
        {64, "failed to query memory edc counter, access error is ", [](auto &a) { return a.doQueryMemEdcV1().state; }},
        {64, "failed to query memory edc counter, access error is ", [](auto &a) { return a.doQueryMemEdcV2().state; }},
        {69, "failed to query ecc errors, access error is ", [](auto &a) { return a.doQueryEccErrV0({}).state; }},
        {70, "failed to clear ecc errors, access error is ",
         [](auto &a) { return a.doClearEccErrV0(ECC_COUNTER_TYPE_0).state; }},
    };
    return all;
}

class CommandFailureTest : public ModelFixture {};

// Runs the whole table once for each kind of failure. The log is not cleared in between and some
// rows produce identical lines, so a row is judged by the growth of the count, not by the count
// itself.
TEST_F(CommandFailureTest, TransportFailureAndDriverStatusAreLoggedAndAnswered) {
    struct Way {
        const char *what;
        qzsim::Fault fault;
        QzmpReturn state;
    };
    // The call itself fails here, so there is no driver status to translate and the answer is the
    // general failure.
    qzsim::Fault ioctlFails;
    ioctlFails.ret = -1;
    ioctlFails.err = EIO;
    // The call succeeds but the reply carries status 6. The state must come from that status,
    // since a return value of 0 alone would look like success.
    qzsim::Fault tooSmall;
    tooSmall.ret = 0;
    tooSmall.status = 6;
    // The call succeeds and nothing writes the status. The accessor must therefore send a preset
    // that does not read as success; with a preset of 0 this row would answer QZMP_OK.
    qzsim::Fault untouched;
    untouched.ret = 0;
    untouched.untouched = true;
    const Way ways[] = {
        {"ioctl fails", ioctlFails, QZMP_FAILURE},
        {"status 6", tooSmall, QZMP_INSUFFICIENT_SIZE},
        {"status left at its preset", untouched, QZMP_FAILURE},
    };
    // The chip matters: a command that the accessor declines for a chip without sending it, such
    // as the power query on LORM, would never meet the fault. WB2 lets the table's commands
    // through.
    auto acc = open(GpuModel::Wb2);
    for (const auto &w : ways) {
        for (const auto &c : commands()) {
            // The number is part of the trace because the text alone does not tell commands 46 and
            // 47 apart.
            SCOPED_TRACE(std::string(w.what) + ": " + c.message + std::to_string(c.id));
            kernel->gpu(0).commandFaults[c.id] = w.fault;
            // The message already ends in a space and the logger adds one after each item, hence
            // two spaces before the number and one behind it. A failed ioctl ends in "is  1 ". The
            // last space also keeps 1 from matching the start of a longer number such as 12.
            const std::string line = std::string(c.message) + " " + std::to_string(w.state) + " ";
            const size_t before = log.count(line);
            EXPECT_EQ(c.call(*acc), w.state);
            EXPECT_EQ(log.count(line), before + 1);
            // Taken out again so that a row runs with its own fault and no other.
            kernel->gpu(0).commandFaults.erase(c.id);
        }
    }
}

// The query has two phases, a connect and a read, and only the read fails here.
TEST_F(CommandFailureTest, FailedProcessUtilisationReadAnswersItsState) {
    // With a process present, an empty answer can only come from the failure and not from an idle
    // GPU.
    model->processes.push_back({});
    model->processes[0].pid = 9;
    qzsim::Fault pass;
    pass.ret = 0;
    qzsim::Fault fails;
    fails.ret = -1;
    // This queue is used up one entry per frame, unlike commandFaults, which stays until erased:
    // the connect takes the first entry and the read the second.
    kernel->gpu(0).nextCommandFaults[30] = {pass, fails};
    auto acc = open(GpuModel::Jd1);
    const auto r = acc->doQueryProcGpuUtilV1({});
    EXPECT_EQ(r.state, QZMP_FAILURE);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(log.count("failed to query process gpu utilization, access error is  1 "), 1u);
    const auto frames = kernel->commands(30);
    // Exactly two frames: the connect succeeded at once, and the failed read was not repeated.
    ASSERT_EQ(frames.size(), 2u);
    // The first data word tells the phase, 2 being the read; a connect carries 0.
    EXPECT_EQ(frames[1].data32(0), 2u);
}

// A result has two levels of state, one for the command and one for each field. The driver's
// refusal shows on the outer one only.
TEST_F(CommandFailureTest, FailureLeavesEveryFieldUnfilled) {
    qzsim::Fault fails;
    fails.ret = 0;
    fails.status = 12;
    kernel->gpu(0).commandFaults[2] = fails;
    kernel->gpu(0).commandFaults[57] = fails;
    auto acc = open(GpuModel::Wb2);
    const auto s = acc->doQueryGpuStatusV3();
    EXPECT_EQ(s.state, QZMP_NOT_FOUND);
    // Fields keep the state they start with, not the command's error. A caller who looks only at a
    // field sees "not supported" and has to read the outer state for the real reason, here
    // QZMP_NOT_FOUND from status 12.
    EXPECT_EQ(s.value.gpuUtil.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(s.value.hwrEventCounter.state, QZMP_NOT_SUPPORTED);
    const auto m = acc->doQueryDdrCapV1();
    EXPECT_EQ(m.state, QZMP_NOT_FOUND);
    EXPECT_EQ(m.value.channelWidth.state, QZMP_NOT_SUPPORTED);
}

// One command of each command file.
struct FailingCommand {
    uint16_t id;
    // Must name the do-function that the row's call runs, because it is compared with the function
    // name in the log line.
    const char *function;
    const char *message;
    std::function<QzmpReturn(MiscKernelAccessorV1 &)> call;
};

// Stricter than the table test above: it checks the whole line with its level and source, not only
// that the text occurs.
TEST_F(CommandFailureTest, EveryCommandGroupLogsAsTheAccessor) {
    const FailingCommand commands[] = {
        {32, "doQueryInfoRomV1", "failed to query info rom, access error is ",
         [](auto &a) { return a.doQueryInfoRomV1().state; }},
        {48, "doQueryEccModeV1", "failed to query ecc mode info, access error is ",
         [](auto &a) { return a.doQueryEccModeV1().state; }},
        {51, "doQueryClockV1", "failed to query clock, access error is ",
         [](auto &a) { return a.doQueryClockV1({}).state; }},
        {17, "doQueryQzlinkSpecV2", "failed to query qzlink specification, access error is ",
         [](auto &a) { return a.doQueryQzlinkSpecV2().state; }},
        {3, "doQueryMemUsageV1", "failed to query memory usage, access error is ",
         [](auto &a) { return a.doQueryMemUsageV1().state; }},
        {13, "doQueryMpcParentV1", "failed to query mpc parent, access error is ",
         [](auto &a) { return a.doQueryMpcParentV1().state; }},
        {35, "doQueryPcieReplayCounterV1", "failed to query pcie replay counter, access error is ",
         [](auto &a) { return a.doQueryPcieReplayCounterV1().state; }},
        {55, "doQueryPowerV1", "failed to query power, access error is ",
         [](auto &a) { return a.doQueryPowerV1({}).state; }},
        {2, "doQueryGpuStatusV3", "failed to query gpu status, access error is ",
         [](auto &a) { return a.doQueryGpuStatusV3().state; }},
        {56, "doQueryTemperV1", "failed to query gpu temperature, access error is ",
         [](auto &a) { return a.doQueryTemperV1({}).state; }},
        {33, "doQueryVgpuUtilV1", "failed to query vgpu utilization, access error is ",
         [](auto &a) { return a.doQueryVgpuUtilV1(1).state; }},
    };
    qzsim::Fault refused;
    refused.ret = 0;
    refused.status = 6;
    auto acc = open(GpuModel::Wb2);
    for (const auto &c : commands) {
        SCOPED_TRACE(c.function);
        kernel->gpu(0).commandFaults[c.id] = refused;
        // Leaves only the lines of this row's command for the search below.
        log.clear();
        EXPECT_EQ(c.call(*acc), QZMP_INSUFFICIENT_SIZE);
        kernel->gpu(0).commandFaults.erase(c.id);
        // The leading arrows tie the message to the start of the logged text, right after the
        // function name.
        const auto lines = log.matching(" >> " + std::string(c.message));
        EXPECT_EQ(lines.size(), 1u);
        // An ASSERT would end the test at the first bad row. Skipping lets the other rows run and
        // keeps lines[0] from being read when there is no line.
        if (lines.size() != 1) continue;
        EXPECT_EQ(qztest::LogCapture::source(lines[0]), std::string("misc_kernel_accessor_v1.cpp ") + c.function);
        // For the clock row this reads "E doQueryClockV1 >> failed to query clock, access error is
        // " followed by a space, the number of the state and a last space.
        EXPECT_EQ(qztest::LogCapture::shorten(lines[0]), std::string("E ") + c.function + " >> " + c.message + " " +
                                                             std::to_string(QZMP_INSUFFICIENT_SIZE) + " ");
    }
}

}  // namespace
