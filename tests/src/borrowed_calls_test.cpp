// Queries that borrow the object behind their handle: a GPU whose device goes
// on another thread while a query runs on it stays whole until the query has
// returned, and its handle answers 999 afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/model_manager.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/feat_objs.h"
#include "src/device.h"
#include "src/gpu.h"
#include "src/handles.h"

namespace {

// A temperature feature that holds the query inside it until the device's
// last reference is about to go, and reads its own member afterwards.
struct HeldTemperature : qzmp::GpuFeatObj {
    HeldTemperature(std::atomic<bool> &inside, std::atomic<bool> &ending)
        : GpuFeatObj(nullptr), inside_(inside), ending_(ending) {}
    qzmp::Sv<float> getTemperature() const override {
        inside_.store(true);
        while (!ending_.load()) std::this_thread::yield();
        // Long enough for the device's end to reach its GPU while the query
        // is still here.
        for (int turn = 0; turn < 20000; ++turn) std::this_thread::yield();
        return qzmp::Sv<float>::ok(reading_[0]);
    }

private:
    std::atomic<bool> &inside_;
    std::atomic<bool> &ending_;
    std::vector<float> reading_ = std::vector<float>(64, 42.0f);
};

class DescribedObject final : public qzmp::DeviceObj {
public:
    DescribedObject() : DeviceObj(qzmp::DevCuid{}, std::make_shared<qzmp::ModelManager>()) {
        desc_ = qzmp::Sv<qzmp::DevDesc>::ok({});
    }
    qzmp::Sv<int> initFeatObjs() override { return qzmp::Sv<int>::ok(0); }
};

TEST(BorrowedCalls, AGpuEndedDuringAQueryGoesOnlyAfterIt) {
    std::atomic<bool> inside{false}, ending{false};
    auto object = std::make_shared<DescribedObject>();
    object->gpuFeat = std::make_shared<HeldTemperature>(inside, ending);
    auto device = qzml::Device::create("borrowed", nullptr, qzmp::DEV_TYPE_PHY, object, nullptr);
    object.reset();
    QzmlGpu *gpu = nullptr;
    ASSERT_EQ(qzml::gpuHandleRegistry().getOrCreate(device->components<qzml::Gpu>().front(), &gpu), QZML_SUCCESS);

    unsigned int temperature = 0;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    std::thread query([&] { code = qzmlGpuGetTemperature(gpu, &temperature); });
    while (!inside.load()) std::this_thread::yield();
    ending.store(true);
    device.reset();  // the device, its GPU and the feature go here
    query.join();

    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_EQ(temperature, 42u);
    EXPECT_EQ(qzmlGpuGetTemperature(gpu, &temperature), QZML_ERROR_UNKNOWN);
}

}  // namespace
