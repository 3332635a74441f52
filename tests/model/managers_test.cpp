// The model manager's one core model per device and the reset sequence; the
// device manager's list, cache and factory choice.
#include <gtest/gtest.h>

#include "platform/fol/device_manager.h"
#include "tests/model/model_fakes.h"

namespace modeltest {
namespace {

TEST(ModelManager, OneCoreModelPerIdentity) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    const auto a = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto b = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    const auto c = manager->getCoreModel(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 1));
    ASSERT_EQ(a.state, QZMP_OK);
    // Pointer equality: the second request returns the same model object, not an equal copy.
    EXPECT_EQ(a.value, b.value);
    EXPECT_NE(a.value, c.value);
    // Three requests but two inits, because the repeated identity reuses the model that is already
    // open.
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
    // The failed model is kept together with its state, so the second request repeats the failure
    // without trying to open the device again.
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
    // The copy keeps the PCI address of x and changes type and internal id. Release therefore has
    // to compare whole identities; comparing addresses alone would spare this model.
    instance.type = DEV_TYPE_MPCI;
    instance.intId = 9;
    const auto mx = manager->getCoreModel(x).value;
    const auto mp = manager->getCoreModel(peer).value;
    const auto mi = manager->getCoreModel(instance).value;
    ASSERT_EQ(script->live, 3u);

    manager->releaseOthers(x);
    // One access point is left, that of x. The models of the other two still exist and can be
    // called, but they are closed.
    EXPECT_EQ(script->live, 1u);
    EXPECT_EQ(mp->queryFanCount().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(mi->queryFanCount().state, QZMP_NOT_INITIALIZED);
    // QZMP_NOT_SUPPORTED is the fake's own answer, so it shows an open device, whereas
    // QZMP_NOT_INITIALIZED comes from the guard of a closed one.
    EXPECT_EQ(mx->queryFanCount().state, QZMP_NOT_SUPPORTED);

    // Reopening works on the existing model objects: the pointer mp, obtained before the release,
    // answers again without a new getCoreModel call.
    manager->reinitOtherModelFile(x);
    EXPECT_EQ(script->live, 3u);
    EXPECT_EQ(mp->queryFanCount().state, QZMP_NOT_SUPPORTED);
    // The number in the message is the internal id. Devices 1 and 9 are reopened once each, and
    // device 0, the one being reset, must not appear.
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
    // Id 7 matches no model, so nothing is spared and both open devices are closed.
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
    // The hook starts the release from inside the running command, which fixes the interleaving
    // without needing a second thread. The manager holds no model for x, so the peer that is
    // executing the command is itself among those released.
    script->duringCommand = [&] { manager->releaseOthers(x); };
    const auto count = model->queryFanCount();
    // The command completes with its scripted answer although its model was closed halfway, so the
    // command must hold its own reference to the access point.
    EXPECT_EQ(count.state, QZMP_OK);
    EXPECT_EQ(count.value, 2u);
    // Released once the command returned.
    EXPECT_EQ(script->live, 0u);
    EXPECT_EQ(model->queryFanCount().state, QZMP_NOT_INITIALIZED);
}

TEST(DeviceManager, ListsDevicesByInternalId) {
    auto script = std::make_shared<Script>();
    // Ids 3, 0 and 1 come with rising bus numbers 0x10, 0x20 and 0x30, so neither the order given
    // here nor the address order would produce the expected 0, 1, 3.
    DevCuidSet set{cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 3, 0x10), cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0, 0x20),
                   cuidOf(DEV_TYPE_MPCP, DEV_ARCH_JD1, 1, 0x30)};
    DeviceManager dm(fakeManager(script, Sv<DevCuidSet>::ok(set)));
    // Before init both the list and the lookup are refused, even though the enumeration result is
    // already in place.
    EXPECT_EQ(dm.listDevice().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(dm.getDevice(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0)).state, QZMP_NOT_INITIALIZED);
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto list = dm.listDevice();
    ASSERT_EQ(list.state, QZMP_OK);
    ASSERT_EQ(list.value.size(), 3u);
    EXPECT_EQ(list.value[0].intId, 0u);
    EXPECT_EQ(list.value[1].intId, 1u);
    EXPECT_EQ(list.value[2].intId, 3u);
}

TEST(DeviceManager, EnumerationFailureIsPassedOn) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    DeviceManager dm(fakeManager(script, Sv<DevCuidSet>(QZMP_FILE_READ_FAILED, {})));
    // The result of init is not looked at here; the enumeration error has to surface in listDevice
    // with its original state and an empty list.
    dm.init();
    const auto list = dm.listDevice();
    EXPECT_EQ(list.state, QZMP_FILE_READ_FAILED);
    EXPECT_TRUE(list.value.empty());
    EXPECT_EQ(log.count("Failed to list pcie cuids! "), 1u);
}

TEST(DeviceManager, CachesOnlyInitialisedDevices) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    // The failure is tied to internal id 1, so the device with id 0 still opens through the same
    // script.
    script->initStateById[1] = QZMP_FAILURE;
    DeviceManager dm(fakeManager(script));
    dm.init();
    const auto good = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto a = dm.getDevice(good);
    const auto b = dm.getDevice(good);
    ASSERT_EQ(a.state, QZMP_OK);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(script->inits.size(), 1u);

    const auto bad = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 1, 0x5e);
    const auto f1 = dm.getDevice(bad);
    EXPECT_EQ(f1.state, QZMP_FAILURE);
    // A device that failed to initialise is still handed out as an object, together with the error
    // state, so callers have to check the state and not just the pointer.
    ASSERT_TRUE(f1.value);
    EXPECT_FALSE(f1.value->isInitialized());
    EXPECT_EQ(log.count("Failed to initialize device :  0000:5e:00.0-JD1-PHY-int1 "), 1u);
    const auto f2 = dm.getDevice(bad);
    // The second request gives a different object, which shows that the failed one was not put in
    // the cache.
    EXPECT_NE(f1.value, f2.value);
}

TEST(DeviceManager, RefusesUnknownChipFamilies) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    DeviceManager dm(fakeManager(script));
    dm.init();
    // Values just outside the supported families on both sides. Here the returned pointer is null,
    // unlike the failed initialisation above, where an object comes back. The arch number is part
    // of the message, so each value is counted on its own.
    for (uint32_t arch : {0u, 5u}) {
        const auto d = dm.getDevice(cuidOf(DEV_TYPE_PHY, static_cast<DevArch>(arch), 0));
        EXPECT_EQ(d.state, QZMP_FAILURE);
        EXPECT_FALSE(d.value);
        EXPECT_EQ(log.count("Unsupported arch :  " + std::to_string(arch) + " "), 1u);
    }
    // The family is known but the device type is refused, which takes another path with its own
    // message naming the whole identity.
    const auto refused = dm.getDevice(cuidOf(DEV_TYPE_MDEV, DEV_ARCH_JD1, 0));
    EXPECT_EQ(refused.state, QZMP_FAILURE);
    EXPECT_EQ(log.count("Failed to create device :  0000:3b:00.0-JD1-MDEV-int0 "), 1u);
    // The refusals come before any access point is opened.
    EXPECT_TRUE(script->inits.empty());
}

TEST(DeviceManager, ForwardsTheHostQuestions) {
    // init is not called in this test: the host questions are answered without an enumerated
    // device list.
    auto script = std::make_shared<Script>();
    DeviceManager dm(fakeManager(script));
    EXPECT_EQ(dm.getDriverVersion().value, "2.4.1");
    EXPECT_EQ(dm.getProcessName(7).value, "worker");
    EXPECT_EQ(dm.getProcessName(8).state, QZMP_NOT_FOUND);
}

}  // namespace
}  // namespace modeltest
