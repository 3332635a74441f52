// The access point on the library's own misc-node provider, over simulated
// misc nodes and a simulated sysfs tree.
#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/linux/ap/access_point.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/platform/cml/linux/ap/ap_fixture.h"
#include "tests/support/log_capture.h"

namespace aptest {
namespace {

using namespace qzmp;
using qzmp::linux_::AccessPoint;

class ApEndToEnd : public ::testing::Test {
protected:
    ApEndToEnd() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.view()->mapRoot("/proc/1");
        node.dir("/proc/1");
        node.install(kernel);
        auto &g = kernel->gpu(0);
        // Command 51 answers the clock: the id is read at byte 0, and 1500000000 plus that id is
        // written at byte 4, so the result tells which id arrived. Command 8, the description, is
        // offered without a handler.
        g.offer(8, 1, 2).offer(51, 1, 1).handle(51, 1, [](qzsim::Bytes &d) {
            qzsim::le::put64(d, 4, 1500000000ull + qzsim::le::get32(d, 0));
            return 0u;
        });
    }

    DevCuid cuid() const {
        DevCuid c;
        c.type = DEV_TYPE_GDEV;
        c.arch = DEV_ARCH_WB2;
        c.sbdf = makeSbdf(0, 0x3b, 0, 0);
        c.intId = 0;
        return c;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    qztest::DebugLogCapture log;
};

TEST_F(ApEndToEnd, GuestGpuStartsAndServesItsCommands) {
    node.driverMode("1\n");
    {
        // The inner scope ends the access point's life early enough for the test to look at the
        // open count afterwards.
        AccessPoint ap(cuid());
        ASSERT_EQ(ap.init().state, QZMP_OK);
        EXPECT_EQ(kernel->openCount(), 1u);

        auto desc = ap.doExec<QueryDevDescCmd>();
        ASSERT_EQ(desc.state, QZMP_OK);
        EXPECT_EQ(desc.value.sbdf, "0000:3b:00.0");
        EXPECT_EQ(desc.value.gpuPath.value, "/dev/qzgpu.0");
        EXPECT_EQ(desc.value.renderPath.value, "/dev/dri/renderD128");
        EXPECT_EQ(desc.value.uuid, "");

        // Drops the commands sent during the start, so that the log holds just the clock query
        // checked below.
        kernel->clearLog();
        auto clock = ap.doExec<QueryClockCmd>(QueryClockParam{2});
        ASSERT_EQ(clock.state, QZMP_OK);
        EXPECT_EQ(clock.value, 1500000002u);
        ASSERT_EQ(kernel->commands(51).size(), 1u);
        EXPECT_EQ(kernel->commands(51)[0].data32(0), 2u);

        // Not listed by this driver.
        EXPECT_EQ(ap.doExec<QueryFanCountCmd>().state, QZMP_NOT_SUPPORTED);
    }
    // The node closes with the access point.
    EXPECT_EQ(kernel->openCount(), 0u);
}

// The driver's description without a UUID: the UUID comes from the efuse.
TEST_F(ApEndToEnd, PhysicalGpuDescribedByTheDriver) {
    auto &g = kernel->gpu(0);
    // Removes the offers made by the constructor, so this driver lists exactly the commands set up
    // here.
    g.entries.clear();
    g.offer(8, 1, 1).handle(8, 1, [](qzsim::Bytes &d) {
        qzsim::le::put16(d, 0, 0);     // misc node
        qzsim::le::put16(d, 2, 24);    // cores
        qzsim::le::put32(d, 20, 1);    // MPC capable
        qzsim::le::put16(d, 30, 128);  // render node
        qzsim::le::put64(d, 34, 0x3b0000);
        qzsim::le::put16(d, 42, 65535);  // no ion node
        return 0u;
    });
    const EfuseData fuses = wbFuses();
    // The bit count is returned at byte 4, where the request carries it too, and the fuse words
    // follow from byte 24, word i at 24 + 4 * i. They are captured by value because the kernel
    // keeps the handler.
    g.offer(62, 1, 1).handle(62, 1, [fuses](qzsim::Bytes &d) {
        qzsim::le::put32(d, 4, 1024);
        for (size_t i = 0; i < fuses.words.size(); ++i) qzsim::le::put32(d, 24 + 4 * i, fuses.words[i]);
        return 0u;
    });
    g.offer(52, 1, 1).handle(52, 1, [](qzsim::Bytes &d) {
        qzsim::le::put32(d, 0, 20001);
        return 0u;
    });
    DevCuid c = cuid();
    c.type = DEV_TYPE_PHY;
    AccessPoint ap(c);
    ASSERT_EQ(ap.init().state, QZMP_OK);
    EXPECT_EQ(log.count("Failed to query device desc from kmd"), 0u);
    EXPECT_EQ(log.count("/dev/qzgpu.0"), 0u);  // firmware up to date

    auto desc = ap.doExec<QueryDevDescCmd>();
    ASSERT_EQ(desc.state, QZMP_OK);
    EXPECT_EQ(desc.value.uuid, "c92a4565-68e0-7937-b7f8-f35eaa4870e1");
    EXPECT_EQ(desc.value.sbdf, "0000:3b:00.0");
    EXPECT_EQ(desc.value.coreCount.value, 24u);
    EXPECT_TRUE(desc.value.mpcCapable.value);
    EXPECT_EQ(desc.value.renderPath.value, "/dev/dri/renderD128");
    // Fetched before QueryEfuseCmd runs, so the single read counted is the one init() made for the
    // missing UUID.
    const auto efuse = kernel->commands(62);
    ASSERT_EQ(efuse.size(), 1u);
    EXPECT_EQ(efuse[0].data32(0), 2048u);
    EXPECT_EQ(efuse[0].data32(4), 1024u);

    auto id = ap.doExec<QueryEfuseCmd>();
    ASSERT_EQ(id.state, QZMP_OK);
    EXPECT_EQ(id.value.deviceId.value, 0x0340u);
}

TEST_F(ApEndToEnd, MissingMiscNode) {
    // The open fails with ENOENT, which reaches the caller as the general QZMP_FAILURE and not as
    // an errno.
    kernel->gpu(0).openErrno = ENOENT;
    AccessPoint ap(cuid());
    EXPECT_EQ(ap.init().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("misc context init failed, state =  1 "), 1u);
    EXPECT_EQ(ap.getDevDescState(), QZMP_NOT_SUPPORTED);
    EXPECT_EQ(kernel->openCount(), 0u);
}

}  // namespace
}  // namespace aptest
