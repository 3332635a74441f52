// The MPC commands of the protocol-1 accessor against the MPC model of the
// simulated misc node: what goes on the wire and how the replies decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sim/misc/mpc_model.h"
#include "tests/support/misc_fixture.h"

namespace {

using namespace qzmp;
using qzsim::MpcModel;
using qzsim::le::get16;
using qzsim::le::get32;

// Sends the MPC queries and setters to a simulated device and checks the request bytes, the
// decoded lists and records, and the behaviour on a driver error. The MPC model is attached to GPU
// 0 when the fixture is built; a test fills it, opens an accessor and compares results, with
// only() fetching the single frame of a command where the bytes matter. Since open() clears frames
// and log lines, it has to come before the calls to be examined. The model can report a count that
// differs from its list, which is how the limits on the decoded lists are tested.
class MpcCommandsTest : public mkistest::MiscFixture {
protected:
    // Members with initialisers are set up before the constructor body runs, so the model already
    // exists here although it is declared further down.
    MpcCommandsTest() { mpc->attach(kernel->gpu(0)); }

    // No chip is chosen, so the commands tested here have to work without one. Clearing comes
    // last, so that only() and the log checks see nothing from the setup.
    std::unique_ptr<linux_::MiscKernelAccessorV1> open() {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<linux_::MiscKernelAccessorV1>(fd, kernel);
        kernel->clearLog();
        log.clear();
        return acc;
    }

    qzsim::Request only(uint16_t id) {
        // Looks at one command id, so frames of other commands do not disturb the count. An empty
        // Request is returned when there is none, since back() needs at least one element.
        const auto frames = kernel->commands(id);
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? qzsim::Request{} : frames.back();
    }

    std::shared_ptr<MpcModel> mpc = std::make_shared<MpcModel>();
};

TEST_F(MpcCommandsTest, FramesCarryTheirLengthsAndSendNothingElse) {
    struct Case {
        uint16_t id;
        // Data bytes behind the 40-byte header. For 18 the frame is 58 bytes long and its length
        // word holds 34.
        uint32_t data;
        std::function<void(linux_::MiscKernelAccessorV1 &)> call;
    };
    const Case cases[] = {
        {9, 1940, [](auto &a) { a.doQueryMpcProfListV1(); }}, {10, 3796, [](auto &a) { a.doQueryMpcConfListV1(); }},
        {11, 86, [](auto &a) { a.doQueryMpcInstListV1(); }},  {13, 18, [](auto &a) { a.doQueryMpcParentV1(); }},
        {14, 60, [](auto &a) { a.doQueryMpcProfV1(); }},      {16, 118, [](auto &a) { a.doQueryMpcConfV1(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        auto acc = open();
        c.call(*acc);
        const auto f = only(c.id);
        EXPECT_EQ(f.version(), 1u);
        EXPECT_EQ(f.dataLength(), c.data);
        EXPECT_EQ(get32(f.sent, 12), 16u + c.data);
        ASSERT_EQ(f.sent.size(), 40u + c.data);
        // These queries take no argument, so the whole data area, which also has room for the
        // reply, must go out as zeros. The size was asserted first, so the loop is known to cover
        // the full area.
        for (size_t i = 40; i < f.sent.size(); ++i) ASSERT_EQ(f.sent[i], 0u) << "data byte " << i - 40;
    }
}

TEST_F(MpcCommandsTest, ProfileListDecodesEveryEntryUpToTheCount) {
    mpc->profiles = {
        {1, "1c.4g", 1, 4ull << 30}, {2, std::string("abc\0zz", 6), 2, 1073741823}, {7, "big", 4, 17179869184ull}};
    auto acc = open();
    const auto r = acc->doQueryMpcProfListV1();
    ASSERT_EQ(r.state, QZMP_OK);
    ASSERT_EQ(r.value.size(), 3u);
    const uint32_t ids[] = {1, 2, 7}, cores[] = {1, 2, 4}, mib[] = {4096, 1023, 16384};
    const char *names[] = {"1c.4g", "abc", "big"};
    for (size_t i = 0; i < 3; ++i) {
        const MpcProfile &p = r.value[i];
        EXPECT_EQ(p.id.state, QZMP_OK);
        EXPECT_EQ(p.coreCount.state, QZMP_OK);
        EXPECT_EQ(p.memorySizeMB.state, QZMP_OK);
        EXPECT_EQ(p.name.state, QZMP_OK);
        EXPECT_EQ(p.id.value, ids[i]);
        EXPECT_EQ(p.coreCount.value, cores[i]);
        EXPECT_EQ(p.memorySizeMB.value, mib[i]);
        EXPECT_EQ(p.name.value, names[i]);
    }
}

TEST_F(MpcCommandsTest, ListCountsAreCutToThirtyTwo) {
    for (uint16_t i = 0; i < 32; ++i) {
        mpc->profiles.push_back({static_cast<uint16_t>(i + 1), "p", 1, 1ull << 30});
        mpc->configurations.push_back({static_cast<uint16_t>(i + 1), "c", {1}});
        mpc->instances.push_back(static_cast<uint16_t>(100 + i));
    }
    // Claims more entries than the 32 that were filled in. The decoder must stop at 32 instead of
    // running past the array, and the last id, 32, shows that nothing before the limit was lost.
    mpc->profileCount = 40;
    mpc->configurationCount = 1000;
    auto acc = open();
    const auto profiles = acc->doQueryMpcProfListV1();
    ASSERT_EQ(profiles.state, QZMP_OK);
    EXPECT_EQ(profiles.value.size(), 32u);
    EXPECT_EQ(profiles.value.back().id.value, 32u);
    const auto confs = acc->doQueryMpcConfListV1();
    ASSERT_EQ(confs.state, QZMP_OK);
    EXPECT_EQ(confs.value.size(), 32u);

    mpc->profiles.clear();
    // The forced count has to go as well, otherwise the emptied list would still be announced as
    // 40 entries.
    mpc->profileCount.reset();
    const auto empty = acc->doQueryMpcProfListV1();
    EXPECT_EQ(empty.state, QZMP_OK);
    EXPECT_TRUE(empty.value.empty());
}

TEST_F(MpcCommandsTest, ConfigurationTakesOnlyItsCountedProfileIds) {
    std::vector<uint16_t> many;
    for (uint16_t i = 0; i < 32; ++i) many.push_back(static_cast<uint16_t>(50 + i));
    // The last number is the count reported for the ids. Here 32 ids are present but 3 are
    // counted, so 50, 51 and 52 are returned and the rest must not leak in; with the count of 40
    // below, the cut is at 32, ending in 50 + 31 = 81.
    MpcModel::Configuration three{4, "3x", many, 3u};
    MpcModel::Configuration forty{5, "all", many, 40u};
    MpcModel::Configuration none{6, "", {}, 0u};
    // A name field without a zero byte ends at the field.
    MpcModel::Configuration full{7, std::string(32, 'n'), {9}};
    mpc->configurations = {three, forty, none, full};
    auto acc = open();
    const auto r = acc->doQueryMpcConfListV1();
    ASSERT_EQ(r.state, QZMP_OK);
    ASSERT_EQ(r.value.size(), 4u);
    EXPECT_EQ(r.value[0].id.value, 4u);
    EXPECT_EQ(r.value[0].name.value, "3x");
    EXPECT_EQ(r.value[0].profileIds.state, QZMP_OK);
    EXPECT_EQ(r.value[0].profileIds.value, (std::vector<uint32_t>{50, 51, 52}));
    EXPECT_EQ(r.value[1].profileIds.value.size(), 32u);
    EXPECT_EQ(r.value[1].profileIds.value.back(), 81u);
    // A count of 0 and an empty name are valid answers: both fields are marked as set, unlike
    // after a failed access.
    EXPECT_EQ(r.value[2].profileIds.state, QZMP_OK);
    EXPECT_TRUE(r.value[2].profileIds.value.empty());
    EXPECT_EQ(r.value[2].name.state, QZMP_OK);
    EXPECT_EQ(r.value[3].name.value, std::string(32, 'n'));
}

TEST_F(MpcCommandsTest, InstancesParentProfileAndCurrentConfiguration) {
    mpc->listHead = 3;
    // 0xFFFF is an ordinary id here and not an end mark, so it must survive, widened to 64 bits
    // like the others.
    mpc->instances = {12, 13, 0xFFFF};
    mpc->parentId = 0xFFFE;
    mpc->profile = {9, "half", 2, 8ull << 30};
    mpc->configurations = {{21, "named", {1, 2}}};
    mpc->current = 21;
    auto acc = open();

    const auto list = acc->doQueryMpcInstListV1();
    ASSERT_EQ(list.state, QZMP_OK);
    EXPECT_EQ(list.value.listHead.state, QZMP_OK);
    EXPECT_EQ(list.value.listHead.value, 3u);
    EXPECT_EQ(list.value.instanceIds.value, (std::vector<uint64_t>{12, 13, 0xFFFF}));

    const auto parent = acc->doQueryMpcParentV1();
    ASSERT_EQ(parent.state, QZMP_OK);
    EXPECT_EQ(parent.value, 0xFFFEu);

    const auto prof = acc->doQueryMpcProfV1();
    ASSERT_EQ(prof.state, QZMP_OK);
    EXPECT_EQ(prof.value.id.value, 9u);
    EXPECT_EQ(prof.value.name.value, "half");
    EXPECT_EQ(prof.value.coreCount.value, 2u);
    EXPECT_EQ(prof.value.memorySizeMB.value, 8192u);

    const auto conf = acc->doQueryMpcConfV1();
    ASSERT_EQ(conf.state, QZMP_OK);
    // Just the id of the current configuration is returned; its name and its profile ids are not
    // part of this result.
    EXPECT_EQ(conf.value, 21u);
}

TEST_F(MpcCommandsTest, SettersWriteTheirFieldAndNothingElse) {
    auto acc = open();
    auto r = acc->doSetMpcConfV1(SetMpcConfParam{0xFFFF});
    EXPECT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value, 0);
    auto f = only(12);
    EXPECT_EQ(f.dataLength(), 18u);
    // The largest id that fits the 16-bit field fills bytes 40 and 41, so the bytes from 42 on
    // have to be zero.
    EXPECT_EQ(get16(f.sent, 40), 0xFFFFu);
    for (size_t i = 42; i < f.sent.size(); ++i) EXPECT_EQ(f.sent[i], 0u);

    kernel->clearLog();
    r = acc->doSetMpcSwitchV1(SetMpcSwitchParam{1});
    EXPECT_EQ(r.state, QZMP_OK);
    f = only(15);
    EXPECT_EQ(f.dataLength(), 17u);
    // The switch is a single byte, so the zero check starts one byte after it, at 41.
    EXPECT_EQ(f.sent.at(40), 1u);
    for (size_t i = 41; i < f.sent.size(); ++i) EXPECT_EQ(f.sent[i], 0u);
    EXPECT_EQ(mpc->switched, (std::vector<uint8_t>{1}));
}

// A configuration id that does not fit the 16-bit field would apply another
// configuration: it is refused before anything is sent.
TEST_F(MpcCommandsTest, ConfigurationIdAboveSixteenBitsIsRefused) {
    auto acc = open();
    // Cut to 16 bits, 65537 would become 1, a valid id. Both the frame list and the record kept by
    // the model must stay empty.
    const auto r = acc->doSetMpcConfV1(SetMpcConfParam{65537});
    EXPECT_EQ(r.state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(kernel->commands(12).empty());
    EXPECT_TRUE(mpc->configured.empty());
}

TEST_F(MpcCommandsTest, AccessFailuresAreLoggedAndAnsweredWithDefaults) {
    struct Case {
        uint16_t id;
        const char *function;
        // The text without the state number. It ends in a space, and the test adds another one, so
        // two spaces come before the number in the full line.
        const char *message;
        std::function<QzmpReturn(linux_::MiscKernelAccessorV1 &)> call;
    };
    const Case cases[] = {
        {9, "doQueryMpcProfListV1", "failed to query mpc profiles list, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcProfListV1();
             EXPECT_TRUE(r.value.empty());
             return r.state;
         }},
        {10, "doQueryMpcConfListV1", "failed to query mpc configurations list, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcConfListV1();
             EXPECT_TRUE(r.value.empty());
             return r.state;
         }},
        {11, "doQueryMpcInstListV1", "failed to query mpc instances list, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcInstListV1();
             EXPECT_EQ(r.value.listHead.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.instanceIds.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {12, "doSetMpcConfV1", "failed to set mpc configuration, access error is ",
         [](auto &a) { return a.doSetMpcConfV1(SetMpcConfParam{2}).state; }},
        {13, "doQueryMpcParentV1", "failed to query mpc parent, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcParentV1();
             EXPECT_EQ(r.value, 0u);
             return r.state;
         }},
        {14, "doQueryMpcProfV1", "failed to query mpc profiles, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcProfV1();
             // A failed access must leave all four fields marked as not supported, so that a
             // caller who ignores the overall state still finds no usable value.
             for (auto s : {r.value.id.state, r.value.coreCount.state, r.value.memorySizeMB.state, r.value.name.state})
                 EXPECT_EQ(s, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {15, "doSetMpcSwitchV1", "failed to switch mpc mode, access error is ",
         [](auto &a) { return a.doSetMpcSwitchV1(SetMpcSwitchParam{0}).state; }},
        {16, "doQueryMpcConfV1", "failed to query mpc configuration, access error is ",
         [](auto &a) {
             const auto r = a.doQueryMpcConfV1();
             EXPECT_EQ(r.value, 0u);
             return r.state;
         }},
    };
    // Fills the model with values other than the defaults. If a reply were decoded in spite of the
    // error, the checks for empty lists and for 0 would then notice it.
    mpc->profiles = {{1, "p", 1, 1}};
    mpc->instances = {5};
    mpc->parentId = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        qzsim::Fault fault;
        // The ioctl itself succeeds and the error sits in the status word alone, so the accessor
        // has to check that word and not only the return value.
        fault.ret = 0;
        fault.status = 7;  // the driver's time-out: state 14
        // Queued under the command's id before the accessor is opened; open() clears the logs but
        // leaves this queue alone, so the fault meets the command under test.
        kernel->gpu(0).nextCommandFaults[c.id].push_back(fault);
        auto acc = open();
        EXPECT_EQ(c.call(*acc), QZMP_TIMEOUT);
        const auto lines = log.take();
        // Builds the complete line, with severity, function name, message and the mapped state 14
        // rather than the driver's 7. It is compared as a whole, so a change in spacing also
        // fails.
        const std::string want = std::string("E ") + c.function + " >> " + c.message + " 14 ";
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

}  // namespace
