// Virtual GPUs through the C interface on a simulated WB2 GPU with two
// mediated types and one mediated device: the parent's types, instances and
// active virtual GPUs, the virtual GPU's own handle with its Gpu and Memory
// components, and the cache that keeps one device per UUID text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/device.h"
#include "src/handles.h"
#include "tests/support/log_capture.h"

namespace {

constexpr const char *kAddr = "0000:3b:00.0";
constexpr const char *kVgpu = "5f0c5a3e-8f0e-4c6a-9d2b-6a1f3c2d4e5f";

class VirtEndToEnd : public ::testing::Test {
protected:
    VirtEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = kAddr, .family = 3, .misc = {0}});
        node.mdevParent(
            kAddr, {{.id = "qzgpu-3",
                     .description = "max_resolution=1920x1080, framebuffer=2048, max_encode_num=3, max_decode_num=5, "
                                    "max_qz_virtual_display=2, max_instances=4\n",
                     .available = "3\n"},
                    {.id = "qzgpu-4",
                     .name = "QZV 4Q\n",
                     .description = "max_resolution=3840x2160, framebuffer=4096, max_encode_num=2, max_decode_num=4, "
                                    "max_qz_virtual_display=1, max_instances=2\n",
                     .available = "0\n"}});
        node.mdevDevice(kAddr, {.uuid = kVgpu, .type = "qzgpu-3", .vgpuId = "5\n"});
        node.install(kernel);
        kernel->gpu(0).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        kernel->gpu(0).handle(8, 2,
                              qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x30}));
        wb2->arch = qzsim::GpuModel::Wb2;
        wb2->vgpus[5] = {.util = 37, .total = 4ull << 30, .used = 1ull << 30};
        wb2->attach(kernel->gpu(0));
    }

    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    QzmlDevice *parent() {
        EXPECT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        QzmlDevice *device = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &device), QZML_SUCCESS);
        return device;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> wb2 = std::make_shared<qzsim::GpuModel>();
    QzmlLibrary *library = nullptr;
};

TEST_F(VirtEndToEnd, ParentGpuReportsItsTypesInstancesAndActiveVirtualGpus) {
    QzmlDevice *gpu = parent();
    ASSERT_NE(gpu, nullptr);
    unsigned int n = 99;
    EXPECT_EQ(qzmlDeviceCountSupportedVirtTypes(gpu, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 2u);
    QzmlVirtType types[2];
    ASSERT_EQ(qzmlDeviceGetSupportedVirtTypes(gpu, types, 2), QZML_SUCCESS);
    EXPECT_STREQ(types[0].typeId, "qzgpu-3");
    EXPECT_STREQ(types[0].name, "QZV 2Q");
    EXPECT_STREQ(types[0].deviceApi, "vfio-pci");
    EXPECT_EQ(types[0].maxResolutionWidth, 1920u);
    EXPECT_EQ(types[0].maxResolutionHeight, 1080u);
    EXPECT_EQ(types[0].frameBuffer, 2048u);
    EXPECT_EQ(types[0].maxInstances, 4u);
    EXPECT_STREQ(types[1].typeId, "qzgpu-4");
    EXPECT_STREQ(types[1].name, "QZV 4Q");
    EXPECT_EQ(types[1].maxResolutionWidth, 3840u);
    EXPECT_EQ(types[1].maxInstances, 2u);

    // Only qzgpu-3 has free instances.
    EXPECT_EQ(qzmlDeviceCountAvailVirtTypes(gpu, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 1u);
    QzmlVirtType available[2];
    ASSERT_EQ(qzmlDeviceGetAvailVirtTypes(gpu, available, 2), QZML_SUCCESS);
    EXPECT_STREQ(available[0].typeId, "qzgpu-3");
    EXPECT_STREQ(available[1].typeId, "");

    EXPECT_EQ(qzmlDeviceCountAvailVirtDevices(gpu, "qzgpu-3", &n), QZML_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(qzmlDeviceCountAvailVirtDevices(gpu, "qzgpu-4", &n), QZML_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(qzmlDeviceCountMaxVirtDevices(gpu, "qzgpu-4", &n), QZML_SUCCESS);
    EXPECT_EQ(n, 2u);
    // Looked up by its identifier, never by its name.
    EXPECT_EQ(qzmlDeviceCountMaxVirtDevices(gpu, "QZV 4Q", &n), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(gpu, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 1u);
    char uuids[2 * 37];
    std::memset(uuids, 'x', sizeof uuids);
    // No room for the terminator: 6, and the entries are cleared all the same.
    EXPECT_EQ(qzmlDeviceGetActiveVirtDeviceUuids(gpu, uuids, 36, 2), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(uuids[0], '\0');
    EXPECT_EQ(uuids[71], '\0');
    EXPECT_EQ(uuids[72], 'x');
    EXPECT_EQ(qzmlDeviceGetActiveVirtDeviceUuids(gpu, uuids, 37, 2), QZML_SUCCESS);
    EXPECT_STREQ(uuids, kVgpu);
    EXPECT_STREQ(uuids + 37, "");

    // The type and vGPU id belong to a virtual GPU's own handle.
    QzmlVirtType own;
    std::memset(&own, 1, sizeof own);
    EXPECT_EQ(qzmlDeviceGetVirtType(gpu, &own), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(own.maxInstances, 0u);
    EXPECT_STREQ(own.typeId, "");
    EXPECT_EQ(qzmlDeviceGetVgpuId(gpu, &n), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(n, 0u);
}

TEST_F(VirtEndToEnd, VirtualGpuHandleAnswersForItsGuest) {
    QzmlDevice *gpu = parent();
    ASSERT_NE(gpu, nullptr);
    QzmlDevice *vgpu = nullptr;
    ASSERT_EQ(qzmlDeviceInitVirtDevice(gpu, kVgpu, &vgpu), QZML_SUCCESS);
    ASSERT_NE(vgpu, nullptr);
    EXPECT_NE(vgpu, gpu);

    char text[64];
    ASSERT_EQ(qzmlDeviceGetUUID(vgpu, text, sizeof text), QZML_SUCCESS);
    EXPECT_STREQ(text, kVgpu);
    char parentUuid[64], phyUuid[64];
    ASSERT_EQ(qzmlDeviceGetUUID(gpu, parentUuid, sizeof parentUuid), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceGetPhyDeviceUuid(vgpu, phyUuid, sizeof phyUuid), QZML_SUCCESS);
    EXPECT_STREQ(phyUuid, parentUuid);
    unsigned int n = 99;
    EXPECT_EQ(qzmlDeviceGetIndex(vgpu, &n), QZML_ERROR_NOT_SUPPORTED) << "a virtual GPU has no index";

    QzmlVirtType type;
    ASSERT_EQ(qzmlDeviceGetVirtType(vgpu, &type), QZML_SUCCESS);
    EXPECT_STREQ(type.typeId, "qzgpu-3");
    EXPECT_EQ(type.maxResolutionHeight, 1080u);
    EXPECT_EQ(type.maxInstances, 4u);
    EXPECT_EQ(qzmlDeviceGetVgpuId(vgpu, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 5u);
    // A mediated device offers no types of its own.
    EXPECT_EQ(qzmlDeviceCountAvailVirtTypes(vgpu, &n), QZML_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(vgpu, &n), QZML_ERROR_NOT_SUPPORTED);

    QzmlGpu *g = nullptr;
    QzmlMemory *m = nullptr;
    ASSERT_EQ(qzmlDeviceInitGpu(vgpu, &g), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitMemory(vgpu, &m), QZML_SUCCESS);
    EXPECT_EQ(qzmlGpuGetGuestUtilization(g, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 37u);
    EXPECT_EQ(qzmlGpuGetTemperature(g, &n), QZML_ERROR_NOT_SUPPORTED);
    unsigned long long bytes = 0;
    EXPECT_EQ(qzmlMemoryGetGuestTotal(m, &bytes), QZML_SUCCESS);
    EXPECT_EQ(bytes, 4ull << 30);
    EXPECT_EQ(qzmlMemoryGetGuestUsed(m, &bytes), QZML_SUCCESS);
    EXPECT_EQ(bytes, 1ull << 30);
    EXPECT_EQ(qzmlMemoryGetGuestUtilization(m, &n), QZML_SUCCESS);
    EXPECT_EQ(n, 25u);

    // The deprecated free keeps the handle usable.
    EXPECT_EQ(qzmlDeviceFreeVirtDevice(vgpu), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceGetVgpuId(vgpu, &n), QZML_SUCCESS);

    // The virtual GPU goes with its parent at the last shut-down.
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    library = nullptr;
    n = 77;
    EXPECT_EQ(qzmlDeviceGetVgpuId(vgpu, &n), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzmlGpuGetGuestUtilization(g, &n), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(n, 77u);
}

TEST_F(VirtEndToEnd, OneDevicePerUuidTextKeptWhileItsParentLives) {
    QzmlDevice *gpu = parent();
    ASSERT_NE(gpu, nullptr);
    QzmlDevice *first = nullptr, *again = nullptr;
    ASSERT_EQ(qzmlDeviceInitVirtDevice(gpu, kVgpu, &first), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitVirtDevice(gpu, kVgpu, &again), QZML_SUCCESS);
    EXPECT_EQ(again, first);

    {
        // The driver writes UUIDs in lower case; the text is compared byte for
        // byte, so the upper-case form names no virtual GPU.  Not finding one
        // is no failure to log.
        qztest::LogCapture log(qzsdk::LOG_WARNING);
        std::string upper = kVgpu;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        QzmlDevice *other = nullptr;
        EXPECT_EQ(qzmlDeviceInitVirtDevice(gpu, upper.c_str(), &other), QZML_ERROR_NOT_FOUND);
        EXPECT_EQ(qzmlDeviceInitVirtDevice(gpu, "5f0c5a3e-8f0e-4c6a-9d2b-6a1f3c2d4e5", &other), QZML_ERROR_NOT_FOUND);
        EXPECT_EQ(other, nullptr);
        EXPECT_TRUE(log.all().empty());
    }

    // Once built, the device is not looked for again: the cache answers even
    // after the mediated device has left the system.
    node.remove("/sys/bus/mdev/devices/" + std::string(kVgpu));
    node.remove(node.devicePath(kAddr) + "/" + kVgpu);
    unsigned int active = 9;
    EXPECT_EQ(qzmlDeviceCountActiveVirtDevices(gpu, &active), QZML_SUCCESS);
    EXPECT_EQ(active, 0u);
    char uuids[37];
    std::memset(uuids, 'x', sizeof uuids);
    EXPECT_EQ(qzmlDeviceGetActiveVirtDeviceUuids(gpu, uuids, sizeof uuids, 1), QZML_SUCCESS);
    EXPECT_EQ(std::string(uuids, sizeof uuids), std::string(sizeof uuids, '\0'));
    QzmlDevice *cached = nullptr;
    EXPECT_EQ(qzmlDeviceInitVirtDevice(gpu, kVgpu, &cached), QZML_SUCCESS);
    EXPECT_EQ(cached, first);

    // A hit hands the device back without touching the caller's code.
    const auto device = qzml::resolve(gpu);
    ASSERT_TRUE(device);
    QzmlReturn code = QZML_ERROR_IN_USE;
    const auto hit = device->initializeVirtualDevice(kVgpu, &code);
    EXPECT_EQ(code, QZML_ERROR_IN_USE);
    EXPECT_EQ(hit, qzml::resolve(first));
}

}  // namespace
