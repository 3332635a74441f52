// The virtual-GPU feature over a scripted core model: the supported types read
// once for whole GPUs and MPC parents, the device types each operation serves,
// and the lookup of a type's maximum instances in the cached list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/fol/objects/virtual_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace feattest {
namespace {

// Checks which virtual-GPU operations reach the core model for which device type, and which
// answers are kept. The supported types are read while the feature object is built and then serve
// both the list getter and the lookup by id, whereas the other operations send a command at each
// call. The tests therefore script the supported types before constructing the object, and tell
// cached from fresh answers by counting the commands the port recorded.
MdevVirtType virtType(const std::string &id, Sv<uint32_t> maxInstances) {
    MdevVirtType t;
    t.typeId = Sv<std::string>::ok(id);
    t.maxInstances = maxInstances;
    return t;
}

// Shorthand for a maximum that was read successfully; the overload above also takes one in a
// failure state.
MdevVirtType virtType(const std::string &id, uint32_t maxInstances) {
    return virtType(id, Sv<uint32_t>::ok(maxInstances));
}

// The cast makes the signed result of std::count comparable with the unsigned literals in the
// checks.
size_t count(const std::vector<std::string> &calls, const std::string &name) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

TEST(VirtualFeature, SupportedTypesAreReadOnceForWholeGpusAndMpcParentsOnly) {
    struct Case {
        DevType type;
        bool reads;
    };
    const std::vector<Case> cases = {{DEV_TYPE_UNKN, false}, {DEV_TYPE_PHY, true},   {DEV_TYPE_MPCP, true},
                                     {DEV_TYPE_MPCI, false}, {DEV_TYPE_MDEV, false}, {DEV_TYPE_GDEV, false}};
    for (const auto &c : cases) {
        Device d(c.type, DEV_ARCH_WB2);
        MdevVirtType named = virtType("qzgpu-3", 4);
        // One failed field inside a successful list: it must neither fail the whole read nor lose
        // its own state.
        named.name = Sv<std::string>(QZMP_FILE_READ_FAILED, "");
        named.frameBuffer = Sv<uint32_t>::ok(2048);
        FEAT_ALWAYS(*d.port, QuerySupportedVirtTypesCmd,
                    Sv<std::vector<MdevVirtType>>::ok({named, virtType("qzgpu-4", 2)}));
        const auto feature = std::make_shared<VirtualFeatObj>(d.model);
        const auto first = feature->getSupportedVirtTypes();
        const auto second = feature->getSupportedVirtTypes();
        const auto found = feature->findVirtType("qzgpu-4");
        // Two list calls and one lookup add up to a single command on the types that read, and to
        // none on the others.
        EXPECT_EQ(count(d.port->calls, "QuerySupportedVirtTypesCmd"), c.reads ? 1u : 0u) << c.type;
        if (!c.reads) {
            EXPECT_EQ(first.state, QZMP_NOT_SUPPORTED) << c.type;
            EXPECT_TRUE(first.value.empty()) << c.type;
            // The lookup reports the refusal of the list itself. QZMP_NOT_FOUND would wrongly
            // suggest that a list was there to search.
            EXPECT_EQ(found.state, QZMP_NOT_SUPPORTED) << c.type;
            continue;
        }
        ASSERT_EQ(first.state, QZMP_OK) << c.type;
        ASSERT_EQ(first.value.size(), 2u);
        // Every field of a record comes back with its own state.
        EXPECT_EQ(first.value[0].typeId.value, "qzgpu-3");
        EXPECT_EQ(first.value[0].name.state, QZMP_FILE_READ_FAILED);
        EXPECT_EQ(first.value[0].frameBuffer.value, 2048u);
        EXPECT_EQ(first.value[1].typeId.value, "qzgpu-4");
        EXPECT_EQ(second.value.size(), 2u);
        EXPECT_EQ(found.state, QZMP_OK);
        // The maximum of the second record; 4 here would mean that the lookup took the first one.
        EXPECT_EQ(found.value, 2u);
    }
}

TEST(VirtualFeature, AFailedSupportedTypeReadIsReportedForTheObjectsLife) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // The failed answer still carries a record that would match, so the lookup below can show that
    // it looks at the list's state before its contents.
    FEAT_ALWAYS(*d.port, QuerySupportedVirtTypesCmd,
                Sv<std::vector<MdevVirtType>>(QZMP_FILE_READ_FAILED, {virtType("qzgpu-3", 4)}));
    const auto feature = std::make_shared<VirtualFeatObj>(d.model);
    // A good answer arrives after the object was built and has to go unused: the first result,
    // even a failed one, is not read again. A caller who wants a new attempt needs a new object.
    FEAT_ALWAYS(*d.port, QuerySupportedVirtTypesCmd, Sv<std::vector<MdevVirtType>>::ok({virtType("qzgpu-3", 4)}));
    EXPECT_EQ(feature->getSupportedVirtTypes().state, QZMP_FILE_READ_FAILED);
    const auto found = feature->findVirtType("qzgpu-3");
    EXPECT_EQ(found.state, QZMP_FILE_READ_FAILED);
    // Zero, although the record delivered with the failure held a maximum of 4.
    EXPECT_EQ(found.value, 0u);
    EXPECT_EQ(count(d.port->calls, "QuerySupportedVirtTypesCmd"), 1u);
}

TEST(VirtualFeature, FindVirtTypeAnswersTheFirstExactMatchFromTheCache) {
    // Its text equals the id searched for, so it is the field's state, not a mismatch, that
    // decides the two cases using it.
    MdevVirtType unreadable;  // identifier field in a failure state
    unreadable.typeId = Sv<std::string>(QZMP_FILE_READ_FAILED, "qzgpu-3");
    struct Case {
        const char *what;
        std::vector<MdevVirtType> types;
        std::string id;
        QzmpReturn state;
        uint32_t value;
    };
    // The scan goes front to back and stops at the first decisive record. With qzgpu-3 listed as 4
    // and later as 9, the answer is 4. An unreadable id ends the scan with its own state, because
    // it might have been the match, even if a readable match follows; standing after the match it
    // is not reached. Ids compare whole, so qzgpu-3 and qzgpu-30 do not match in either direction.
    // Once a record matches, its maximum is handed on as it is: state QZMP_FAILURE with value 3
    // comes back as both.
    const std::vector<Case> cases = {
        {"first of two",
         {virtType("qzgpu-3", 4), virtType("qzgpu-4", 2), virtType("qzgpu-3", 9)},
         "qzgpu-3",
         QZMP_OK,
         4},
        {"later one", {virtType("qzgpu-3", 4), virtType("qzgpu-4", 2)}, "qzgpu-4", QZMP_OK, 2},
        {"not cached", {virtType("qzgpu-3", 4)}, "qzgpu-5", QZMP_NOT_FOUND, 0},
        {"prefix only", {virtType("qzgpu-3", 4)}, "qzgpu-30", QZMP_NOT_FOUND, 0},
        {"longer cached", {virtType("qzgpu-30", 4)}, "qzgpu-3", QZMP_NOT_FOUND, 0},
        {"empty list", {}, "qzgpu-3", QZMP_NOT_FOUND, 0},
        {"empty ids", {virtType("qzgpu-3", 4), virtType("", 6)}, "", QZMP_OK, 6},
        {"unreadable id first", {unreadable, virtType("qzgpu-3", 4)}, "qzgpu-3", QZMP_FILE_READ_FAILED, 0},
        {"unreadable id after the match", {virtType("qzgpu-3", 4), unreadable}, "qzgpu-3", QZMP_OK, 4},
        {"maximum unread", {virtType("qzgpu-3", Sv<uint32_t>(QZMP_FAILURE, 3))}, "qzgpu-3", QZMP_FAILURE, 3},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_MPCP, DEV_ARCH_WB1);
        FEAT_ALWAYS(*d.port, QuerySupportedVirtTypesCmd, Sv<std::vector<MdevVirtType>>::ok(c.types));
        const auto feature = std::make_shared<VirtualFeatObj>(d.model);
        const auto found = feature->findVirtType(c.id);
        EXPECT_EQ(found.state, c.state) << c.what;
        EXPECT_EQ(found.value, c.value) << c.what;
        // The one command is the read of the list; the lookup sends nothing, whether it finds the
        // id or not.
        EXPECT_EQ(d.port->calls.size(), 1u) << c.what;
    }
}

// Which device types each operation serves; a refused one answers 6 with a
// default value and sends nothing.
TEST(VirtualFeature, OperationsServeTheirDeviceTypesOnly) {
    struct Op {
        const char *command;
        std::vector<DevType> serves;
    };
    const std::vector<DevType> all = {DEV_TYPE_UNKN, DEV_TYPE_PHY,  DEV_TYPE_MPCP,
                                      DEV_TYPE_MPCI, DEV_TYPE_MDEV, DEV_TYPE_GDEV};
    // Wider than the set for the supported types: DEV_TYPE_UNKN and DEV_TYPE_GDEV are served here,
    // although the first test expects the supported list to be refused for them.
    const std::vector<DevType> parents = {DEV_TYPE_UNKN, DEV_TYPE_PHY, DEV_TYPE_MPCP, DEV_TYPE_GDEV};
    const std::vector<DevType> mdev = {DEV_TYPE_MDEV};
    for (const DevType type : all) {
        Device d(type, DEV_ARCH_WB2);
        std::string askedFor;
        // A failure that still carries one record, to show that this answer is passed on with
        // state and list intact.
        FEAT_ALWAYS(*d.port, QueryAvailableVirtTypesCmd,
                    Sv<std::vector<MdevVirtType>>(QZMP_FAILURE, {virtType("qzgpu-3", 4)}));
        // Keeps the argument, so the test can tell that the caller's type id arrived and not just
        // that the command was sent.
        FEAT_ON(*d.port, QueryAvailableInstancesCmd, [&askedFor](const std::string &id) {
            askedFor = id;
            return Sv<uint32_t>::ok(3);
        });
        FEAT_ALWAYS(*d.port, QueryVirtTypeCmd, Sv<MdevVirtType>::ok(virtType("qzgpu-4", 2)));
        FEAT_ALWAYS(*d.port, QueryVgpuIdCmd, Sv<uint32_t>::ok(5));
        // A state other than QZMP_NOT_SUPPORTED, so an answer from the core model cannot be
        // mistaken for the feature's own refusal.
        FEAT_ALWAYS(*d.port, QueryVgpuUtilCmd, Sv<uint32_t>(QZMP_NOT_FOUND, 0));
        GuestMemoryUsage usage;
        usage.used = Sv<uint64_t>::ok(1u << 20);
        usage.total = Sv<uint64_t>::ok(4u << 20);
        FEAT_ALWAYS(*d.port, QueryGuestMemoryUsageCmd, Sv<GuestMemoryUsage>::ok(usage));
        const auto feature = std::make_shared<VirtualFeatObj>(d.model);
        // Drops what construction sent, such as the read of the supported types on a whole GPU, so
        // that the list covers the six operations below alone.
        d.port->calls.clear();

        const auto serves = [type](const std::vector<DevType> &types) {
            return std::find(types.begin(), types.end(), type) != types.end();
        };
        // True for exactly one sending, so a command sent twice fails the checks that expect it.
        const auto sent = [&d](const char *command) { return count(d.port->calls, command) == 1; };

        // All six operations run on every type before anything is checked; the branches below then
        // sort out which were served. DEV_TYPE_MPCI lands in both else branches and gets none of
        // them.
        const auto available = feature->getAvailableVirtTypes();
        const auto instances = feature->getAvailableInstances("qzgpu-3");
        const auto virt = feature->getVirtType();
        const auto id = feature->getVgpuId();
        const auto util = feature->getVgpuUtil();
        const auto memory = feature->getGuestMemoryUsage();

        if (serves(parents)) {
            EXPECT_TRUE(sent("QueryAvailableVirtTypesCmd")) << type;
            EXPECT_EQ(available.state, QZMP_FAILURE) << type;
            EXPECT_EQ(available.value.size(), 1u) << type;
            EXPECT_EQ(instances.state, QZMP_OK) << type;
            EXPECT_EQ(instances.value, 3u) << type;
            EXPECT_EQ(askedFor, "qzgpu-3") << type;
        } else {
            EXPECT_FALSE(sent("QueryAvailableVirtTypesCmd")) << type;
            EXPECT_FALSE(sent("QueryAvailableInstancesCmd")) << type;
            EXPECT_EQ(available.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_TRUE(available.value.empty()) << type;
            EXPECT_EQ(instances.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(instances.value, 0u) << type;
        }
        if (serves(mdev)) {
            EXPECT_EQ(virt.state, QZMP_OK);
            EXPECT_EQ(virt.value.typeId.value, "qzgpu-4");
            EXPECT_EQ(virt.value.maxInstances.value, 2u);
            EXPECT_EQ(id.state, QZMP_OK);
            EXPECT_EQ(id.value, 5u);
            EXPECT_EQ(util.state, QZMP_NOT_FOUND);
            EXPECT_EQ(memory.state, QZMP_OK);
            // 1u << 20 is 1048576 and 4u << 20 is 4194304; the differing amounts would expose
            // swapped fields.
            EXPECT_EQ(memory.value.used.value, 1u << 20);
            EXPECT_EQ(memory.value.total.value, 4u << 20);
        } else {
            for (const char *command :
                 {"QueryVirtTypeCmd", "QueryVgpuIdCmd", "QueryVgpuUtilCmd", "QueryGuestMemoryUsageCmd"})
                EXPECT_FALSE(sent(command)) << command << " type " << type;
            EXPECT_EQ(virt.state, QZMP_NOT_SUPPORTED) << type;
            // A refused record is a default one, so its fields say QZMP_NOT_SUPPORTED themselves
            // and a caller who reads a field without checking the record still sees the refusal.
            EXPECT_EQ(virt.value.typeId.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(virt.value.maxInstances.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(id.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(id.value, 0u) << type;
            EXPECT_EQ(util.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(memory.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(memory.value.used.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(memory.value.total.state, QZMP_NOT_SUPPORTED) << type;
            EXPECT_EQ(memory.value.total.value, 0u) << type;
        }
    }
}

TEST(VirtualFeature, AvailableTypesAndInstancesAreAskedAnewAtEveryCall) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // The handler reads this variable by reference, so changing it between calls changes the next
    // answer. A cached count would still give 2 at the second call, where 1 is expected.
    uint32_t free = 2;
    FEAT_ON(*d.port, QueryAvailableInstancesCmd, [&free](const std::string &) { return Sv<uint32_t>::ok(free); });
    const auto feature = std::make_shared<VirtualFeatObj>(d.model);
    EXPECT_EQ(feature->getAvailableInstances("qzgpu-3").value, 2u);
    free = 1;
    EXPECT_EQ(feature->getAvailableInstances("qzgpu-3").value, 1u);
    // One command per call, unlike the supported types, because the number of free instances can
    // change during the object's life.
    EXPECT_EQ(count(d.port->calls, "QueryAvailableInstancesCmd"), 2u);
}

}  // namespace
}  // namespace feattest
