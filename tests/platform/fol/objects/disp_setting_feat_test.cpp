// The display-setting feature of a guest GPU: every operation is one core-model
// command whose answer comes back as it is.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fol/objects/disp_feature_object.h"
#include "tests/support/feat_fakes.h"

namespace feattest {
namespace {

// One row per operation. The command name is compared with what the port logged, and the run
// function reduces answers of different value types to one pair, so a single loop can check them
// all.
struct OperationCase {
    const char *command;
    // Runs the operation and gives its state (and its value, where it has one).
    std::function<std::pair<QzmpReturn, int64_t>(const DispSettingFeatObj &)> run;
};

// The table is built once and returned by reference. The first test matches its rows by position
// with its own list of expected answers, so a new, removed or moved row needs the same change
// there.
const std::vector<OperationCase> &everyOperation() {
    static const std::vector<OperationCase> cases = {
        {"DispSettingCommand1Cmd",
         [](const DispSettingFeatObj &f) {
             // Widening to 64 bits keeps the unsigned answer 0xDEADBEEF positive, while the -17 of
             // the second command stays negative, so both fit one pair type.
             const auto r = f.dispSettingCommand1();
             return std::make_pair(r.state, static_cast<int64_t>(r.value));
         }},
        {"DispSettingCommand2Cmd",
         [](const DispSettingFeatObj &f) {
             const auto r = f.dispSettingCommand2();
             return std::make_pair(r.state, static_cast<int64_t>(r.value));
         }},
        {"DispSettingCommand3Cmd",
         [](const DispSettingFeatObj &f) {
             const auto r = f.dispSettingCommand3();
             return std::make_pair(r.state, static_cast<int64_t>(r.value));
         }},
        {"QueryDisplayCapabilityCmd",
         [](const DispSettingFeatObj &f) { return std::make_pair(f.getDisplayCapability().state, int64_t{0}); }},
        {"QueryDisplayInfoCmd",
         [](const DispSettingFeatObj &f) { return std::make_pair(f.getDisplayInfo(3).state, int64_t{0}); }},
    };
    return cases;
}

// Each command answers with its own state and value, so an operation that
// reaches the wrong command, or answers without asking, shows.
void scriptDistinctAnswers(ScriptedPort &port) {
    // A failure state paired with a value that is not zero shows whether the feature drops the
    // value on failure. The top bit is set, so a detour through a signed 32-bit int would change
    // the widened result.
    FEAT_ALWAYS(port, DispSettingCommand1Cmd, Sv<uint32_t>(QZMP_DRIVER_TOO_OLD, 0xDEADBEEFu));
    FEAT_ALWAYS(port, DispSettingCommand2Cmd, Sv<int>(QZMP_NOT_FOUND, -17));
    FEAT_ALWAYS(port, DispSettingCommand3Cmd, Sv<int>::ok(23));
    FEAT_ALWAYS(port, QueryDisplayCapabilityCmd, Sv<DisplayCapability>::ok(DisplayCapability{}));
    // The two display queries both reduce to value 0, so only their states tell them apart: this
    // one fails and the capability query succeeds.
    FEAT_ALWAYS(port, QueryDisplayInfoCmd, Sv<DisplayInfo>(QZMP_INSUFFICIENT_SIZE, DisplayInfo{}));
}

TEST(DispSettingFeature, EachOperationReachesItsCommandAndAnswersWhatItAnswers) {
    Device d(DEV_TYPE_GDEV, DEV_ARCH_WB2);
    scriptDistinctAnswers(*d.port);
    const DispSettingFeatObj feature(d.model);
    const std::pair<QzmpReturn, int64_t> expected[] = {{QZMP_DRIVER_TOO_OLD, 0xDEADBEEFll},
                                                       {QZMP_NOT_FOUND, -17},
                                                       {QZMP_OK, 23},
                                                       {QZMP_OK, 0},
                                                       {QZMP_INSUFFICIENT_SIZE, 0}};
    for (size_t i = 0; i < everyOperation().size(); ++i) {
        const auto &c = everyOperation()[i];
        SCOPED_TRACE(c.command);
        // Emptying the log before each run lets the comparison below demand exactly one entry,
        // which also catches an operation that asks twice.
        d.port->calls.clear();
        EXPECT_EQ(c.run(feature), expected[i]);
        EXPECT_EQ(d.port->calls, (std::vector<std::string>{c.command}));
    }
}

TEST(DispSettingFeature, UndescribedDeviceAnswers5WithoutAsking) {
    Device d(DEV_TYPE_GDEV, DEV_ARCH_WB2);
    scriptDistinctAnswers(*d.port);
    // The port stays fully scripted, so the refusal must come from the description state and not
    // from a lack of answers.
    d.port->descState = QZMP_NOT_SUPPORTED;
    const DispSettingFeatObj feature(d.model);
    for (const auto &c : everyOperation()) {
        const auto got = c.run(feature);
        EXPECT_EQ(got.first, QZMP_NOT_INITIALIZED) << c.command;
        // The scripted values 0xDEADBEEF, -17 and 23 must not leak through; a refused operation
        // gives 0.
        EXPECT_EQ(got.second, 0) << c.command;
    }
    // The log is not cleared inside the loop, so this one check covers all five operations.
    EXPECT_TRUE(d.port->calls.empty());
}

}  // namespace
}  // namespace feattest
