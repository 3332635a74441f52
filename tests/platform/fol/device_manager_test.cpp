// The device manager's list, cache and factory choice.
#include <gtest/gtest.h>

#include "platform/fol/device_manager.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

// Runs a DeviceManager on scripted enumeration and start-up results. Before init() the list and
// getDevice() refuse; afterwards the list hands on the enumeration's devices or its error, and
// getDevice() picks a factory by chip family, starts the device and keeps it if that worked. The
// script records the starts, which shows when the cache answered.
TEST(DeviceManager, ListsDevicesByInternalId) {
    auto script = std::make_shared<Script>();
    DevCuidSet set{cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 3, 0x10), cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0, 0x20),
                   cuidOf(DEV_TYPE_MPCP, DEV_ARCH_JD1, 1, 0x30)};
    DeviceManager dm(fakeManager(script, Sv<DevCuidSet>::ok(set)));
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
    dm.init();
    const auto list = dm.listDevice();
    EXPECT_EQ(list.state, QZMP_FILE_READ_FAILED);
    EXPECT_TRUE(list.value.empty());
    EXPECT_EQ(log.count("Failed to list pcie cuids! "), 1u);
}

TEST(DeviceManager, CachesOnlyInitialisedDevices) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    // Keyed by internal id: the device with id 1 fails to start while id 0 starts normally.
    script->initStateById[1] = QZMP_FAILURE;
    DeviceManager dm(fakeManager(script));
    dm.init();
    const auto good = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    const auto a = dm.getDevice(good);
    const auto b = dm.getDevice(good);
    ASSERT_EQ(a.state, QZMP_OK);
    EXPECT_EQ(a.value, b.value);
    // Two requests but one start, so the second came from the cache.
    EXPECT_EQ(script->inits.size(), 1u);

    const auto bad = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 1, 0x5e);
    const auto f1 = dm.getDevice(bad);
    EXPECT_EQ(f1.state, QZMP_FAILURE);
    ASSERT_TRUE(f1.value);
    EXPECT_FALSE(f1.value->isInitialized());
    EXPECT_EQ(log.count("Failed to initialize device :  0000:5e:00.0-JD1-PHY-int1 "), 1u);
    const auto f2 = dm.getDevice(bad);
    // A failed device is handed back but not kept, so asking again builds another. f1 still holds
    // the first object, so its address cannot be reused and the pointers must differ.
    EXPECT_NE(f1.value, f2.value);
}

TEST(DeviceManager, RefusesUnknownChipFamilies) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    DeviceManager dm(fakeManager(script));
    dm.init();
    // The values on either side of the four known families, 1 to 4.
    for (uint32_t arch : {0u, 5u}) {
        const auto d = dm.getDevice(cuidOf(DEV_TYPE_PHY, static_cast<DevArch>(arch), 0));
        EXPECT_EQ(d.state, QZMP_FAILURE);
        EXPECT_FALSE(d.value);
        EXPECT_EQ(log.count("Unsupported arch :  " + std::to_string(arch) + " "), 1u);
    }
    // Here the family is known but its factory refuses the type, so the other message is logged;
    // no start is attempted either way.
    const auto refused = dm.getDevice(cuidOf(DEV_TYPE_MDEV, DEV_ARCH_JD1, 0));
    EXPECT_EQ(refused.state, QZMP_FAILURE);
    EXPECT_EQ(log.count("Failed to create device :  0000:3b:00.0-JD1-MDEV-int0 "), 1u);
    EXPECT_TRUE(script->inits.empty());
}

TEST(DeviceManager, ForwardsTheHostQuestions) {
    auto script = std::make_shared<Script>();
    DeviceManager dm(fakeManager(script));
    // Answered without init(), unlike the list and getDevice().
    EXPECT_EQ(dm.getDriverVersion().value, "2.4.1");
    EXPECT_EQ(dm.getProcessName(7).value, "worker");
    EXPECT_EQ(dm.getProcessName(8).state, QZMP_NOT_FOUND);
}

}  // namespace
}  // namespace modeltest
