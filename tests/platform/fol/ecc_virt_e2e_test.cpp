// The ECC feature of a simulated JD1 GPU and the virtual-GPU feature of a
// simulated WB2 GPU with mediated devices, through the device manager, the
// real access point, the mdev sysfs tree and the protocol-1 commands.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fol/device_manager.h"
#include "platform/fol/device_object.h"
#include "sim/description.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace feattest {
namespace {

using namespace qzmp;

constexpr const char *kVgpuUuid = "5f0c5a3e-8f0e-4c6a-9d2b-6a1f3c2d4e5f";

// Sets up one node with two GPUs and leaves starting it to the tests, which call dm.init() before
// they look up a device. The expectations rely on list position 0 being the WB2 GPU at 3b and
// position 1 the JD1 GPU at 5e. gtest makes a new fixture for each test, so an ECC mode changed in
// one test does not reach another.
class EccVirtEndToEnd : public ::testing::Test {
protected:
    EccVirtEndToEnd() {
        node.disableVpu("1\n");
        // Family 3 goes with the Wb2 model below and family 4 with Jd1. The address, the misc
        // number and the kernel->gpu(n) that the model is attached to have to agree for each GPU.
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        // The two types differ in what the tests look at: qzgpu-3 has 3 instances free and a limit
        // of 4, qzgpu-4 has none free and a limit of 2. That zero is what keeps qzgpu-4 out of
        // getAvailableVirtTypes() while getSupportedVirtTypes() still lists it.
        node.mdevParent("0000:3b:00.0",
                        {{.id = "qzgpu-3",
                          .description = "max_resolution=1920x1080, framebuffer=2048, max_instances=4\n",
                          .available = "3\n"},
                         {.id = "qzgpu-4",
                          .description = "max_resolution=3840x2160, framebuffer=4096, max_instances=2\n",
                          .available = "0\n"}});
        // The id 5 has to match in three places: this attribute, the key in wb2->vgpus and the
        // last field of the cuid that the mediated device test builds.
        node.mdevDevice("0000:3b:00.0", {.uuid = kVgpuUuid, .type = "qzgpu-3", .vgpuId = "5\n"});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) kernel->gpu(n).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        kernel->gpu(0).handle(8, 2, qzsim::description({.node = 0, .sbdf = makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x30}));
        kernel->gpu(1).handle(8, 2, qzsim::description({.node = 1, .sbdf = makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x60}));

        wb2->arch = qzsim::GpuModel::Wb2;
        wb2->vgpus[5] = {.util = 37, .total = 4ull << 30, .used = 1ull << 30};
        wb2->attach(kernel->gpu(0));

        jd1->arch = qzsim::GpuModel::Jd1;
        jd1->eccMode = 1;
        jd1->retiredCount0 = 2;
        jd1->retiredCount1 = 5;
        jd1->retired = {{0x7000, 1}, {0x9000, 2}};
        jd1->pending = {{3, 0xa000, 0xb000}};
        // The two keys swap their first two numbers, so a request with those fields packed in the
        // wrong order would return 12 instead of the expected 99.
        jd1->eccErrors[{1, 0, 1}] = 12;
        jd1->eccErrors[{0, 1, 1}] = 99;
        jd1->attach(kernel->gpu(1));
    }

    // Gives null when the listing fails or is too short for the index. The state of getDevice() is
    // dropped and only its value passed on.
    std::shared_ptr<DeviceObj> device(size_t index) {
        const auto list = dm.listDevice();
        if (list.state != QZMP_OK || list.value.size() <= index) return nullptr;
        return dm.getDevice(list.value[index]).value;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> wb2 = std::make_shared<qzsim::GpuModel>();
    std::shared_ptr<qzsim::GpuModel> jd1 = std::make_shared<qzsim::GpuModel>();
    // Declared last, so it is destroyed first, while the node and the models still exist.
    DeviceManager dm;
};

TEST_F(EccVirtEndToEnd, Jd1EccQueriesAndSettingsReachTheDriver) {
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto gpu = device(1);
    ASSERT_TRUE(gpu && gpu->eccFeat);
    EXPECT_FALSE(device(0)->eccFeat) << "only the JD1 GPU has the ECC feature";
    const auto &ecc = *gpu->eccFeat;

    const auto count = ecc.getRetiredPageCount();
    EXPECT_EQ(count.state, QZMP_OK);
    EXPECT_EQ(count.value.pageCount0, 2u);
    EXPECT_EQ(count.value.pageCount1, 5u);

    const auto pages = ecc.getRetiredPageInfo({1, 2});
    ASSERT_EQ(pages.state, QZMP_OK);
    ASSERT_EQ(pages.value.pages.size(), 2u);
    EXPECT_EQ(pages.value.pages[1].word0, 0x9000u);
    EXPECT_EQ(pages.value.pages[1].word1, 2u);

    const auto pending = ecc.getPendingErrorInfo({1});
    ASSERT_EQ(pending.state, QZMP_OK);
    ASSERT_EQ(pending.value.entries.size(), 1u);
    EXPECT_EQ(pending.value.entries[0].word0, 3u);
    EXPECT_EQ(pending.value.entries[0].word2, 0xb000u);

    EXPECT_EQ(ecc.getEccMode().value.currentMode, ECC_MODE_1);
    EXPECT_EQ(ecc.getEccMode().value.pendingFlag, 0u);
    // The flag is read before and after the change: asking for mode 0 while mode 1 is current
    // turns it from 0 to 1.
    EXPECT_EQ(ecc.setEccMode(ECC_MODE_0).state, QZMP_OK);
    EXPECT_EQ(ecc.getEccMode().value.pendingFlag, 1u);
    // The driver refuses a mode it does not know; its state comes back.
    EXPECT_EQ(ecc.setEccMode(static_cast<EccMode>(7)).state, QZMP_INVALID_ARGUMENT);

    const auto errors = ecc.getEccErrorCount({0, 1, 1});
    EXPECT_EQ(errors.state, QZMP_OK);
    EXPECT_EQ(errors.value, 99u);
    // The returned state alone would not show what arrived, so the model's own list must hold
    // exactly one clear, of type 1.
    EXPECT_EQ(ecc.clearEccErrorCount(ECC_COUNTER_TYPE_1).state, QZMP_OK);
    EXPECT_EQ(jd1->eccCleared, std::vector<uint32_t>{1});
}

TEST_F(EccVirtEndToEnd, Wb2ParentListsItsMediatedTypes) {
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto gpu = device(0);
    ASSERT_TRUE(gpu && gpu->virtualFeat);
    const auto &virt = *gpu->virtualFeat;

    const auto types = virt.getSupportedVirtTypes();
    ASSERT_EQ(types.state, QZMP_OK);
    ASSERT_EQ(types.value.size(), 2u);
    // The expected numbers equal max_instances in each type's description, 2 for qzgpu-4 and 4 for
    // qzgpu-3; qzgpu-5 is not declared by the fixture.
    EXPECT_EQ(virt.findVirtType("qzgpu-4").value, 2u);
    EXPECT_EQ(virt.findVirtType("qzgpu-3").value, 4u);
    EXPECT_EQ(virt.findVirtType("qzgpu-5").state, QZMP_NOT_FOUND);

    const auto free = virt.getAvailableInstances("qzgpu-3");
    EXPECT_EQ(free.state, QZMP_OK);
    EXPECT_EQ(free.value, 3u);
    // A caller's identifier never leaves the parent's type directory.
    EXPECT_EQ(virt.getAvailableInstances("../mdev_supported_types/qzgpu-3").state, QZMP_INVALID_ARGUMENT);
    const auto available = virt.getAvailableVirtTypes();
    ASSERT_EQ(available.state, QZMP_OK);
    ASSERT_EQ(available.value.size(), 1u);
    EXPECT_EQ(available.value[0].typeId.value, "qzgpu-3");

    // Usage is a question for the mediated device; the parent has the feature object but refuses
    // this query.
    EXPECT_EQ(virt.getVgpuUtil().state, QZMP_NOT_SUPPORTED);
}

TEST_F(EccVirtEndToEnd, MediatedDeviceReportsItsUsage) {
    ASSERT_EQ(dm.init().state, QZMP_OK);
    // The cuid is put together by hand from the parent's address and vGPU id 5, so the lookup does
    // not depend on where the device stands in a listing.
    const DevCuid cuid{DEV_TYPE_MDEV, DEV_ARCH_WB2, makeSbdf(0, 0x3b, 0, 0), 5};
    const auto vgpu = dm.getDevice(cuid);
    ASSERT_EQ(vgpu.state, QZMP_OK);
    ASSERT_TRUE(vgpu.value && vgpu.value->virtualFeat);
    const auto &virt = *vgpu.value->virtualFeat;

    EXPECT_EQ(virt.getSupportedVirtTypes().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(virt.getVgpuId().value, 5u);
    const auto type = virt.getVirtType();
    ASSERT_EQ(type.state, QZMP_OK);
    EXPECT_EQ(type.value.typeId.value, "qzgpu-3");
    EXPECT_EQ(type.value.maxInstances.value, 4u);

    const auto util = virt.getVgpuUtil();
    EXPECT_EQ(util.state, QZMP_OK);
    EXPECT_EQ(util.value, 37u);
    const auto memory = virt.getGuestMemoryUsage();
    ASSERT_EQ(memory.state, QZMP_OK);
    EXPECT_EQ(memory.value.total.value, 4ull << 30);
    EXPECT_EQ(memory.value.used.value, 1ull << 30);
}

}  // namespace
}  // namespace feattest
