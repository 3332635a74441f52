// The GPU, fan and memory features of a simulated WB2 and JD1 node, through
// the device manager, the real access point and the protocol-1 commands.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fol/device_manager.h"
#include "platform/fol/physical_device.h"
#include "sim/description.h"
#include "sim/misc/misc_model.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"

namespace feattest {
namespace {

using namespace qzmp;

// Each test owns its DeviceManager, which therefore ends before the node and the models of the
// fixture do. As in the ECC fixture's layout, position 0 is the WB2 GPU and position 1 the JD1
// GPU.
class FeaturesEndToEnd : public ::testing::Test {
protected:
    FeaturesEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) kernel->gpu(n).offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1);
        kernel->gpu(0).handle(8, 2, qzsim::description({.node = 0, .sbdf = makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x20}));
        kernel->gpu(1).handle(8, 2, qzsim::description({.node = 1, .sbdf = makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x40}));

        wb2->arch = qzsim::GpuModel::Wb2;
        // Sensor 1000 is a decoy here, as sensor 3 is on the JD1 model below: the expected answers
        // are 55.5 from sensor 3 and 63.25 from sensor 1000.
        wb2->temperature = {{3, 55.5}, {1000, 99.0}};
        // getClock() is expected to give 1500000000, the highest of domains 73, 77, 81 and 85.
        // Domain 90 is higher still but feeds the memory clock, so including it by mistake would
        // show.
        wb2->clock = {{73, 1200000000u}, {77, 1500000000u}, {81, 1100000000u}, {85, 1000000000u}, {90, 1750000000u}};
        // The expected voltage is the highest of the four, 0.875 at key 19.
        wb2->voltage = {{11, 0.75}, {19, 0.875}, {27, 0.5}, {35, 0.625}};
        wb2->fans = {{40, 2400}, {55, 3100}};
        wb2->attach(kernel->gpu(0));

        jd1->arch = qzsim::GpuModel::Jd1;
        jd1->temperature = {{3, 99.0}, {1000, 63.25}};
        jd1->clock = {{1000, 1300000000u}, {1001, 1750000000u}};
        jd1->voltage = {{0, 812.0}};  // an integer reading on this chip
        jd1->attach(kernel->gpu(1));
    }

    std::shared_ptr<DeviceObj> device(DeviceManager &dm, size_t index) {
        const auto list = dm.listDevice();
        if (list.state != QZMP_OK || list.value.size() <= index) return nullptr;
        return dm.getDevice(list.value[index]).value;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::GpuModel> wb2 = std::make_shared<qzsim::GpuModel>();
    std::shared_ptr<qzsim::GpuModel> jd1 = std::make_shared<qzsim::GpuModel>();
};

TEST_F(FeaturesEndToEnd, Wb2ReadsItsSensorAndDomains) {
    DeviceManager dm;
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto gpu = device(dm, 0);
    ASSERT_TRUE(gpu && gpu->gpuFeat && gpu->memoryFeat && gpu->fanFeat);

    const auto t = gpu->gpuFeat->getTemperature();
    EXPECT_EQ(t.state, QZMP_OK);
    EXPECT_FLOAT_EQ(t.value, 55.5f);
    const auto clock = gpu->gpuFeat->getClock();
    EXPECT_EQ(clock.state, QZMP_OK);
    EXPECT_EQ(clock.value, 1500000000u);
    const auto volts = gpu->gpuFeat->getVoltage();
    EXPECT_EQ(volts.state, QZMP_OK);
    EXPECT_NEAR(volts.value, 0.875f, 1e-3);

    const auto memClock = gpu->memoryFeat->getMemoryClock();
    EXPECT_EQ(memClock.state, QZMP_OK);
    // Four times domain 90: 4 x 1750000000 = 7000000000 Hz. The data rate below is eight times
    // that, counted in millions: 7000 x 8 = 56000.
    EXPECT_EQ(memClock.value, 7000000000u);
    EXPECT_EQ(gpu->memoryFeat->getDataRate().value, 56000u);

    // Index 1 is the second entry of the model's fan list, {55, 3100}, with the speed first and
    // the revolutions second.
    EXPECT_EQ(gpu->fanFeat->getFanRpm(1).value, 3100u);
    EXPECT_EQ(gpu->fanFeat->getFanSpeed(1).value, 55u);
}

TEST_F(FeaturesEndToEnd, Jd1ReadsItsSensorAndDomains) {
    DeviceManager dm;
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto gpu = device(dm, 1);
    ASSERT_TRUE(gpu && gpu->gpuFeat && gpu->memoryFeat && gpu->internalFeat);

    const auto t = gpu->gpuFeat->getTemperature();
    EXPECT_EQ(t.state, QZMP_OK);
    EXPECT_FLOAT_EQ(t.value, 63.25f);
    EXPECT_EQ(gpu->gpuFeat->getClock().value, 1300000000u);
    EXPECT_FLOAT_EQ(gpu->gpuFeat->getVoltage().value, 812.0f);
    // This call takes the domain number itself, so it can read 1001, the domain behind the memory
    // clock, while the GPU feature's getClock() reads 1000.
    EXPECT_EQ(gpu->internalFeat->getClock(1001).value, 1750000000u);

    const auto memClock = gpu->memoryFeat->getMaxMemoryClock();
    EXPECT_EQ(memClock.state, QZMP_OK);
    // On this chip domain 1001 is used as it is, without the factor 4 of WB2; 1750 x 8 then gives
    // the data rate of 14000.
    EXPECT_EQ(memClock.value, 1750000000u);
    EXPECT_EQ(gpu->memoryFeat->getDataRate().value, 14000u);
}

}  // namespace
}  // namespace feattest
