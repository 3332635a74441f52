// The video-engine commands of the access point over the production kernel
// contexts, on a simulated node with a misc and a render node.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/access_point.h"
#include "platform/cml/linux/ap/render/access_point_render.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "sim/render/render_node.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;
using qzmp::linux_::AccessPoint;

// The driver's description of GPU 0, version 2, with render node 128.
uint32_t describe(qzsim::Bytes &d) {
    qzsim::le::put16(d, 0, 0);
    qzsim::le::put16(d, 2, 32);
    qzsim::le::put64(d, 4, 16ull << 30);
    qzsim::le::put32(d, 20, 1);
    qzsim::le::put16(d, 28, 0);
    // This is the render node's number. It leads the access point to renderD128 and has to match
    // the node the fixture sets up with kernel->render(128).
    qzsim::le::put16(d, 30, 128);
    // The address is the same as in cuidOf() and in the fixture's node.gpu() entry, 0000:3b:00.0.
    qzsim::le::put64(d, 34, makeSbdf(0, 0x3b, 0, 0));
    qzsim::le::put16(d, 42, 65535);
    for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(0x30 + i);
    return 0u;
}

DevCuid cuidOf(DevType type) {
    DevCuid c;
    c.type = type;
    // This chip has no built-in core table, so a device with a working render probe starts only if
    // the driver supplies one.
    c.arch = DEV_ARCH_WB2;
    c.sbdf = makeSbdf(0, 0x3b, 0, 0);
    c.intId = 0;
    return c;
}

class RenderAp : public ::testing::Test {
protected:
    RenderAp() {
        // "0" leaves the video engine on; a test below writes "1" to switch it off.
        node.disableVpu("0\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.install(kernel);
        misc->gpu(0).offer(8, 1, 2);
        misc->gpu(0).handle(8, 2, describe);
        auto &r = kernel->render(128);
        // The id-zero marker offers the video interfaces and the core table at version 2, and the
        // second entry raises the session states to 3.
        r.offer(0, 2).offer(linux_::GetVpuSsStates, 3);
        r.cores = {{.type = 0,
                    .threads = 2,
                    .maxInstances = 16,
                    .maxClock = 1100,
                    .utilTenths = 455,
                    .clock = 990,
                    .masks = {0x3}},
                   {.type = 1, .threads = 1, .maxInstances = 8, .maxClock = 1300, .utilTenths = 120, .clock = 1200}};
    }

    std::shared_ptr<qzsim::MiscNodeKernel> misc = std::make_shared<qzsim::MiscNodeKernel>();
    // The render kernel is built on top of the misc one, so `misc` has to be declared first.
    std::shared_ptr<qzsim::RenderNodeKernel> kernel = std::make_shared<qzsim::RenderNodeKernel>(misc);
    qzsim::Node node;
    qztest::LogCapture log;
};

TEST_F(RenderAp, APhysicalGpuAnswersTheVideoEngineCommands) {
    AccessPoint ap(cuidOf(DEV_TYPE_PHY));
    ASSERT_EQ(ap.init().state, QZMP_OK);
    ASSERT_EQ(kernel->opens().size(), 1u);
    EXPECT_EQ(kernel->opens()[0].first, "/dev/dri/renderD128");
    // O_CLOEXEC keeps the descriptor from leaking into programs that the process executes.
    EXPECT_EQ(kernel->opens()[0].second, O_RDWR | O_CLOEXEC);

    const auto spec = ap.doExec<QueryVpuCoreSpecsCmd>();
    ASSERT_EQ(spec.state, QZMP_OK);
    ASSERT_EQ(spec.value.size(), 2u);
    EXPECT_EQ(spec.value[1].type.value, VPU_CORE_ENCODER);
    const auto util = ap.doExec<QueryVpuUtilizationCmd>();
    ASSERT_EQ(util.state, QZMP_OK);
    ASSERT_EQ(util.value.size(), 2u);
    // 455 tenths of a percent read as 45.5.
    EXPECT_FLOAT_EQ(util.value[0].value, 45.5f);
    EXPECT_EQ(ap.doExec<QueryVpuClocksCmd>().value.at(1).value, 1200u);
    const auto states = ap.doExec<QueryVpuSessionStatesCmd>();
    ASSERT_EQ(states.state, QZMP_OK);
    // Mask 0x3 sets sessions 0 and 1 of the first core, so session 1 is active.
    EXPECT_EQ(states.value.at(0).at(1).value, VPU_SS_INST_ACTIVE);
    EXPECT_EQ(states.value.at(1).size(), 8u);
    EXPECT_EQ(ap.doExec<QueryVpuSsMetricsCmd>(QueryVpuSsMetricsParam{0, 1}).state, QZMP_OK);
    // The session states go at version 3: one descriptor per core.
    EXPECT_EQ(kernel->requests(qzsim::kRenderInfoDescCode).size(), 7u);
}

TEST_F(RenderAp, AnMpcParentOrAnEngineSwitchedOffGetsNoRenderContext) {
    {
        AccessPoint parent(cuidOf(DEV_TYPE_MPCP));
        ASSERT_EQ(parent.init().state, QZMP_OK);
        // Init succeeds without a render context, and the command then answers that it is not
        // supported instead of failing.
        EXPECT_EQ(parent.doExec<QueryVpuUtilizationCmd>().state, QZMP_NOT_SUPPORTED);
    }
    node.disableVpu("1\n");
    AccessPoint gpu(cuidOf(DEV_TYPE_PHY));
    ASSERT_EQ(gpu.init().state, QZMP_OK);
    EXPECT_EQ(gpu.doExec<QueryVpuCoreSpecsCmd>().state, QZMP_NOT_SUPPORTED);
    // opens() is a history and not a count of open nodes, so this covers the parent above as well
    // as the GPU.
    EXPECT_TRUE(kernel->opens().empty());
}

TEST_F(RenderAp, RenderFailuresReachTheDevice) {
    // The node cannot be opened: the device does not start.
    kernel->render(128).openErrno = EACCES;
    AccessPoint ap(cuidOf(DEV_TYPE_PHY));
    EXPECT_EQ(ap.init().state, QZMP_FAILURE);
    EXPECT_EQ(ap.getDevDescState(), QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("open  renderD128  failed. error is  Permission denied "), 1u);
    EXPECT_EQ(log.count("render context init failed, state =  1 "), 1u);

    // A driver without the render probe starts, but its video queries fail.
    kernel->render(128).openErrno = 0;
    kernel->render(128).probe.answers = false;
    // The same access point is started again, so a failed init() must leave it fit for another
    // try.
    ASSERT_EQ(ap.init().state, QZMP_OK);
    // Here a render context exists but has no accessor, which gives QZMP_FAILURE. Without a
    // context the answer would be QZMP_NOT_SUPPORTED.
    EXPECT_EQ(ap.doExec<QueryVpuClocksCmd>().state, QZMP_FAILURE);

    // A chip without a built-in core table needs the driver's: a list
    // without the marker fails the device.
    kernel->render(128).probe.answers = true;
    // The assignment drops the fixture's marker. Listing GetVpuSpec itself does not set the core
    // table's version, so the built-in table is looked up and DEV_ARCH_WB2 has none.
    kernel->render(128).entries = {{linux_::GetVpuSpec, 2}};
    AccessPoint other(cuidOf(DEV_TYPE_PHY));
    EXPECT_EQ(other.init().state, QZMP_FAILURE);
    EXPECT_EQ(log.count(": unsupported arch  3 "), 1u);
}

TEST_F(RenderAp, MpcCommandsCloseTheRenderNode) {
    misc->gpu(0).offer(15, 1, 1);
    misc->gpu(0).handle(15, 1, [](qzsim::Bytes &) { return 0u; });
    AccessPoint ap(cuidOf(DEV_TYPE_PHY));
    ASSERT_EQ(ap.init().state, QZMP_OK);
    EXPECT_EQ(kernel->openCount(), 1u);
    (void)ap.doExec<SetMpcSwitchCmd>(SetMpcSwitchParam{1});
    // openCount() falls when a node is closed, so 0 means the render descriptor was given back
    // while the access point still exists.
    EXPECT_EQ(kernel->openCount(), 0u);
    // The closed context is not reopened on demand; later video commands answer as if the device
    // had none.
    EXPECT_EQ(ap.doExec<QueryVpuUtilizationCmd>().state, QZMP_NOT_SUPPORTED);
}

}  // namespace
