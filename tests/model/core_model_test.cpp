// The core model's dispatch: one guard over every command, then the access
// point's answer unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/src/cml/common/mkis/mkis_commands.h"
#include "tests/model/model_fakes.h"

namespace modeltest {
namespace {

// One row per command. The two names let a failed check say which command it was, and `run`
// reduces results of different types to their state, so a single loop can drive commands whose
// values have nothing in common.
struct CommandCase {
    const char *operation;
    const char *command;
    std::function<QzmpReturn(const CoreModel &)> run;
};

// Every operation of the command table, called with its default parameter.
const std::vector<CommandCase> &everyCommand() {
    // The rows come from including the .def file with MKIS_COMMAND defined to turn an entry into a
    // row. The lambda calls the model method named OP with a value-initialised CMD::Param and
    // keeps the state alone. A command added to the .def file appears here by itself, but the
    // literal 96 in the tests below must then change too.
    static const std::vector<CommandCase> cases = {
#define MKIS_COMMAND(OP, CMD, ...) \
    {#OP, #CMD, [](const CoreModel &m) { return m.OP(CMD::Param{}).state; }},
#include "platform/src/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND
    };
    return cases;
}

TEST(CoreModelTable, CoversTheCatalogueInItsOrder) {
    // Asserted, not just expected, because the loop below indexes the rows without a bounds check.
    ASSERT_EQ(everyCommand().size(), 96u);
    for (size_t i = 0; i < kCommandCount; ++i) {
        EXPECT_STREQ(everyCommand()[i].operation, kCommandCatalogue[i].operation);
        EXPECT_STREQ(everyCommand()[i].command, kCommandCatalogue[i].command);
    }
}

TEST(CoreModelDispatch, EveryCommandAnswers5WithoutReachingTheDeviceWhileUndescribed) {
    auto script = std::make_shared<Script>();
    // Makes opening the access point fail, so the model never gets a device description and its
    // guard has to answer in its place.
    script->initState = QZMP_FAILURE;
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    EXPECT_EQ(model.init().state, QZMP_FAILURE);
    for (const auto &c : everyCommand()) EXPECT_EQ(c.run(model), QZMP_NOT_INITIALIZED) << c.operation;
    // The empty call list shows that the guard answered before the access point was asked, which
    // the returned states alone would not prove.
    EXPECT_TRUE(script->calls.empty());

    // Composite records keep every field unfilled.
    const auto status = model.queryGpuStatus();
    EXPECT_EQ(status.state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(status.value.gpuUtil.state, QZMP_NOT_SUPPORTED);
    const auto desc = model.queryDevDesc();
    EXPECT_EQ(desc.value.mpcCapable.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(desc.value.gpuPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(desc.value.sbdf.empty());
}

TEST(CoreModelDispatch, DescribedDevicePassesEveryCommandOnUnchanged) {
    auto script = std::make_shared<Script>();
    CoreModel model(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    for (const auto &c : everyCommand()) {
        // With nothing scripted, the fake answers the description query with success and the other
        // commands with QZMP_NOT_SUPPORTED. That state differs from the guard's, so it proves that
        // the command got through.
        const QzmpReturn expected = std::string(c.command) == "QueryDevDescCmd" ? QZMP_OK : QZMP_NOT_SUPPORTED;
        EXPECT_EQ(c.run(model), expected) << c.operation;
    }
    // Exactly one call per command: whatever init does to describe the device leaves no entry in
    // this list.
    ASSERT_EQ(script->calls.size(), 96u);
    for (size_t i = 0; i < kCommandCount; ++i) EXPECT_EQ(script->calls[i], std::string("0:") + kCommandCatalogue[i].command);

    // An error state paired with a nonzero value: both must come back, so the model may neither
    // blank the value on failure nor replace the state.
    script->answer<QueryClockCmd>(Sv<uint64_t>(QZMP_DRIVER_TOO_OLD, 17), "QueryClockCmd");
    const auto clock = model.queryClock(QueryClockParam{2});
    EXPECT_EQ(clock.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(clock.value, 17u);
}

TEST(CoreModelDispatch, ResetClosesTheDeviceAndReinitOpensANewAccessPoint) {
    auto script = std::make_shared<Script>();
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 4);
    CoreModel model(cuid, fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    // Held by reference on purpose, to check below that reset leaves the referenced description
    // intact.
    const DevDesc &before = model.getDevDesc();
    EXPECT_EQ(before.sbdf, "0000:3b:00.0");

    model.reset();
    EXPECT_EQ(script->live, 0u);
    EXPECT_EQ(model.queryFanCount().state, QZMP_NOT_INITIALIZED);
    EXPECT_TRUE(script->calls.empty());
    // A description handed out before stays readable.
    EXPECT_EQ(before.sbdf, "0000:3b:00.0");

    model.reinit(cuid);
    EXPECT_EQ(script->live, 1u);
    // Two inits with one live access point: the first was closed and a second one opened, not the
    // old one revived.
    EXPECT_EQ(script->inits.size(), 2u);
    EXPECT_EQ(model.getCuid(), cuid);
    EXPECT_EQ(model.queryFanCount().state, QZMP_NOT_SUPPORTED);
    // The query made while the model was closed left no trace, so this single call is the one made
    // after reinit.
    EXPECT_EQ(script->calls.size(), 1u);
}

TEST(CoreModelDispatch, ReopenThatFailsLeavesTheDeviceAnswering5) {
    auto script = std::make_shared<Script>();
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1);
    CoreModel model(cuid, fakePorts(script));
    ASSERT_EQ(model.init().state, QZMP_OK);
    // Changed after the first init has succeeded, so that just the reopening fails.
    script->initState = QZMP_FAILURE;
    model.reinit(cuid);
    EXPECT_EQ(model.initState(), QZMP_FAILURE);
    EXPECT_EQ(model.queryGpuSpec().state, QZMP_NOT_INITIALIZED);
    EXPECT_TRUE(script->calls.empty());
}

}  // namespace
}  // namespace modeltest
