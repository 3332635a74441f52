// The model manager's one core model per device and the reset sequence.
#include <gtest/gtest.h>

#include "platform/cml/common/access_released.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

TEST(ModelManager, OneCoreModelPerIdentity) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto a = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto b = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto c = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1));
    ASSERT_EQ(a.state, QZMP_OK);
    EXPECT_EQ(a.value, b.value);
    EXPECT_NE(a.value, c.value);
    EXPECT_EQ(script->inits.size(), 2u);
}

TEST(ModelManager, FailedCoreModelKeepsAnsweringItsFailure) {
    auto script = std::make_shared<Script>();
    script->initState = QZMP_DRIVER_TOO_OLD;
    auto manager = fakeManager(script);
    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto first = manager->getCoreModel(cuid);
    const auto later = manager->getCoreModel(cuid);
    EXPECT_EQ(first.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(later.state, QZMP_DRIVER_TOO_OLD);
    EXPECT_EQ(first.value, later.value);
    EXPECT_EQ(script->inits.size(), 1u);
}

TEST(ModelManager, ResetSequenceClosesAndReopensEveryOtherDevice) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto x = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto peer = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    // Same GPU, other identity: released too.
    auto instance = x;
    instance.type = DEV_TYPE_MPCI;
    instance.intId = 9;
    const auto mx = manager->getCoreModel(x).value;
    const auto mp = manager->getCoreModel(peer).value;
    const auto mi = manager->getCoreModel(instance).value;
    ASSERT_EQ(script->live, 3u);

    manager->releaseOthers(x);
    EXPECT_EQ(script->live, 1u);
    EXPECT_THROW(mp->queryFanCount(), AccessReleased);
    EXPECT_THROW(mi->queryFanCount(), AccessReleased);
    EXPECT_EQ(mx->queryFanCount().state, QZMP_NOT_SUPPORTED);

    manager->reinitOtherModelFile(x);
    EXPECT_EQ(script->live, 3u);
    EXPECT_EQ(mp->queryFanCount().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("reinit device  1 "), 1u);
    EXPECT_EQ(log.count("reinit device  9 "), 1u);
    EXPECT_EQ(log.count("reinit device  0 "), 0u);
}

TEST(ModelManager, ReleaseOthersOfAnUnknownIdentityReleasesAll) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    manager->releaseOthers(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));  // empty map
    manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1));
    manager->releaseOthers(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 7));
    EXPECT_EQ(script->live, 0u);
}

// A command in flight keeps the access point it started on while another
// thread's reset sequence drops it.
TEST(ModelManager, CommandHoldsItsAccessPointAcrossAReset) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto x = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto peer = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1, 0x5e);
    const auto model = manager->getCoreModel(peer).value;
    script->answer<QueryFanCountCmd>(Sv<uint32_t>::ok(2), "QueryFanCountCmd");
    script->duringCommand = [&] { manager->releaseOthers(x); };
    const auto count = model->queryFanCount();
    EXPECT_EQ(count.state, QZMP_OK);
    EXPECT_EQ(count.value, 2u);
    // Released once the command returned.
    EXPECT_EQ(script->live, 0u);
    EXPECT_THROW(model->queryFanCount(), AccessReleased);
}

}  // namespace
}  // namespace modeltest
