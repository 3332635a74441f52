// What a batch MPC configuration leaves of the handles of the devices it
// drops, on a simulated node of one whole WB2 GPU that can be partitioned:
// a call that reached a device before the batch (by its handle, or by a
// look-up of the library's devices) and makes a handle for it, or for one of
// its components, after the batch cleared the registries gets none.  The
// calls are played here at the registries, the straddle fixed in place: the
// device held across the batch as such a call holds it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "include/qzml.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/mpc_model.h"
#include "sim/node.h"
#include "src/device.h"
#include "src/gpu.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/memory.h"

namespace {

const char kWholeGpuUuid[] = "40414243-4445-4647-4849-4a4b4c4d4e4f";

class BatchHandles : public ::testing::Test {
protected:
    BatchHandles() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:5e:00.0", .family = 3, .misc = {1}});
        node.install(kernel);
        kernel->gpu(1).offer(8, 1, 2);
        kernel->gpu(1).handle(8, 2,
                              qzsim::description({.node = 1,
                                                  .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0),
                                                  .uuidSeed = 0x40,
                                                  .cores = 8,
                                                  .memoryBytes = 8ull << 30}));
        whole->profiles = {{1, "1c.8g", 1, 8ull << 30}};
        whole->configurations = {{1, "1x1c", {1}}};
        whole->attach(kernel->gpu(1));
    }
    void TearDown() override {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::MpcModel> whole = std::make_shared<qzsim::MpcModel>();
    QzmlLibrary *library = nullptr;
};

TEST_F(BatchHandles, ADeviceReachedBeforeABatchGetsNoHandleAfterIt) {
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByUuid(library, kWholeGpuUuid, &device), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceInitGpu(device, &gpu), QZML_SUCCESS);
    // Reached through its handle, and found by a look-up of the library's devices.
    const qzml::Resolved<qzml::Device> held = qzml::resolve(device);
    ASSERT_TRUE(held);
    uint64_t foundIn = 0;
    const std::shared_ptr<qzml::Device> found = qzml::lockLiveLibrary()->getDeviceByUuid(kWholeGpuUuid, &foundIn);
    ASSERT_EQ(found, held);

    QzmlDevice *list[] = {device};
    const unsigned ids[] = {1};
    qzmlLibrarySetMpcConfigurationInBatch(library, 1, list, ids);
    ASSERT_FALSE(whole->switched.empty()) << "the batch changed nothing";
    EXPECT_EQ(qzml::resolve(device).code, QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::resolve(gpu).code, QZML_ERROR_UNKNOWN);

    QzmlDevice *again = nullptr, *looked = nullptr;
    QzmlGpu *ofGpu = nullptr;
    QzmlMemory *ofMemory = nullptr;
    EXPECT_EQ(qzml::getOrCreateDeviceHandle(&again, held, held.era), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::getOrCreateDeviceHandle(&looked, found, foundIn), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::gpuHandleRegistry().getOrCreate(held->components<qzml::Gpu>().front(), held.era, &ofGpu),
              QZML_ERROR_UNKNOWN);
    EXPECT_EQ(qzml::memoryHandleRegistry().getOrCreate(held->components<qzml::Memory>().front(), held.era, &ofMemory),
              QZML_ERROR_UNKNOWN);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(looked, nullptr);
    EXPECT_EQ(ofGpu, nullptr);
    EXPECT_EQ(ofMemory, nullptr);

    // The device found anew gets a live handle.
    QzmlLibrary *next = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&next), QZML_SUCCESS);
    QzmlDevice *now = nullptr;
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(next, kWholeGpuUuid, &now), QZML_SUCCESS);
    EXPECT_EQ(qzmlDeviceInitGpu(now, &ofGpu), QZML_SUCCESS);
    EXPECT_NE(qzml::resolve(ofGpu), nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(next), QZML_SUCCESS);
}

}  // namespace
