/*
 * Checks the device description that getDeviceDescFromOs derives from a node name alone, run
 * against GPUs registered on a simulated node. One test covers a function with its nodes in place,
 * the other the names and functions that must fail.
 */
#include <gtest/gtest.h>

#include "platform/cml/linux/ap/device_desc_os.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace aptest {
namespace {

using qzmp::QZMP_FAILURE;
using qzmp::QZMP_NOT_SUPPORTED;
using qzmp::QZMP_OK;
using qzmp::linux_::getDeviceDescFromOs;

TEST(DeviceDescFromOs, NodesOfTheOwningFunction) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {0}, .card = 1, .render = 129});
    auto d = getDeviceDescFromOs("qzgpu.0");
    ASSERT_EQ(d.state, QZMP_OK);
    EXPECT_EQ(d.value.uuid, "");
    EXPECT_EQ(d.value.sbdf, "0000:3b:00.0");
    EXPECT_EQ(d.value.mpcInstanceId, 0u);
    EXPECT_EQ(d.value.mpcCapable.state, QZMP_OK);
    // State and value differ here: the state says the answer is known, the value that the answer
    // is no.
    EXPECT_FALSE(d.value.mpcCapable.value);
    EXPECT_EQ(d.value.linkCapable.state, QZMP_OK);
    EXPECT_EQ(d.value.gpuPath.value, "/dev/qzgpu.0");
    EXPECT_EQ(d.value.primaryPath.value, "/dev/dri/card1");
    EXPECT_EQ(d.value.renderPath.value, "/dev/dri/renderD129");
    // These three fields report QZMP_NOT_SUPPORTED while the description as a whole succeeds.
    EXPECT_EQ(d.value.memorySize.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(d.value.ionPath.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(d.value.adapterName.state, QZMP_NOT_SUPPORTED);
}

TEST(DeviceDescFromOs, Failures) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {0}});
    node.gpu({.addr = "0000:5e:00.0", .misc = {1}, .render = -2});
    qztest::DebugLogCapture log;
    EXPECT_EQ(getDeviceDescFromOs("qzgpu0").state, QZMP_FAILURE);
    EXPECT_EQ(log.count("qzgpu0  format is not qzgpu.x "), 1u);
    EXPECT_EQ(getDeviceDescFromOs("qzgpu.7").state, QZMP_FAILURE);  // under no function
    auto noRender = getDeviceDescFromOs("qzgpu.1");
    EXPECT_EQ(noRender.state, QZMP_FAILURE);
    // A missing render node fails the whole description, and the address is not left behind in the
    // result.
    EXPECT_EQ(noRender.value.sbdf, "");
}

}  // namespace
}  // namespace aptest
