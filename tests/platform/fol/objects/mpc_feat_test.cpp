// The MPC feature over a scripted core model: which device types it serves,
// the cached lists and the two lookups with their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fol/objects/mpc_feature_object.h"
#include "tests/support/feat_fakes.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;
using feattest::Device;

// The profile ids default to a single 1, so tests about ids and names can leave them out.
MpcConfiguration conf(uint32_t id, const std::string &name, std::vector<uint32_t> ids = {1}) {
    MpcConfiguration c;
    c.id.set(id);
    c.name.set(name);
    c.profileIds.set(std::move(ids));
    return c;
}

// Core count and memory size are filler; the tests below tell profiles apart by their names.
MpcProfile prof(uint32_t id, const std::string &name) {
    MpcProfile p;
    p.id.set(id);
    p.name.set(name);
    p.coreCount.set(2);
    p.memorySizeMB.set(4096);
    return p;
}

// Compares whole entries, so a call recorded with an argument behind its name, as the clock
// queries are, would not be counted.
size_t countCalls(const Device &d, const std::string &name) {
    size_t n = 0;
    for (const auto &c : d.port->calls) n += c == name ? 1 : 0;
    return n;
}

// An MPC parent with configurations 1 "a", 2 "b", 3 "B" and current id `current`.
struct Parent {
    // `dev` has a default initializer and therefore exists before this body runs, although it is
    // declared below. The current id is not checked against the list, which lets a test ask for
    // one that is missing.
    explicit Parent(uint32_t current = 2) {
        FEAT_ALWAYS(*dev.port, QuerySupportedMpcProfilesCmd,
                    Sv<MpcProfileList>(QZMP_OK, MpcProfileList{prof(1, "small"), prof(2, "large")}));
        FEAT_ALWAYS(
            *dev.port, QuerySupportedMpcConfigurationsCmd,
            Sv<MpcConfigurationList>(QZMP_OK, MpcConfigurationList{conf(1, "a"), conf(2, "b", {1, 2}), conf(3, "B")}));
        FEAT_ALWAYS(*dev.port, QueryMpcConfigurationCmd, Sv<uint32_t>(QZMP_OK, current));
    }
    Device dev{DEV_TYPE_MPCP, DEV_ARCH_WB2};
};

TEST(MpcFeatTest, ParentReadsBothListsOnceAndAnswersCopies) {
    Parent p;
    // Both lists are read here, so their answers have to be scripted before the feature is built.
    MpcFeatObj feat(p.dev.model);
    EXPECT_EQ(p.dev.port->calls,
              (std::vector<std::string>{"QuerySupportedMpcProfilesCmd", "QuerySupportedMpcConfigurationsCmd"}));
    for (int i = 0; i < 2; ++i) {
        const auto profiles = feat.getMpcProfiles();
        ASSERT_EQ(profiles.state, QZMP_OK);
        // Stops the test on a short list, because the next check indexes the second entry.
        ASSERT_EQ(profiles.value.size(), 2u);
        EXPECT_EQ(profiles.value[1].name.value, "large");
        const auto confs = feat.getMpcConfigurations();
        ASSERT_EQ(confs.state, QZMP_OK);
        EXPECT_EQ(confs.value.size(), 3u);
    }
    // The count has not moved since construction, so both rounds were answered from the cached
    // lists.
    EXPECT_EQ(p.dev.port->calls.size(), 2u);
}

TEST(MpcFeatTest, OtherDeviceTypesAskNothingAndAnswerNotSupported) {
    // The MPC parent is left out because it is the type that is served.
    for (DevType type : {DEV_TYPE_PHY, DEV_TYPE_MPCI, DEV_TYPE_MDEV, DEV_TYPE_GDEV}) {
        SCOPED_TRACE(static_cast<int>(type));
        Device d(type, DEV_ARCH_WB2);
        MpcFeatObj feat(d.model);
        EXPECT_EQ(feat.getMpcProfiles().state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(feat.getMpcConfigurations().state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(feat.getMpcConfiguration().state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(feat.getMpcConfigurationByName("a").state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(feat.setMpcConfiguration(1).state, QZMP_NOT_SUPPORTED);
        // The list was not cleared after construction, so this covers the constructor as well as
        // the five operations: neither list is read on these types.
        EXPECT_TRUE(d.port->calls.empty());
    }
}

TEST(MpcFeatTest, CurrentConfigurationIsLookedUpById) {
    qztest::DebugLogCapture log;
    // Id 2 sits in the middle of the list, so taking the first or the last entry would fail.
    Parent p(2);
    MpcFeatObj feat(p.dev.model);
    const auto found = feat.getMpcConfiguration();
    ASSERT_EQ(found.state, QZMP_OK);
    EXPECT_EQ(found.value.id.value, 2u);
    EXPECT_EQ(found.value.name.value, "b");
    // The full record comes back, with the two profile ids that set this configuration apart.
    EXPECT_EQ(found.value.profileIds.value, (std::vector<uint32_t>{1, 2}));
    // A successful lookup writes no log line.
    EXPECT_TRUE(log.take().empty());

    // Id 5 is reported by the driver but absent from the three supported configurations.
    Parent q(5);
    MpcFeatObj other(q.dev.model);
    const auto missing = other.getMpcConfiguration();
    // A missing id is FAILURE, while a missing name is NOT_FOUND further down. The two lookups do
    // not share a state for this.
    EXPECT_EQ(missing.state, QZMP_FAILURE);
    EXPECT_EQ(missing.value.id.state, QZMP_NOT_SUPPORTED);
    for (const auto &line : log.all())
        EXPECT_EQ(qztest::LogCapture::source(line), "mpc_feature_object.cpp getMpcConfiguration");
    // First the id that was not found, then one line per supported configuration in list order.
    // The spacing inside the strings is part of the comparison.
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "E getMpcConfiguration >> config id =  5 not found. ",
                              "E getMpcConfiguration >> current mpc device supported config id =  1 ",
                              "E getMpcConfiguration >> current mpc device supported config id =  2 ",
                              "E getMpcConfiguration >> current mpc device supported config id =  3 ",
                          }));
}

TEST(MpcFeatTest, CurrentIdQueryFailureIsPassedOn) {
    Parent p;
    // Replaces the answer given by the parent fixture. The cached list stays good, so the TIMEOUT
    // can only come from the query for the current id.
    FEAT_ALWAYS(*p.dev.port, QueryMpcConfigurationCmd, Sv<uint32_t>(QZMP_TIMEOUT, 0));
    MpcFeatObj feat(p.dev.model);
    EXPECT_EQ(feat.getMpcConfiguration().state, QZMP_TIMEOUT);
}

TEST(MpcFeatTest, ByNameMatchesExactlyAndFirstWins) {
    qztest::DebugLogCapture log;
    Parent p;
    // Two entries share the name "b" and one has an empty name. This must precede the construction
    // below, since later changes to the answer would not reach the cached list.
    FEAT_ALWAYS(
        *p.dev.port, QuerySupportedMpcConfigurationsCmd,
        Sv<MpcConfigurationList>(QZMP_OK, MpcConfigurationList{conf(1, "a"), conf(2, "b"), conf(3, "b"), conf(4, "")}));
    MpcFeatObj feat(p.dev.model);
    // Configurations 2 and 3 both match, and the one earlier in the list is returned.
    EXPECT_EQ(feat.getMpcConfigurationByName("b").value.id.value, 2u);
    // An empty name is compared like any other and finds entry 4; it is not treated as a missing
    // argument.
    EXPECT_EQ(feat.getMpcConfigurationByName("").value.id.value, 4u);
    log.clear();
    // Differs from entry 1 in case alone, so it must not match.
    const auto r = feat.getMpcConfigurationByName("A");
    EXPECT_EQ(r.state, QZMP_NOT_FOUND);
    for (const auto &line : log.all())
        EXPECT_EQ(qztest::LogCapture::source(line), "mpc_feature_object.cpp getMpcConfigurationByName");
    // The listing repeats the duplicate name and keeps the line of the empty one, where just the
    // spaces around the name remain.
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "E getMpcConfigurationByName >> config name =  A not found. ",
                              "E getMpcConfigurationByName >> current mpc device supported config name =  a ",
                              "E getMpcConfigurationByName >> current mpc device supported config name =  b ",
                              "E getMpcConfigurationByName >> current mpc device supported config name =  b ",
                              "E getMpcConfigurationByName >> current mpc device supported config name =   ",
                          }));
}

TEST(MpcFeatTest, FailedConfigurationListIsKeptAndReported) {
    qztest::DebugLogCapture log;
    Parent p;
    // The failure is cached like a good list: the feature is still constructed, and later calls
    // report this state.
    FEAT_ALWAYS(*p.dev.port, QuerySupportedMpcConfigurationsCmd, Sv<MpcConfigurationList>(QZMP_FILE_READ_FAILED, {}));
    MpcFeatObj feat(p.dev.model);
    const auto confs = feat.getMpcConfigurations();
    EXPECT_EQ(confs.state, QZMP_FILE_READ_FAILED);
    EXPECT_TRUE(confs.value.empty());
    p.dev.port->calls.clear();
    // Lines logged up to this point are dropped, so the comparison below holds just those of the
    // two lookups.
    log.clear();
    EXPECT_EQ(feat.getMpcConfiguration().state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(feat.getMpcConfigurationByName("a").state, QZMP_FILE_READ_FAILED);
    // The lookup by id gives up on the failed list before it asks for the current id, so no
    // command is sent.
    EXPECT_TRUE(p.dev.port->calls.empty());
    const std::string line = "initSupportConfigsList() error, error value =  8 ";
    // Both lookups log the same text and differ in the prefix, which names the method that was
    // called.
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"E getMpcConfiguration >> " + line, "E getMpcConfigurationByName >> " + line}));
}

TEST(MpcFeatTest, ModeByDeviceType) {
    struct Case {
        DevType type;
        QzmpReturn state;
        uint32_t mode;
    };
    // Parents and instances are in mode 1. Whole devices and MDEVs answer 0 with OK, and the last
    // two types answer 0 with NOT_SUPPORTED, so the state is needed to tell "off" from "not
    // served".
    const Case cases[] = {{DEV_TYPE_PHY, QZMP_OK, 0},
                          {DEV_TYPE_MPCP, QZMP_OK, 1},
                          {DEV_TYPE_MPCI, QZMP_OK, 1},
                          {DEV_TYPE_MDEV, QZMP_OK, 0},
                          {DEV_TYPE_GDEV, QZMP_NOT_SUPPORTED, 0},
                          {DEV_TYPE_UNKN, QZMP_NOT_SUPPORTED, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Device d(c.type, DEV_ARCH_JD1);
        MpcFeatObj feat(d.model);
        const auto m = feat.getMpcMode();
        EXPECT_EQ(m.state, c.state);
        EXPECT_EQ(static_cast<uint32_t>(m.value), c.mode);
    }
}

TEST(MpcFeatTest, SwitchSendsOneOrZeroOnWholeGpusAndParentsOnly) {
    for (DevType type : {DEV_TYPE_PHY, DEV_TYPE_MPCP}) {
        Device d(type, DEV_ARCH_WB2);
        std::vector<uint8_t> sent;
        // Records the byte that reaches the driver, since the returned state would not show how
        // the argument was converted.
        FEAT_ON(*d.port, SetMpcSwitchCmd, [&sent](const SetMpcSwitchParam &p) {
            sent.push_back(p.mpcMode);
            return Sv<int32_t>(QZMP_OK, 0);
        });
        MpcFeatObj feat(d.model);
        EXPECT_EQ(feat.setMpcSwitch(2).state, QZMP_OK);
        EXPECT_EQ(feat.setMpcSwitch(0).state, QZMP_OK);
        EXPECT_EQ(feat.setMpcSwitch(-1).state, QZMP_OK);
        // Any nonzero argument becomes 1: 2 and -1 both arrive as 1. Passed on as a plain byte
        // they would have been 2 and 255.
        EXPECT_EQ(sent, (std::vector<uint8_t>{1, 0, 1}));
    }
    Device inst(DEV_TYPE_MPCI, DEV_ARCH_WB2);
    MpcFeatObj feat(inst.model);
    EXPECT_EQ(feat.setMpcSwitch(1).state, QZMP_NOT_SUPPORTED);
    // The refusal on an instance comes before the command is sent.
    EXPECT_EQ(countCalls(inst, "SetMpcSwitchCmd"), 0u);
}

TEST(MpcFeatTest, SetConfigurationPassesTheCommandStateOn) {
    Parent p;
    uint32_t sent = 0;
    // The handler answers IN_USE, so a feature that reported OK after sending would be noticed.
    FEAT_ON(*p.dev.port, SetMpcConfCmd, [&sent](const SetMpcConfParam &param) {
        sent = param.configurationId;
        return Sv<int32_t>(QZMP_IN_USE, 0);
    });
    MpcFeatObj feat(p.dev.model);
    // Id 7 is not among the parent's configurations 1 to 3 and is still sent: the setter does not
    // look it up and leaves the decision to the driver.
    EXPECT_EQ(feat.setMpcConfiguration(7).state, QZMP_IN_USE);
    EXPECT_EQ(sent, 7u);
}

TEST(MpcFeatTest, InstanceIdAndProfileOnlyOnAnInstance) {
    Device inst(DEV_TYPE_MPCI, DEV_ARCH_WB2);
    inst.port->desc.mpcInstanceId = 3;
    FEAT_ALWAYS(*inst.port, QueryMpcProfileCmd, Sv<MpcProfile>(QZMP_OK, prof(9, "quarter")));
    // Reads the description again, so the instance id set above has to be in place before this
    // call and the feature built after it.
    inst.model->init();
    MpcFeatObj feat(inst.model);
    const auto id = feat.getMpcInstanceId();
    EXPECT_EQ(id.state, QZMP_OK);
    // The id comes from the description kept by the core model, while the profile below is asked
    // from the driver.
    EXPECT_EQ(id.value, 3u);
    const auto p = feat.getMpcProfile();
    ASSERT_EQ(p.state, QZMP_OK);
    EXPECT_EQ(p.value.name.value, "quarter");

    Parent parent;
    MpcFeatObj pf(parent.dev.model);
    EXPECT_EQ(pf.getMpcInstanceId().state, QZMP_NOT_SUPPORTED);
    const auto none = pf.getMpcProfile();
    EXPECT_EQ(none.state, QZMP_NOT_SUPPORTED);
    // The profile inside the refused answer is unfilled as well, so its id cannot be mistaken for
    // a real one.
    EXPECT_EQ(none.value.id.state, QZMP_NOT_SUPPORTED);
    // A parent is refused by its type, without a profile query.
    EXPECT_EQ(countCalls(parent.dev, "QueryMpcProfileCmd"), 0u);
}

}  // namespace
