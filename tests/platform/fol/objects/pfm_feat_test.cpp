// The performance-monitor feature passes each command to the core model and
// returns its answer unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fol/objects/pfm_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace {

using namespace qzmp;

// Runs seven performance-monitor commands through one table, each row naming a command, the answer
// to script and the method to call. The two std::function members hide the differing result types:
// one scripts the port, the other calls the feature and widens the result for comparison. A second
// test leaves the port unscripted.
struct Case {
    const char *command;
    QzmpReturn state;
    int value;
    std::function<void(feattest::ScriptedPort &, QzmpReturn, int)> script;
    std::function<std::pair<QzmpReturn, int64_t>(const PfmFeatObj &)> call;
};

template <typename Cmd>
std::function<void(feattest::ScriptedPort &, QzmpReturn, int)> answers(const char *name) {
    // The cast brings the table's int to the command's own result type.
    return [name](feattest::ScriptedPort &port, QzmpReturn state, int value) {
        port.always<Cmd>(name, Sv<typename Cmd::Result>(state, static_cast<typename Cmd::Result>(value)));
    };
}

// Widening keeps the sign visible: -4 for command 4 matches only if its result type is signed, as
// a uint32_t would arrive as 4294967292.
template <typename R>
std::pair<QzmpReturn, int64_t> seen(const Sv<R> &r) {
    return {r.state, static_cast<int64_t>(r.value)};
}

// One number yields command type, recorded name and method, so a method that sends a neighbor's
// command fails its row.
#define PFM_CASE(n, state, value) \
    { \
        "PfmCommand" #n "Cmd", state, value, answers<PfmCommand##n##Cmd>("PfmCommand" #n "Cmd"), \
            [](const PfmFeatObj &f) { return seen(f.pfmCommand##n()); } \
    }

TEST(PfmFeature, EveryCommandReturnsItsOwnCoreModelAnswerUnchanged) {
    const Case cases[] = {
        PFM_CASE(3, QZMP_OK, 33),       PFM_CASE(4, QZMP_FAILURE, -4), PFM_CASE(5, QZMP_OK, 5),
        PFM_CASE(6, QZMP_OK, 6),        PFM_CASE(7, QZMP_FAILURE, 7),  PFM_CASE(8, QZMP_OK, 8),
        PFM_CASE(9, QZMP_NOT_FOUND, 9),
    };
    for (const Case &c : cases) {
        // A fresh device per row keeps the recorded calls down to that row's single command.
        feattest::Device device(DEV_TYPE_PHY, DEV_ARCH_WB2);
        c.script(*device.port, c.state, c.value);
        const PfmFeatObj feature(device.model);
        EXPECT_EQ(c.call(feature), (std::pair<QzmpReturn, int64_t>{c.state, c.value})) << c.command;
        EXPECT_EQ(device.port->calls, std::vector<std::string>{c.command}) << c.command;
    }
}

TEST(PfmFeature, CommandsTheDriverDoesNotServeAnswerNotSupported) {
    feattest::Device device(DEV_TYPE_PHY, DEV_ARCH_JD1);
    const PfmFeatObj feature(device.model);
    EXPECT_EQ(feature.getPfmMemDesc().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(feature.pfmCommand3().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(feature.pfmCommand3().value, 0u);
    EXPECT_EQ(feature.pfmCommand9().state, QZMP_NOT_SUPPORTED);
    // Refused commands were still sent, and the repeated one twice, so the feature neither filters
    // nor caches.
    EXPECT_EQ(device.port->calls,
              (std::vector<std::string>{"QueryPfmMemDescCmd", "PfmCommand3Cmd", "PfmCommand3Cmd", "PfmCommand9Cmd"}));
}

}  // namespace
