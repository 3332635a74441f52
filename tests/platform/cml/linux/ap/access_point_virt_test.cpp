#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/ap_fixture.h"

namespace aptest {
namespace {

const char *const kVgpuUuid = "1b2c3d4e-0000-4000-8000-00aabbccddee";

class ApVirt : public ApFixture {
protected:
    // The tree holds a parent GPU with two types, qzgpu-3 with 2 free instances and qzgpu-4 with
    // none, and one virtual GPU of type qzgpu-3 whose vgpu_id is 5.
    ApVirt() {
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .deviceId = 0x0342, .misc = {0}});
        node.mdevParent("0000:3b:00.0", {{.id = "qzgpu-3", .available = "2\n"}, {.id = "qzgpu-4", .available = "0\n"}});
        node.mdevDevice("0000:3b:00.0", {.uuid = kVgpuUuid, .type = "qzgpu-3", .vgpuId = "5\n"});
    }
    // For a mediated device the id is the vGPU id, while the address is that of the parent GPU.
    DevCuid vgpu(uint64_t id = 5) { return cuidOf(DEV_TYPE_MDEV, DEV_ARCH_WB2, id, makeSbdf(0, 0x3b, 0, 0)); }
};

TEST_F(ApVirt, StartsOnTheParentsNodes) {
    auto ap = make(vgpu());
    ASSERT_EQ(ap->init().state, QZMP_OK);
    // The number in the name comes from the parent's misc entry, 0 here, and not from the vGPU id
    // 5.
    EXPECT_EQ(ctx.miscNames, std::vector<std::string>{"qzgpu.0"});
    EXPECT_EQ(log.count("virtual device sbdf  0000:3b:00.0  vgpu id  5  use misc name  qzgpu.0 "), 1u);
    EXPECT_EQ(ap->getDevDesc().uuid, kVgpuUuid);
    EXPECT_EQ(ap->getDevDesc().sbdf, "0000:3b:00.0");
    EXPECT_EQ(ap->getDevDesc().gpuPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(misc().arch.load(), 0xFFFFFFFFu);  // the parent's provider gets no chip family
    EXPECT_TRUE(ctx.renderNames.empty());        // video unit off
}

TEST_F(ApVirt, FailedAttemptsKeepTheirContexts) {
    // No mediated device carries vGPU id 9: the lookup finds nothing.
    auto ap = make(vgpu(9));
    EXPECT_EQ(ap->init().state, QZMP_NOT_FOUND);
    EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
    // The access point still holds its reference, unlike a physical GPU after a failed start. The
    // retry below therefore runs init on the same context: inits reaches 2 while only one name was
    // requested.
    EXPECT_EQ(ctx.misc.use_count(), 2);
    node.mdevDevice("0000:3b:00.0",
                    {.uuid = "2b2c3d4e-0000-4000-8000-00aabbccddee", .type = "qzgpu-3", .vgpuId = "9\n"});
    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(ctx.miscNames.size(), 1u);  // the first provider is opened again
    EXPECT_EQ(misc().inits.load(), 2);

    // A parent without misc nodes.
    auto other = make(cuidOf(DEV_TYPE_MDEV, DEV_ARCH_WB2, 5, makeSbdf(0, 0x77, 0, 0)));
    EXPECT_EQ(other->init().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("search from  /sys/bus/pci/drivers/qzgpu/0000:77:00.0/misc failed. return value is  -1 "), 1u);
}

TEST_F(ApVirt, CommandsNameTheVgpu) {
    auto ap = make(vgpu());
    ASSERT_EQ(ap->init().state, QZMP_OK);
    uint32_t seen = 0;
    misc().serve<linux_::QueryVgpuUtil>([&](uint32_t id) {
        seen = id;
        return Sv<uint32_t>::ok(40);
    });
    auto util = ap->doExec<QueryVgpuUtilCmd>();
    EXPECT_EQ(util.state, QZMP_OK);
    EXPECT_EQ(util.value, 40u);
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(ap->doExec<QueryGuestMemoryUsageCmd>().state, QZMP_NOT_SUPPORTED);  // not listed

    auto id = ap->doExec<QueryVgpuIdCmd>();
    EXPECT_EQ(id.state, QZMP_OK);
    EXPECT_EQ(id.value, 5u);
    auto type = ap->doExec<QueryVirtTypeCmd>();
    ASSERT_EQ(type.state, QZMP_OK);
    EXPECT_EQ(type.value.typeId.value, "qzgpu-3");
    // A virtual GPU offers no types of its own.
    EXPECT_EQ(ap->doExec<QuerySupportedVirtTypesCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryAvailableInstancesCmd>(std::string("qzgpu-3")).state, QZMP_NOT_SUPPORTED);

    // The vgpu_id file goes: the read's own state, no kernel call.
    node.remove(node.devicePath("0000:3b:00.0") + "/" + kVgpuUuid + "/qzgpu_vgpu/vgpu_id");
    // The interface has been asked for already, so the unchanged count shows that the id is read
    // from its file before the driver is approached.
    const int asked = misc().asked(linux_::QueryVgpuUtil);
    EXPECT_EQ(ap->doExec<QueryVgpuUtilCmd>().state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(misc().asked(linux_::QueryVgpuUtil), asked);
}

TEST_F(ApVirt, PcieFallbackReadsTheParentsAddress) {
    // The vGPU id (5) names no misc node; the parent's address does.
    auto ap = make(vgpu());
    ASSERT_EQ(ap->init().state, QZMP_OK);
    auto info = ap->doExec<QueryPcieInfoCmd>();
    ASSERT_EQ(info.state, QZMP_OK);
    EXPECT_EQ(info.value.deviceId.value, 0x0342u);
}

TEST_F(ApVirt, ParentTypes) {
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccdd00"));
    auto gpu = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0, makeSbdf(0, 0x3b, 0, 0)));
    ASSERT_EQ(gpu->init().state, QZMP_OK);
    auto all = gpu->doExec<QuerySupportedVirtTypesCmd>();
    ASSERT_EQ(all.state, QZMP_OK);
    ASSERT_EQ(all.value.size(), 2u);
    EXPECT_EQ(all.value[1].typeId.value, "qzgpu-4");
    // qzgpu-4 has 0 instances left and drops out, which leaves qzgpu-3 alone.
    auto free = gpu->doExec<QueryAvailableVirtTypesCmd>();
    ASSERT_EQ(free.state, QZMP_OK);
    ASSERT_EQ(free.value.size(), 1u);
    auto n = gpu->doExec<QueryAvailableInstancesCmd>(std::string("qzgpu-3"));
    EXPECT_EQ(n.state, QZMP_OK);
    EXPECT_EQ(n.value, 2u);
    EXPECT_EQ(gpu->doExec<QueryVgpuIdCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(gpu->doExec<QueryVirtTypeCmd>().value.name.state, QZMP_NOT_SUPPORTED);
    // A caller's text that is not a type id reads nothing.
    EXPECT_EQ(gpu->doExec<QueryAvailableInstancesCmd>(std::string("../qzgpu-3")).state, QZMP_INVALID_ARGUMENT);

    // The second of two descriptions cannot be read: the types before it.
    node.remove(node.devicePath("0000:3b:00.0") + "/mdev_supported_types/qzgpu-4/description");
    auto cut = gpu->doExec<QuerySupportedVirtTypesCmd>();
    EXPECT_EQ(cut.state, QZMP_FAILURE);
    EXPECT_EQ(cut.value.size(), 1u);
}

}  // namespace
}  // namespace aptest
