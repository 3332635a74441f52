#include <atomic>
#include <string>
#include <thread>

#include "tests/platform/cml/linux/ap/ap_fixture.h"

namespace aptest {
namespace {

// Each entry of a command list turns into +1 and the leading 0 completes the sum, so a list of
// three entries compiles as 0 +1 +1 +1 == 3. The variadic parameter drops whatever arguments an
// entry carries.
#define QZ_COUNT_ONE(...) +1
static_assert(0 QZ_AP_MISC_COMMANDS(QZ_COUNT_ONE) == kMiscCommandCount);
static_assert(0 QZ_AP_UNSERVED_COMMANDS(QZ_COUNT_ONE) == kUnservedCommandCount);
// The literal totals stop the build even when a list and its constant change together, so adding
// or dropping a command means updating this line too.
static_assert(kMiscCommandCount == 63 && kUnservedCommandCount == 17);
#undef QZ_COUNT_ONE

class ApCommands : public ApFixture {
protected:
    // An initialised GPU whose driver gives a description with a UUID.
    std::unique_ptr<AccessPoint> started(DevType type = DEV_TYPE_PHY, uint64_t intId = 0, uint64_t sbdf = 0x3b0000) {
        serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
        auto ap = make(cuidOf(type, DEV_ARCH_WB2, intId, sbdf));
        // A fatal ASSERT cannot stand in a function that returns a value, so a failed start is
        // recorded here and the test carries on with the access point.
        EXPECT_EQ(ap->init().state, QZMP_OK);
        // Start-up lines are dropped so that the log counts in a test cover only what happens
        // after the start.
        log.clear();
        return ap;
    }
};

TEST_F(ApCommands, CommonShape) {
    auto ap = started();
    uint32_t seenSensor = 0;
    misc().serve<linux_::QueryTemper>([&](const QueryTemperParam &p) {
        seenSensor = p.sensor;
        return Sv<float>::ok(41.5f);
    });
    auto t = ap->doExec<QueryTemperatureCmd>(QueryTemperParam{7});
    EXPECT_EQ(t.state, QZMP_OK);
    EXPECT_EQ(t.value, 41.5f);
    EXPECT_EQ(seenSensor, 7u);

    // The interface is negotiated on every call.
    ap->doExec<QueryTemperatureCmd>(QueryTemperParam{0});
    EXPECT_EQ(misc().asked(linux_::QueryTemper), 2);

    struct Refusal {
        MkisError e;
        QzmpReturn state;
    };
    // Since the interface is looked up per call, each refusal takes effect on the access point
    // already running. Three refusals keep a state of their own, while MKIS_FAILURE and
    // MKIS_RESERVED both end as QZMP_FAILURE; the value stays 0 in each case.
    for (const Refusal r :
         {Refusal{MKIS_NOT_OFFERED, QZMP_NOT_SUPPORTED}, Refusal{MKIS_DRIVER_TOO_NEW, QZMP_DRIVER_TOO_NEW},
          Refusal{MKIS_DRIVER_TOO_OLD, QZMP_DRIVER_TOO_OLD}, Refusal{MKIS_FAILURE, QZMP_FAILURE},
          Refusal{MKIS_RESERVED, QZMP_FAILURE}}) {
        misc().refuse(linux_::QueryTemper, r.e);
        auto v = ap->doExec<QueryTemperatureCmd>(QueryTemperParam{0});
        EXPECT_EQ(v.state, r.state) << r.e;
        EXPECT_EQ(v.value, 0.0f);
    }

    // The accessor's failure comes back unchanged, record fields untouched.
    misc().serve<linux_::QueryGpuStatus>([] { return Sv<GpuStatus>(QZMP_DRIVER_ACCESS_FAILED); });
    auto s = ap->doExec<QueryGpuStatusCmd>();
    EXPECT_EQ(s.state, QZMP_DRIVER_ACCESS_FAILED);
    EXPECT_EQ(s.value.gpuUtil.state, QZMP_NOT_SUPPORTED);
    // An interface the driver does not list.
    EXPECT_EQ(ap->doExec<QueryMemorySpecCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.size(), 0u);  // kernel-backed commands do not log
}

TEST_F(ApCommands, WithoutMiscContextNothingReachesTheKernel) {
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));  // never initialised
    EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryDevDescCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryTemperatureCmd>(QueryTemperParam{}).state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryPcieInfoCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryEfuseCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(misc().askedTotal(), 0);
    // The PCIe command has a sysfs fallback that announces itself in the log; without a misc
    // context it is not tried either.
    EXPECT_EQ(log.count("get pci info"), 0u);
}

TEST_F(ApCommands, UnservedCommandsAnswerNotSupported) {
    auto ap = started();
    EXPECT_EQ(ap->doExec<QueryU64UnsupportedCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QuerySystemSharedMemoryUsageCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<PfmCommand9Cmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryDisplayInfoCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<DispSettingCommand1Cmd>().value, 0u);
    EXPECT_EQ(misc().askedTotal(), 2);  // only the start-up's description and firmware
}

TEST_F(ApCommands, PcieInfoFallsBackToTheDevicesOwnAddress) {
    // The device's misc node (7) is under no PCI function; its address is.
    node.gpu({.addr = "0000:5e:00.0", .family = 3, .deviceId = 0x0342, .misc = {1}});
    auto ap = started(DEV_TYPE_PHY, 7, makeSbdf(0, 0x5e, 0, 0));
    auto info = ap->doExec<QueryPcieInfoCmd>();
    // No handler is served for the interface, which counts as not offered, prints as 3 and starts
    // the fallback.
    EXPECT_EQ(log.count("get pci info from kmd error. error state is  3 "), 1u);
    EXPECT_EQ(log.count("doExec<qzmp::QueryPcieInfoCmd>"), 1u);
    ASSERT_EQ(info.state, QZMP_OK);
    EXPECT_EQ(info.value.deviceId.value, 0x0342u);
    EXPECT_EQ(info.value.maxWidth.value, 16u);
    EXPECT_FLOAT_EQ(info.value.curSpeed.value, 16.0f);

    // A failure of the driver's own answer is passed on without the fallback.
    log.clear();
    // Once the driver offers the interface its answer is final, even a failure; only a refused
    // interface leads to sysfs.
    misc().serve<linux_::QueryPciConfigData>([] { return Sv<PcieInfo>(QZMP_DRIVER_ACCESS_FAILED); });
    EXPECT_EQ(ap->doExec<QueryPcieInfoCmd>().state, QZMP_DRIVER_ACCESS_FAILED);
    EXPECT_EQ(log.size(), 0u);

    // A device that sysfs does not know: the reader's failure.
    misc().refuse(linux_::QueryPciConfigData, MKIS_DRIVER_TOO_NEW);
    auto other = started(DEV_TYPE_PHY, 9, makeSbdf(0, 0x77, 0, 0));
    EXPECT_EQ(other->doExec<QueryPcieInfoCmd>().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("get pci info from kmd error. error state is  4 "), 1u);
}

class ApRender : public ApCommands {
protected:
    // The value 0 in the disable setting turns the video unit on, which init() requires before it
    // opens a render context, so it has to be in place before started() runs.
    ApRender() { node.disableVpu("0\n"); }
};

TEST_F(ApRender, MpcCommandsCloseTheRenderContextForGood) {
    auto ap = started();
    ASSERT_TRUE(ctx.renderOpen());
    misc().serve<linux_::SetMpcSwitch>([](const SetMpcSwitchParam &p) { return Sv<int32_t>::ok(p.mpcMode); });
    auto r = ap->doExec<SetMpcSwitchCmd>(SetMpcSwitchParam{1});
    EXPECT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(ctx.renderOpen());

    // Closed whatever the command's own result.
    auto again = started();
    ASSERT_TRUE(ctx.renderOpen());
    EXPECT_EQ(again->doExec<SetMpcConfCmd>(SetMpcConfParam{3}).state, QZMP_NOT_SUPPORTED);
    EXPECT_FALSE(ctx.renderOpen());
    EXPECT_EQ(ctx.renders.size(), 2u);
}

TEST_F(ApRender, ResetReopensTheRenderContext) {
    auto ap = started(DEV_TYPE_PHY, 4);
    // Taken before the reset and without owning the context, so that expired() shows the access
    // point let go of the old one and did not merely open another.
    auto first = ctx.renders.back();
    misc().serve<linux_::ResetDevice>([] { return Sv<int32_t>::ok(0); });
    EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_OK);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(ctx.renders.size(), 2u);
    EXPECT_TRUE(ctx.renderOpen());
    EXPECT_EQ(log.count("device  4  render context reinit state is  0 "), 1u);
    EXPECT_EQ(log.count("doExec<qzmp::ResetDeviceCmd>"), 1u);

    // The reset's own failure comes back, and the context is reopened anyway.
    misc().serve<linux_::ResetDevice>([] { return Sv<int32_t>(QZMP_DRIVER_ACCESS_FAILED); });
    EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_DRIVER_ACCESS_FAILED);
    EXPECT_TRUE(ctx.renderOpen());

    // A context that fails to reopen shows only in the log.
    log.clear();
    ctx.renderInit = MKIS_DRIVER_TOO_OLD;
    misc().serve<linux_::ResetDevice>([] { return Sv<int32_t>::ok(0); });
    EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_OK);
    EXPECT_FALSE(ctx.renderOpen());
    // The driver-too-old failure prints as 4 here, whereas the description failure line of init()
    // prints 5 for it, so the numbers in the two lines cannot be compared.
    EXPECT_EQ(log.count("device  4  render context reinit state is  4 "), 1u);

    // Without the reset interface: 6, and the render context stays closed.
    ctx.renderInit = MKIS_OK;
    misc().refuse(linux_::ResetDevice, MKIS_NOT_OFFERED);
    const size_t made = ctx.renders.size();
    EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ctx.renders.size(), made);
}

TEST_F(ApRender, CommandsInFlightKeepTheirContext) {
    auto ap = started();
    // Both values are shared between the two threads and hence atomic. The handlers are put in
    // place before the thread starts, so they do not change while it runs.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    misc().serve<linux_::QueryTemper>([&](const QueryTemperParam &) {
        ++answered;
        return Sv<float>::ok(1.0f);
    });
    misc().serve<linux_::ResetDevice>([] { return Sv<int32_t>::ok(0); });
    std::thread reader([&] {
        // The loop tests stop after a query, so at least one query is made however early the flag
        // is set.
        do {
            EXPECT_EQ(ap->doExec<QueryTemperatureCmd>(QueryTemperParam{}).state, QZMP_OK);
        } while (!stop);
    });
    // The resets start once the reader is under way, so that they overlap its queries.
    while (answered.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ap->doExec<ResetDeviceCmd>().state, QZMP_OK);
    stop = true;
    reader.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(ctx.renderOpen());
}

TEST_F(ApCommands, EfuseCommandDecodesTheIdentityWindow) {
    auto ap = started();
    QueryEfuseDataParam asked{};
    misc().serve<linux_::QueryEfuseData>([&](const QueryEfuseDataParam &p) {
        asked = p;
        return Sv<EfuseData>::ok(wbFuses());
    });
    auto e = ap->doExec<QueryEfuseCmd>();
    ASSERT_EQ(e.state, QZMP_OK);
    // The window starts at bit 2048 and spans 1024 bits, that is 32 words of 32 bits ending with
    // bit 3071.
    EXPECT_EQ(asked.startBit, 2048u);
    EXPECT_EQ(asked.bitCount, 1024u);
    EXPECT_EQ(e.value.deviceId.value, 0x0340u);
    EXPECT_EQ(e.value.chipCodeA.value, 0x3E1u);

    // A failed read is "not supported", whatever its own state.
    misc().serve<linux_::QueryEfuseData>(
        [](const QueryEfuseDataParam &) { return Sv<EfuseData>(QZMP_DRIVER_TOO_OLD); });
    auto f = ap->doExec<QueryEfuseCmd>();
    EXPECT_EQ(f.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(f.value.chipCodeC.state, QZMP_NOT_SUPPORTED);
}

TEST_F(ApCommands, VgpuCommandsServeOnlyMediatedDevices) {
    auto ap = started();
    // The interface is served on purpose: the refusal then comes from the device type and not from
    // the driver, which the count of 0 confirms.
    misc().serve<linux_::QueryVgpuUtil>([](uint32_t) { return Sv<uint32_t>::ok(50); });
    EXPECT_EQ(ap->doExec<QueryVgpuUtilCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->doExec<QueryGuestMemoryUsageCmd>().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(misc().asked(linux_::QueryVgpuUtil), 0);
}

TEST_F(ApCommands, AffinityFiles) {
    node.gpu({.addr = "0000:3b:00.0", .family = 3});
    node.file("/sys/bus/pci/devices/0000:3b:00.0/numa_node", "-1\n");
    node.file("/sys/bus/pci/devices/0000:3b:00.0/local_cpulist", " \n\t");
    auto ap = started();
    // The argument picks the file: 2 is numa_node, 0 is local_cpulist and 1 is local_cpus.
    // Surrounding white space is stripped, so a file of -1 and a line feed gives -1, and that
    // number is passed on as text.
    auto numa = ap->doExec<QueryAffinityWithinNodeCmd>(2);
    ASSERT_EQ(numa.state, QZMP_OK);
    EXPECT_EQ(numa.value, "-1");
    EXPECT_EQ(log.count("memory affinity file path is  /sys/bus/pci/drivers/qzgpu/0000:3b:00.0/numa_node "), 1u);
    auto cpus = ap->doExec<QueryAffinityWithinNodeCmd>(0);
    EXPECT_EQ(cpus.state, QZMP_OK);
    EXPECT_EQ(cpus.value, "");
    auto bad = ap->doExec<QueryAffinityWithinNodeCmd>(3);
    EXPECT_EQ(bad.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("invalid affinity type. type is  3 "), 1u);
    node.remove("/sys/bus/pci/devices/0000:3b:00.0/local_cpus");
    EXPECT_EQ(ap->doExec<QueryAffinityWithinNodeCmd>(1).state, QZMP_FILE_READ_FAILED);
}

}  // namespace
}  // namespace aptest
