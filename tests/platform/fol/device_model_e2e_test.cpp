// The device manager on a simulated node of a WB2 and a JD1 GPU: the devices
// are listed, built by their chip's factory, initialised through the real
// access point and cached.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/cml/common/access_released.h"
#include "platform/fol/device_manager.h"
#include "platform/fol/physical_device.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

// Command frames that reached one GPU, as interface ids in their order.
std::vector<unsigned> commands(const qzsim::MiscNodeKernel &k, unsigned node) {
    std::vector<unsigned> ids;
    for (const auto &r : k.requests())
        if (r.node == node && r.code == qzsim::kFrameCode && r.kind() == 2) ids.push_back(r.intfId());
    return ids;
}

class DeviceModelEndToEnd : public ::testing::Test {
protected:
    DeviceModelEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(kernel);
        for (unsigned n : {0u, 1u}) {
            auto &g = kernel->gpu(n);
            g.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1).offer(57, 1, 1).offer(17, 2, 2);
        }
        kernel->gpu(0).handle(
            8, 2,
            qzsim::description(
                {.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10, .linkCapable = true}));
        kernel->gpu(1).handle(
            8, 2,
            qzsim::description(
                {.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = 0x40, .linkCapable = true}));
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
};

TEST_F(DeviceModelEndToEnd, BuildsTheDevicesOfBothChips) {
    LogCapture log;
    DeviceManager dm;
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto list = dm.listDevice();
    ASSERT_EQ(list.state, QZMP_OK);
    ASSERT_EQ(list.value.size(), 2u);
    EXPECT_EQ(list.value[0].intId, 0u);
    EXPECT_EQ(list.value[0].arch, DEV_ARCH_WB2);
    EXPECT_EQ(list.value[1].intId, 1u);
    EXPECT_EQ(list.value[1].arch, DEV_ARCH_JD1);

    kernel->clearLog();
    const auto wb2 = dm.getDevice(list.value[0]);
    ASSERT_EQ(wb2.state, QZMP_OK);
    EXPECT_TRUE(std::dynamic_pointer_cast<Wb2PhysicalDevice>(wb2.value));
    const auto jd1 = dm.getDevice(list.value[1]);
    ASSERT_EQ(jd1.state, QZMP_OK);
    EXPECT_TRUE(std::dynamic_pointer_cast<Jd1PhysicalDevice>(jd1.value));

    EXPECT_EQ(wb2.value->getDevDesc()->uuid, "10111213-1415-1617-1819-1a1b1c1d1e1f");
    EXPECT_EQ(jd1.value->getGpuPath().value, "/dev/qzgpu.1");
    EXPECT_TRUE(jd1.value->eccFeat);
    EXPECT_FALSE(jd1.value->mpcFeat);
    EXPECT_TRUE(wb2.value->mpcFeat);

    // Description, firmware check, then the device object's reads and its
    // features' queries in their creation order.
    // The link spec query (17) follows the link-capable flag.
    EXPECT_EQ(commands(*kernel, 0), (std::vector<unsigned>{8, 52, 52, 32, 61, 57, 32, 17}));
    EXPECT_EQ(commands(*kernel, 1), (std::vector<unsigned>{8, 52, 52, 32, 61, 17, 57, 32}));

    // Cached: no second start.
    kernel->clearLog();
    EXPECT_EQ(dm.getDevice(list.value[0]).value, wb2.value);
    EXPECT_TRUE(kernel->requests().empty());
}

TEST_F(DeviceModelEndToEnd, ResetSequenceClosesAndReopensThePeer) {
    DeviceManager dm;
    ASSERT_EQ(dm.init().state, QZMP_OK);
    const auto list = dm.listDevice().value;
    ASSERT_EQ(list.size(), 2u);
    const auto wb2 = dm.getDevice(list[0]).value;
    const auto jd1 = dm.getDevice(list[1]).value;
    ASSERT_TRUE(wb2 && jd1);
    ASSERT_EQ(kernel->openCount(), 2u);

    auto released = dm.releaseOthers(list[0]);
    EXPECT_EQ(kernel->openCount(), 1u);
    EXPECT_THROW(jd1->coreModel->queryMemorySpec(), AccessReleased);
    dm.reinitDevice(std::move(released));
    EXPECT_EQ(kernel->openCount(), 2u);
    EXPECT_EQ(jd1->coreModel->queryDevDesc().state, QZMP_OK);
}

}  // namespace
}  // namespace modeltest
