// Partitioning through the C interface on a simulated node: a WB2 GPU in MPC
// mode with two instances beside a whole WB2 GPU that can be partitioned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/command_codes.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/mpc_model.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzsim::MpcModel;

// UUID texts of the description seeds below.
const char kParentUuid[] = "10111213-1415-1617-1819-1a1b1c1d1e1f";
// The sixteen bytes count up from the seed: 0x20 gives 20, 21 and so on to 2f. A changed seed in
// the constructor needs its text changed here.
const char kInstance4Uuid[] = "20212223-2425-2627-2829-2a2b2c2d2e2f";
const char kWholeUuid[] = "40414243-4445-4647-4849-4a4b4c4d4e4f";

// The id doubles as the core count, with 8 GiB for each core: profile 4 is "4c.32g" with 4 cores
// and 32 GiB in bytes. The ull suffix matters, since even 8 GiB overflows 32 bits.
MpcModel::Profile profile(uint16_t id) {
    return {id, std::to_string(id) + "c." + std::to_string(8 * id) + "g", id, (8ull * id) << 30};
}

// Holds the simulated node, its kernel and one model per misc node: 0 is the parent with instances
// 4 and 5, 1 is the whole GPU, and 6 is an instance prepared but not listed at first. Tests start
// the library themselves, so they can change the models or handlers before the devices are built.
class MpcEndToEnd : public ::testing::Test {
protected:
    MpcEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0, 4, 5}});
        // Only misc node 1 is listed under the whole GPU. Node 6 gets its answers below, but stays
        // out of the enumeration until splitWholeGpuOnSwitch adds its files.
        node.gpu({.addr = "0000:5e:00.0", .family = 3, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u, 4u, 5u, 6u}) kernel->gpu(n).offer(8, 1, 2);
        // An instance has the PCI address of the GPU it belongs to, so the descriptions of nodes
        // 0, 4 and 5 share one value, as do those of 1 and 6. Node, UUID seed, role and instance
        // id tell them apart.
        const uint64_t parentSbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), wholeSbdf = qzmp::makeSbdf(0, 0x5e, 0, 0);
        // Role 1 marks the parent and role 2 an instance. The whole GPU's description leaves the
        // role at its default.
        kernel->gpu(0).handle(
            8, 2,
            qzsim::description(
                {.node = 0, .sbdf = parentSbdf, .uuidSeed = 0x10, .cores = 8, .memoryBytes = 8ull << 30, .role = 1}));
        kernel->gpu(4).handle(8, 2,
                              qzsim::description({.node = 4,
                                                  .sbdf = parentSbdf,
                                                  .uuidSeed = 0x20,
                                                  .cores = 8,
                                                  .memoryBytes = 8ull << 30,
                                                  .role = 2,
                                                  .mpcInstanceId = 0,
                                                  .mpcCapable = false}));
        kernel->gpu(5).handle(8, 2,
                              qzsim::description({.node = 5,
                                                  .sbdf = parentSbdf,
                                                  .uuidSeed = 0x30,
                                                  .cores = 8,
                                                  .memoryBytes = 8ull << 30,
                                                  .role = 2,
                                                  .mpcInstanceId = 1,
                                                  .mpcCapable = false}));
        kernel->gpu(1).handle(
            8, 2,
            qzsim::description(
                {.node = 1, .sbdf = wholeSbdf, .uuidSeed = 0x40, .cores = 8, .memoryBytes = 8ull << 30}));
        kernel->gpu(6).handle(8, 2,
                              qzsim::description({.node = 6,
                                                  .sbdf = wholeSbdf,
                                                  .uuidSeed = 0x60,
                                                  .cores = 8,
                                                  .memoryBytes = 8ull << 30,
                                                  .role = 2,
                                                  .mpcInstanceId = 0,
                                                  .mpcCapable = false}));

        for (auto *m : {parent.get(), whole.get()}) {
            m->profiles = {profile(1), profile(2), profile(4)};
            // Each entry is an id, a name and the profile ids of its parts: "2x1c+1x2c" means two
            // of profile 1 and one of profile 2. Several tests rely on 3 being the highest
            // configuration id and on profile 3 not being offered.
            m->configurations = {{1, "1x4c", {4}}, {2, "2x1c+1x2c", {1, 1, 2}}, {3, "4x1c", {1, 1, 1, 1}}};
            m->current = 2;
        }
        parent->instances = {4, 5};
        inst4->parentId = inst5->parentId = inst6->parentId = 0;
        // The two listed instances have different profiles, so a query by profile 1 or 2 finds
        // exactly one. Profile 4 is supported but belongs to node 6 alone, which is not listed.
        inst4->profile = profile(1);
        inst5->profile = profile(2);
        inst6->profile = profile(4);
        parent->attach(kernel->gpu(0));
        whole->attach(kernel->gpu(1));
        inst4->attach(kernel->gpu(4));
        inst5->attach(kernel->gpu(5));
        inst6->attach(kernel->gpu(6));
    }

    // A test that shuts the library down itself must set the pointer to null or initialise again,
    // or the library is shut down twice.
    void TearDown() override {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }

    // Needs an initialised library. A failed lookup is reported but doesn't stop the test, and the
    // null it returns goes on to the caller. The handle is good until the library is shut down.
    QzmlDevice *byUuid(const char *uuid) {
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByUuid(library, uuid, &d), QZML_SUCCESS) << uuid;
        return d;
    }

    std::string uuidOf(QzmlDevice *d) {
        // A UUID text takes 36 characters and a terminator. The buffer begins empty, so a failed
        // call yields an empty string and not stray bytes.
        char text[48] = {};
        EXPECT_EQ(qzmlDeviceGetUUID(d, text, sizeof text), QZML_SUCCESS);
        return text;
    }

    // Switching the whole GPU on makes the driver list a second misc node
    // under it: the next enumeration finds an MPC parent with one instance.
    void splitWholeGpuOnSwitch() {
        whole->onSwitch = [this](uint8_t mode) {
            // Only switching on adds the node. Switching off again, as the undo of a failed batch
            // does, leaves the added files in place.
            if (mode != 1) return;
            node.file(node.devicePath("0000:5e:00.0") + "/misc/qzgpu.6/dev", "240:6\n");
            node.file("/dev/qzgpu.6", "");
        };
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<MpcModel> parent = std::make_shared<MpcModel>(), whole = std::make_shared<MpcModel>();
    std::shared_ptr<MpcModel> inst4 = std::make_shared<MpcModel>(), inst5 = std::make_shared<MpcModel>();
    std::shared_ptr<MpcModel> inst6 = std::make_shared<MpcModel>();
    QzmlLibrary *library = nullptr;
};

TEST_F(MpcEndToEnd, ParentListsItsInstancesAndEachFindsItsParent) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    unsigned count = 0;
    ASSERT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    // Nodes 0, 1, 4 and 5; node 6 isn't listed yet.
    EXPECT_EQ(count, 4u);
    QzmlDevice *p = byUuid(kParentUuid), *w = byUuid(kWholeUuid);
    ASSERT_TRUE(p && w);

    // Starts as the opposite of the first expected answer, so a call that succeeds without writing
    // is noticed.
    QzmlMpcMode mode = QZML_MPC_MODE_ON;
    EXPECT_EQ(qzmlDeviceGetMpcMode(w, &mode), QZML_SUCCESS);
    EXPECT_EQ(mode, QZML_MPC_MODE_OFF);
    EXPECT_EQ(qzmlDeviceGetMpcMode(p, &mode), QZML_SUCCESS);
    EXPECT_EQ(mode, QZML_MPC_MODE_ON);

    ASSERT_EQ(qzmlDeviceCountMpcInstances(p, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 2u);
    QzmlDevice *first[2] = {}, *again[2] = {}, *small[1] = {};
    ASSERT_EQ(qzmlDeviceGetMpcInstances(p, 2, first), QZML_SUCCESS);
    // Asking twice must give the same handles, not new ones for the same instances; the later
    // comparisons by pointer depend on this.
    ASSERT_EQ(qzmlDeviceGetMpcInstances(p, 2, again), QZML_SUCCESS);
    EXPECT_EQ(first[0], again[0]);
    EXPECT_EQ(first[1], again[1]);
    EXPECT_EQ(qzmlDeviceGetMpcInstances(p, 1, small), QZML_ERROR_INSUFFICIENT_SIZE);
    // A list too short for the two instances is left alone, not filled as far as it goes.
    EXPECT_EQ(small[0], nullptr);
    EXPECT_EQ(uuidOf(first[0]), kInstance4Uuid);

    QzmlDevice *one = nullptr;
    EXPECT_EQ(qzmlDeviceGetMpcInstanceByIndex(p, 1, &one), QZML_SUCCESS);
    EXPECT_EQ(one, first[1]);
    // 2 is one past the last index, and 0xFFFFFFFF would pass an upper bound check as -1 if it
    // were taken as signed.
    for (unsigned bad : {2u, 0xFFFFFFFFu})
        EXPECT_EQ(qzmlDeviceGetMpcInstanceByIndex(p, bad, &one), QZML_ERROR_INVALID_ARGUMENT);

    unsigned index = 99;
    EXPECT_EQ(qzmlDeviceGetMpcInstanceIndex(first[1], &index), QZML_SUCCESS);
    EXPECT_EQ(index, 1u);
    QzmlDevice *up = nullptr;
    EXPECT_EQ(qzmlDeviceGetMpcParentDevice(first[1], &up), QZML_SUCCESS);
    EXPECT_EQ(up, p);

    // The wrong kind of device for each.
    EXPECT_EQ(qzmlDeviceCountMpcInstances(w, &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceCountMpcInstances(first[0], &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetMpcParentDevice(p, &up), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceGetMpcInstanceIndex(p, &index), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceCountMpcInstances(nullptr, &count), QZML_ERROR_INVALID_ARGUMENT);
}

TEST_F(MpcEndToEnd, SupportedListsAreCountedThenFilled) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid);
    unsigned count = 0;
    ASSERT_EQ(qzmlDeviceCountSupportedMpcProfiles(p, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 3u);

    QzmlMpcProfile profiles[5];
    // The pattern shows which records were written: after the refused call with room for 2, the
    // first id still reads 0xABABABAB.
    std::memset(profiles, 0xAB, sizeof profiles);
    EXPECT_EQ(qzmlDeviceGetSupportedMpcProfiles(p, 2, profiles), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(profiles[0].id, 0xABABABABu);
    ASSERT_EQ(qzmlDeviceGetSupportedMpcProfiles(p, 5, profiles), QZML_SUCCESS);
    EXPECT_EQ(profiles[2].id, 4u);
    EXPECT_EQ(profiles[2].coreCount, 4u);
    // The driver gives bytes and the record holds megabytes: 32 GiB is 32 * 1024 = 32768.
    EXPECT_EQ(profiles[2].memorySizeMB, 32768u);
    EXPECT_STREQ(profiles[2].name, "4c.32g");
    const QzmlMpcProfile zero{};
    // Room for five with three profiles: the surplus records are cleared, not left with the
    // pattern.
    for (int i : {3, 4}) EXPECT_EQ(std::memcmp(&profiles[i], &zero, sizeof zero), 0) << i;

    ASSERT_EQ(qzmlDeviceCountSupportedMpcConfigurations(p, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 3u);
    QzmlMpcConfiguration confs[3];
    ASSERT_EQ(qzmlDeviceGetSupportedMpcConfigurations(p, 3, confs), QZML_SUCCESS);
    EXPECT_STREQ(confs[1].name, "2x1c+1x2c");
    const int32_t want[16] = {1, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), confs[1].profileId));

    // Only an MPC parent has the lists.
    QzmlDevice *w = byUuid(kWholeUuid);
    // Set to 7 first, to show that the failure itself writes the 0.
    count = 7;
    EXPECT_EQ(qzmlDeviceCountSupportedMpcProfiles(w, &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);
}

TEST_F(MpcEndToEnd, CurrentConfigurationByIdAndByName) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid);
    QzmlMpcConfiguration conf;
    ASSERT_EQ(qzmlDeviceGetMpcConfiguration(p, &conf), QZML_SUCCESS);
    EXPECT_EQ(conf.id, 2u);
    ASSERT_EQ(qzmlDeviceGetMpcConfigurationByName(p, "4x1c", &conf), QZML_SUCCESS);
    EXPECT_EQ(conf.id, 3u);
    std::memset(&conf, 0xAB, sizeof conf);
    // Names are compared with case. A miss clears the caller's record as well as answering with an
    // error.
    EXPECT_EQ(qzmlDeviceGetMpcConfigurationByName(p, "4X1C", &conf), QZML_ERROR_NOT_FOUND);
    const QzmlMpcConfiguration zero{};
    EXPECT_EQ(std::memcmp(&conf, &zero, sizeof zero), 0);

    // The driver's current id is not among the supported ones.
    parent->current = 9;
    EXPECT_EQ(qzmlDeviceGetMpcConfiguration(p, &conf), QZML_ERROR_UNKNOWN);
}

TEST_F(MpcEndToEnd, InstancesByProfile) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid);
    QzmlDevice *instances[2] = {};
    ASSERT_EQ(qzmlDeviceGetMpcInstances(p, 2, instances), QZML_SUCCESS);

    QzmlMpcProfile prof;
    ASSERT_EQ(qzmlDeviceGetMpcProfileInfo(instances[1], &prof), QZML_SUCCESS);
    EXPECT_EQ(prof.id, 2u);
    EXPECT_STREQ(prof.name, "2c.16g");

    unsigned count = 9;
    ASSERT_EQ(qzmlDeviceCountMpcInstancesByProfileId(p, 2, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 1u);
    QzmlDevice *kept[1] = {};
    ASSERT_EQ(qzmlDeviceGetMpcInstancesByProfileId(p, 2, 1, kept), QZML_SUCCESS);
    EXPECT_EQ(kept[0], instances[1]);
    // One instance has profile 1, so room for none is too small.
    EXPECT_EQ(qzmlDeviceGetMpcInstancesByProfileId(p, 1, 0, kept), QZML_ERROR_INSUFFICIENT_SIZE);
    // Supported, but no instance has it; not supported at all.
    ASSERT_EQ(qzmlDeviceCountMpcInstancesByProfileId(p, 4, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    // Profile 3 is in no supported list. The count must drop from 9 to 0 although the call fails.
    count = 9;
    EXPECT_EQ(qzmlDeviceCountMpcInstancesByProfileId(p, 3, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u);
}

// The count by profile is written after every failure of the device's own
// lists, but not when the device itself is gone.
TEST_F(MpcEndToEnd, InstancesByProfileOnAWholeGpuAndOnAGoneDevice) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *w = byUuid(kWholeUuid);
    unsigned count = 9;
    EXPECT_EQ(qzmlDeviceCountMpcInstancesByProfileId(w, 2, &count), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting the library down a second time.
    library = nullptr;
    count = 9;
    EXPECT_EQ(qzmlDeviceCountMpcInstancesByProfileId(p, 2, &count), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(count, 9u);
    // The address is just a value to compare and is not dereferenced. It differs from null, so an
    // entry cleared by the call would be noticed.
    QzmlDevice *marker = reinterpret_cast<QzmlDevice *>(0x1);
    QzmlDevice *kept[1] = {marker};
    EXPECT_EQ(qzmlDeviceGetMpcInstancesByProfileId(p, 2, 1, kept), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(kept[0], marker);
}

TEST_F(MpcEndToEnd, SettersCheckBeforeTheyReachTheDriver) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *w = byUuid(kWholeUuid), *i4 = byUuid(kInstance4Uuid);
    EXPECT_EQ(qzmlDeviceSetMpcMode(w, 2), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceSetMpcMode(i4, 1), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceSetMpcConfiguration(p, 7), QZML_ERROR_INVALID_ARGUMENT);
    // Interface 12 carries a configuration and 15 a mode switch. No request of either kind means
    // that the refusals above were decided in the library: mode 2 is out of range, an instance
    // can't be switched, and configuration 7 isn't supported.
    EXPECT_TRUE(kernel->commands(12).empty());
    EXPECT_TRUE(kernel->commands(15).empty());

    EXPECT_EQ(qzmlDeviceSetMpcConfiguration(p, 3), QZML_SUCCESS);
    EXPECT_EQ(parent->configured, (std::vector<uint16_t>{3}));
    // The other devices have no kernel access until the devices are built again.
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    // The shutdown ended the old handles, so the whole GPU has to be looked up again.
    w = byUuid(kWholeUuid);
    EXPECT_EQ(qzmlDeviceSetMpcMode(w, 1), QZML_SUCCESS);
    EXPECT_EQ(whole->switched, (std::vector<uint8_t>{1}));
}

// A change the driver refuses leaves the GPU as it was, so the devices whose
// kernel access was closed for it get it back.
TEST_F(MpcEndToEnd, RefusedChangeGivesTheOtherDevicesTheirAccessBack) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *i4 = byUuid(kInstance4Uuid);
    parent->configureStatus = 9;  // busy
    EXPECT_NE(qzmlDeviceSetMpcConfiguration(p, 1), QZML_SUCCESS);
    QzmlMpcProfile prof;
    // Reading the instance's profile needs its own kernel access, so a success here shows that the
    // access was opened again after the refusal.
    EXPECT_EQ(qzmlDeviceGetMpcProfileInfo(i4, &prof), QZML_SUCCESS);
    EXPECT_EQ(prof.id, 1u);

    // An accepted change leaves them without access until the devices are
    // built again: they fail in order.
    parent->configureStatus = 0;
    EXPECT_EQ(qzmlDeviceSetMpcConfiguration(p, 1), QZML_SUCCESS);
    EXPECT_NE(qzmlDeviceGetMpcProfileInfo(i4, &prof), QZML_SUCCESS);
}

// After an accepted change the other devices stay without kernel access: each
// query that needs it answers 2 and leaves what a failure of its driver query
// leaves (the record cleared before the call, the zero record, 0), never "not
// supported".
TEST_F(MpcEndToEnd, DevicesReleasedByAChangeAnswer2WithTheOutputsOfAFailure) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *w = byUuid(kWholeUuid), *i4 = byUuid(kInstance4Uuid);
    QzmlGpu *gpu = nullptr;
    // Taken before the change, while the whole GPU still has its access, so that the temperature
    // row tests the query and not the making of the handle.
    ASSERT_EQ(qzmlDeviceInitGpu(w, &gpu), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceSetMpcConfiguration(p, 1), QZML_SUCCESS);

    // One row per query. The call writes through a raw byte pointer, so that records of different
    // types can be checked by the same loop.
    struct Row {
        const char *name;
        std::function<QzmlReturn(unsigned char *)> call;
        size_t zeros;  // leading bytes a failed query sets to 0
    };
    const Row rows[] = {
        {"qzmlDeviceGetPciInfo of an instance",
         [&](unsigned char *o) { return qzmlDeviceGetPciInfo(i4, reinterpret_cast<QzmlPciInfo *>(o)); },
         sizeof(QzmlPciInfo)},
        {"qzmlDeviceGetPciInfo",
         [&](unsigned char *o) { return qzmlDeviceGetPciInfo(w, reinterpret_cast<QzmlPciInfo *>(o)); },
         sizeof(QzmlPciInfo)},
        {"qzmlDeviceGetMpcProfileInfo",
         [&](unsigned char *o) { return qzmlDeviceGetMpcProfileInfo(i4, reinterpret_cast<QzmlMpcProfile *>(o)); },
         sizeof(QzmlMpcProfile)},
        {"qzmlDeviceCountFan", [&](unsigned char *o) { return qzmlDeviceCountFan(w, reinterpret_cast<unsigned *>(o)); },
         4},
        {"qzmlGpuGetTemperature",
         [&](unsigned char *o) { return qzmlGpuGetTemperature(gpu, reinterpret_cast<unsigned *>(o)); }, 4},
        // The level waits for both devices' PCI records: the first fails, the level stays as it was.
        {"qzmlDeviceGetTopologyLevel",
         [&](unsigned char *o) {
             // The parent made the change and kept its access, so the whole GPU, given first, is
             // the one whose record fails.
             return qzmlDeviceGetTopologyLevel(w, p, reinterpret_cast<QzmlDeviceTopologyLevel *>(o));
         },
         0},
    };
    for (const Row &row : rows) {
        // Must be at least as large as the largest record above and aligned for it. The bytes
        // beyond the record catch a write past its end.
        alignas(8) unsigned char out[256];
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(row.call(out), QZML_ERROR_DRIVER_ACCESS) << row.name;
        size_t wrong = 0;
        // For the fan count, with 4 zeros, bytes 0 to 3 must be 0 and the other 252 still 0xA5.
        // Counting the wrong bytes gives one failure per row instead of one for each byte.
        for (size_t k = 0; k < sizeof out; ++k) wrong += out[k] != (k < row.zeros ? 0 : 0xA5);
        EXPECT_EQ(wrong, 0u) << row.name;
    }
}

// A GPU released by another device's accepted change has no access of its
// own to reset through: its reset answers 2 without reaching the driver,
// opens only the other devices again, and leaves it released; a reset of
// another device opens it again.
TEST_F(MpcEndToEnd, AGpuReleasedByAChangeStaysReleasedThroughItsOwnReset) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *w = byUuid(kWholeUuid);
    QzmlPciInfo before, pci;
    ASSERT_EQ(qzmlDeviceGetPciInfo(w, &before), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceSetMpcConfiguration(p, 1), QZML_SUCCESS);

    EXPECT_EQ(qzmlDeviceReset(w), QZML_ERROR_DRIVER_ACCESS);
    // The reset answers before anything is sent. The query that follows fails too, so the GPU
    // wasn't opened again on the way.
    EXPECT_TRUE(kernel->commands(qzsim::intf::kResetDevice).empty());
    EXPECT_EQ(qzmlDeviceGetPciInfo(w, &pci), QZML_ERROR_DRIVER_ACCESS);
    // The parent kept its access through both.
    QzmlMpcConfiguration conf;
    EXPECT_EQ(qzmlDeviceGetMpcConfiguration(p, &conf), QZML_SUCCESS);

    // The parent's reset (4: not a whole GPU) opens every other device again.
    EXPECT_EQ(qzmlDeviceReset(p), QZML_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(qzmlDeviceGetPciInfo(w, &pci), QZML_SUCCESS);
    // The whole record is compared, so the GPU opened again must report exactly what it did before
    // the change.
    EXPECT_EQ(std::memcmp(&pci, &before, sizeof pci), 0);
}

TEST_F(MpcEndToEnd, BatchRefusesInstancesBeforeChangingAnything) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *p = byUuid(kParentUuid), *i4 = byUuid(kInstance4Uuid);
    QzmlDevice *list[] = {p, i4};
    const unsigned ids[] = {1, 1};
    // A count of 0 is a success without work: the library stays up, and the lists are not acted
    // on.
    EXPECT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 0, list, ids), QZML_SUCCESS);
    // The parent alone would be accepted and stands first. That no configuration request was sent
    // shows that the whole list is checked before the first change.
    EXPECT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 2, list, ids), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 2, nullptr, ids), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(kernel->commands(12).empty());
    // The handles are still good.
    EXPECT_EQ(uuidOf(p), kParentUuid);
}

TEST_F(MpcEndToEnd, BatchSplitsInUuidOrderAndLeavesTheLibraryShutDown) {
    splitWholeGpuOnSwitch();
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    // Given whole GPU first, the same parent twice: the parent (lower UUID)
    // goes first with the id of its first occurrence.
    QzmlDevice *list[] = {byUuid(kWholeUuid), byUuid(kParentUuid), byUuid(kParentUuid)};
    // The ids belong to the list by position: 3 for the whole GPU, 1 for the parent, and 2 for the
    // parent's second entry, which is dropped. The UUIDs begin with 40 and 10, so the parent is
    // handled first.
    const unsigned ids[] = {3, 1, 2};
    ASSERT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 3, list, ids), QZML_SUCCESS);
    // The parent is already in MPC mode and only gets a configuration; the whole GPU has to be
    // switched on before it can be given one.
    EXPECT_TRUE(parent->switched.empty());
    EXPECT_EQ(parent->configured, (std::vector<uint16_t>{1}));
    EXPECT_EQ(whole->switched, (std::vector<uint8_t>{1}));
    EXPECT_EQ(whole->configured, (std::vector<uint16_t>{3}));
    const auto order = kernel->requests();
    // Finds the first request of one interface sent to one node. The size is tested first, so a
    // frame too short to carry the interface id is passed over before the id is read.
    const auto at = [&order](unsigned nodeNo, uint16_t id) {
        return std::find_if(order.begin(), order.end(), [&](const qzsim::Request &r) {
            return r.node == nodeNo && r.code == qzsim::kFrameCode && r.sent.size() > 40 && r.intfId() == id;
        });
    };
    // Both iterators point into the same copy of the requests, so the smaller one was sent
    // earlier. The vectors checked above already show that both requests were made.
    EXPECT_LT(at(0, 12), at(1, 15));

    unsigned count = 9;
    // The library handle outlives the batch and counts 0 devices, while the device handles taken
    // earlier are refused. A caller has to initialise again to use the new instances.
    EXPECT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    char text[48];
    EXPECT_EQ(qzmlDeviceGetUUID(list[0], text, sizeof text), QZML_ERROR_UNKNOWN);
}

TEST_F(MpcEndToEnd, FailedBatchSwitchesOffOnlyWhatItSwitchedOn) {
    splitWholeGpuOnSwitch();
    whole->configureStatus = 1;  // the driver refuses the configuration
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *list[] = {byUuid(kParentUuid), byUuid(kWholeUuid)};
    const unsigned ids[] = {1, 2};
    EXPECT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 2, list, ids), QZML_ERROR_INVALID_ARGUMENT);
    // The parent's configuration had succeeded before the whole GPU's was refused, and it stays:
    // there is no second request that puts the old one back.
    EXPECT_EQ(parent->configured, (std::vector<uint16_t>{1}));
    EXPECT_TRUE(parent->switched.empty());
    // Switched on by this batch and off again after the refusal. The parent was on beforehand, so
    // the undo leaves it alone.
    EXPECT_EQ(whole->switched, (std::vector<uint8_t>{1, 0}));
    unsigned count = 0;
    EXPECT_EQ(qzmlLibraryCountDevice(library, &count), QZML_SUCCESS);
    // Unlike a successful batch, a failed one leaves the library with its devices built.
    EXPECT_GT(count, 0u);
}

// A step that throws still gets its undo: the library built again after the
// whole GPU's switch meets an exception (its new instance's description is
// lost once); the call answers 999 and the GPU is switched off again.
TEST_F(MpcEndToEnd, BatchThatThrowsAfterASwitchSwitchesItOffAgain) {
    splitWholeGpuOnSwitch();
    auto describe = qzsim::description({.node = 6,
                                        .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0),
                                        .uuidSeed = 0x60,
                                        .cores = 8,
                                        .memoryBytes = 8ull << 30,
                                        .role = 2,
                                        .mpcInstanceId = 0,
                                        .mpcCapable = false});
    // Shared, because the handler keeps its own copy of the pointer while the test reads the flag
    // at the end.
    auto lost = std::make_shared<bool>(true);
    // Takes the place of the handler from the constructor. The first request clears the flag and
    // throws; later ones are answered as usual, so rebuilding the devices after the undo can
    // succeed.
    kernel->gpu(6).handle(8, 2, [describe, lost](qzsim::Bytes &data) {
        if (std::exchange(*lost, false)) throw std::runtime_error("the description was lost");
        return describe(data);
    });
    // Node 6 is not listed yet, so this initialisation doesn't use up the one exception.
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *list[] = {byUuid(kWholeUuid)};
    const unsigned ids[] = {2};
    EXPECT_EQ(qzmlLibrarySetMpcConfigurationInBatch(library, 1, list, ids), QZML_ERROR_UNKNOWN);
    // Shows that the exception really was met, so the error above doesn't come from some earlier
    // check.
    EXPECT_FALSE(*lost);
    EXPECT_EQ(whole->switched, (std::vector<uint8_t>{1, 0}));
    // The exception came between the switch and the configuration, so no configuration was sent.
    EXPECT_TRUE(whole->configured.empty());
}

}  // namespace
