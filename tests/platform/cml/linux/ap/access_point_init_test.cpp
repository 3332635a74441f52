/*
 * Checks how init() brings an access point up and what it leaves behind when a step fails. The
 * order seen here is misc context, description from the driver or else from sysfs, UUID from the
 * efuse if the description has none, and then the render context; the firmware check only writes
 * to the log. The fixture counts references to the misc context: 2 means that the access point
 * holds it, 1 that it was given up. Tables of cases replace ctx before each case, so answers have
 * to be served again every time.
 */
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/ap_fixture.h"

namespace aptest {
namespace {

class ApInit : public ApFixture {};

TEST_F(ApInit, DriverDescriptionIsCachedAndServed) {
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
    serveRtos(20001);
    // Node number 3 only forms the name of the misc node, qzgpu.3; the device path checked below,
    // /dev/qzgpu.0, comes from the served description.
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 3));
    EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);

    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(ctx.miscNames, std::vector<std::string>{"qzgpu.3"});
    EXPECT_EQ(misc().arch.load(), DEV_ARCH_WB2);
    EXPECT_EQ(misc().asked(linux_::QueryEfuseData), 0);  // the driver gave a UUID
    EXPECT_EQ(ap->getDevDescState(), QZMP_OK);

    auto desc = ap->doExec<QueryDevDescCmd>();
    ASSERT_EQ(desc.state, QZMP_OK);
    EXPECT_EQ(desc.value.uuid, "1b2c3d4e-0000-4000-8000-00aabbccddee");
    EXPECT_EQ(desc.value.sbdf, "0000:3b:00.0");
    EXPECT_TRUE(desc.value.mpcCapable.value);
    EXPECT_EQ(ap->getDevDesc().gpuPath.value, "/dev/qzgpu.0");

    // A second init opens nothing again.
    const int asked = misc().askedTotal();
    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(ctx.miscNames.size(), 1u);
    EXPECT_EQ(misc().inits.load(), 1);
    EXPECT_EQ(misc().askedTotal(), asked);
}

// One way for the start to stop, with the answers of its stages in the order they are passed:
// provider given, init, post-init, description interface. Stages after the failing one stay
// MKIS_OK, as they are not reached.
struct MiscFailure {
    const char *what;
    bool giveMisc;
    MkisError init, postInit, descIntf;
    QzmpReturn expected;
    const char *line;
};

TEST_F(ApInit, MiscContextFailuresLeaveTheAccessPointAsConstructed) {
    // The log prints the error of the stage while init() returns the state mapped from it:
    // MKIS_NOT_OFFERED is 3 in the line and QZMP_NOT_SUPPORTED in the result.
    const MiscFailure cases[] = {
        {"no provider", false, MKIS_OK, MKIS_OK, MKIS_OK, QZMP_FAILURE, "misc context init failed, state =  1 "},
        {"node cannot open", true, MKIS_FAILURE, MKIS_OK, MKIS_OK, QZMP_FAILURE,
         "misc context init failed, state =  1 "},
        {"driver too new", true, MKIS_DRIVER_TOO_NEW, MKIS_OK, MKIS_OK, QZMP_DRIVER_TOO_NEW,
         "misc context init failed, state =  4 "},
        {"post-init", true, MKIS_OK, MKIS_FAILURE, MKIS_OK, QZMP_FAILURE, "misc context init failed, state =  1 "},
        {"description not listed", true, MKIS_OK, MKIS_OK, MKIS_NOT_OFFERED, QZMP_NOT_SUPPORTED,
         "get description failed, state =  3 "},
        {"description too new", true, MKIS_OK, MKIS_OK, MKIS_DRIVER_TOO_NEW, QZMP_DRIVER_TOO_NEW,
         "get description failed, state =  4 "},
        {"description too old", true, MKIS_OK, MKIS_OK, MKIS_DRIVER_TOO_OLD, QZMP_DRIVER_TOO_OLD,
         "get description failed, state =  5 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh contexts discard the handlers, counters and settings of the case before, so this
        // has to come ahead of everything that configures misc().
        ctx = Contexts();
        ctx.giveMisc = c.giveMisc;
        misc().initState = c.init;
        misc().postInitState = c.postInit;
        serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
        if (c.descIntf != MKIS_OK) misc().refuse(linux_::QueryDevDesc, c.descIntf);
        log.clear();

        auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
        EXPECT_EQ(ap->init().state, c.expected);
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
        EXPECT_EQ(ctx.misc.use_count(), 1);  // the access point kept no reference
        // No misc context: commands answer 6 without reaching the kernel.
        const int asked = misc().askedTotal();
        EXPECT_EQ(ap->doExec<QueryGpuStatusCmd>().state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(misc().askedTotal(), asked);
    }
}

TEST_F(ApInit, SysfsFallbackThenUuidFromEfuse) {
    node.gpu({.addr = "0000:3b:00.0", .family = 3});
    // The interface is offered and its answer fails, which sends init() to sysfs. A refused
    // interface, as in the table above, ends init() without this fallback.
    misc().serve<linux_::QueryDevDesc>([] { return Sv<DevDesc>(QZMP_FAILURE); });
    serveEfuse(wbFuses());
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));

    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(log.count("Failed to query device desc from kmd, next to get info from os instead"), 1u);
    const DevDesc &d = ap->getDevDesc();
    EXPECT_EQ(d.uuid, "c92a4565-68e0-7937-b7f8-f35eaa4870e1");
    EXPECT_EQ(d.sbdf, "0000:3b:00.0");
    EXPECT_EQ(d.gpuPath.value, "/dev/qzgpu.0");
    EXPECT_EQ(d.primaryPath.value, "/dev/dri/card0");
    EXPECT_EQ(d.renderPath.value, "/dev/dri/renderD128");
    // The sysfs description leaves the core count marked as unsupported, and the start succeeds
    // without it.
    EXPECT_EQ(d.coreCount.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(misc().asked(linux_::QueryEfuseData), 1);
    // The context that served the efuse stays open.
    EXPECT_EQ(ctx.misc.use_count(), 2);
}

TEST_F(ApInit, FallbackWithoutSysfsFails) {
    // No GPU has been added to the simulated tree, so the fallback finds nothing to describe and
    // the misc context is given up again.
    misc().serve<linux_::QueryDevDesc>([] { return Sv<DevDesc>(QZMP_FAILURE); });
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0));
    EXPECT_EQ(ap->init().state, QZMP_FAILURE);
    EXPECT_EQ(log.count("query device desc from os failed."), 1u);
    EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ctx.misc.use_count(), 1);
}

struct UuidCase {
    const char *what;
    DevArch arch;
    EfuseData fuses;
    uint64_t intId;
    QzmpReturn state;
    const char *uuid;
};

TEST_F(ApInit, UuidFromEfusePerChipFamily) {
    Fuses lorm(0, 13);  // the lorm identity lies in the first fuse words
    // Each put takes a bit position, a width and a value. The four fields of this line join
    // without gaps: 256 + 42 = 298, 298 + 12 = 310, 310 + 5 = 315, and the last one ends before
    // bit 320.
    lorm.put(315, 5, 0x02).put(310, 5, 0x03).put(298, 12, 0x111).put(256, 42, 0x2AAAAAAAAAAULL);
    lorm.put(348, 3, 7).put(340, 1, 1);
    const UuidCase cases[] = {
        {"wb2", DEV_ARCH_WB2, wbFuses(), 0, QZMP_OK, "c92a4565-68e0-7937-b7f8-f35eaa4870e1"},
        {"wb1", DEV_ARCH_WB1, wbFuses(), 0, QZMP_OK, "c92a4565-68e0-7937-b7f8-f35eaa4870e1"},
        {"lorm", DEV_ARCH_LORM, lorm.d, 0, QZMP_OK, "b6a2e2df-f5bd-3419-4162-9770e49b3861"},
        {"zero key", DEV_ARCH_WB2, Fuses(2048, 32).d, 5, QZMP_OK, "00000000-0000-0000-0000-000000000005"},
        {"zero key, node 0", DEV_ARCH_WB2, Fuses(2048, 32).d, 0, QZMP_OK, "00000000-0000-0000-0000-000000000000"},
        {"jd1 has no layout", DEV_ARCH_JD1, wbFuses(), 0, QZMP_NOT_SUPPORTED, ""},
        {"window without the fields", DEV_ARCH_WB2, Fuses(0, 13).d, 0, QZMP_NOT_SUPPORTED, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx = Contexts();
        // The empty UUID in the driver's description is what makes init() read the efuse.
        serveDesc(driverDesc(""));
        serveEfuse(c.fuses);
        log.clear();
        auto ap = make(cuidOf(DEV_TYPE_PHY, c.arch, c.intId));
        EXPECT_EQ(ap->init().state, c.state);
        if (c.state == QZMP_OK) {
            EXPECT_EQ(ap->getDevDesc().uuid, c.uuid);
            EXPECT_EQ(ctx.misc.use_count(), 2);
        } else {
            // A chip without a layout and a window that lacks the fields fail alike, with one log
            // line and no description kept.
            EXPECT_EQ(log.count("get efuse failed"), 1u);
            EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
            EXPECT_EQ(ctx.misc.use_count(), 1);  // the context is closed again
        }
    }
}

TEST_F(ApInit, EfuseReadFailureFailsTheInit) {
    serveDesc(driverDesc(""));
    misc().serve<linux_::QueryEfuseData>(
        [](const QueryEfuseDataParam &) { return Sv<EfuseData>(QZMP_DRIVER_TOO_OLD); });
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    // The driver's own state is replaced: too old goes in and not supported comes out, the same as
    // for QueryEfuseCmd.
    EXPECT_EQ(ap->init().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("get efuse failed"), 1u);
}

TEST_F(ApInit, MpcInstanceUuidTakesInstanceAndProfile) {
    // Performs a complete start on fresh contexts and returns a copy of the UUID, since the access
    // point holding it is destroyed on return. The profile id stays 5, while the instance id and
    // the node number vary between calls.
    auto run = [&](uint32_t instanceId, uint64_t intId) {
        ctx = Contexts();
        DevDesc d = driverDesc("");
        d.mpcInstanceId = instanceId;
        serveDesc(d);
        serveEfuse(wbFuses());
        misc().serve<linux_::QueryMpcProf>([] {
            MpcProfile p;
            p.id.set(5);
            return Sv<MpcProfile>::ok(p);
        });
        auto ap = make(cuidOf(DEV_TYPE_MPCI, DEV_ARCH_WB2, intId));
        EXPECT_EQ(ap->init().state, QZMP_OK);
        return ap->getDevDesc().uuid;
    };
    EXPECT_EQ(run(2, 12), "e53c8173-f72f-7491-4c56-06481886585c");
    EXPECT_EQ(run(3, 13), "c8d7726a-e46b-d8e5-ad70-280d04f22b0a");
    EXPECT_EQ(run(2, 12), "e53c8173-f72f-7491-4c56-06481886585c");  // stable

    // Without its profile the instance does not start; nothing is logged for it.
    ctx = Contexts();
    serveDesc(driverDesc(""));
    // The efuse is served here, so the profile is the only thing absent, and the efuse error line
    // must not appear for it.
    serveEfuse(wbFuses());
    log.clear();
    auto ap = make(cuidOf(DEV_TYPE_MPCI, DEV_ARCH_WB2, 12));
    EXPECT_EQ(ap->init().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("get efuse failed"), 0u);
    EXPECT_EQ(ctx.misc.use_count(), 1);
}

TEST_F(ApInit, GuestModeKeepsTheUuidEmpty) {
    node.driverMode("1\n");
    // An empty UUID makes a physical GPU read its efuse; in guest mode it is accepted as it is.
    serveDesc(driverDesc(""));
    auto ap = make(cuidOf(DEV_TYPE_GDEV, DEV_ARCH_WB2));
    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(ap->getDevDesc().uuid, "");
    EXPECT_EQ(misc().asked(linux_::QueryEfuseData), 0);
}

TEST_F(ApInit, MpcParentGetsNoRenderContext) {
    // The setting is a disable value, so 0 shows up in the log as an enable value of 1: the video
    // unit is on, and the device type alone rules the render context out.
    node.disableVpu("0\n");
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
    auto ap = make(cuidOf(DEV_TYPE_MPCP, DEV_ARCH_WB2));
    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_TRUE(ctx.renderNames.empty());
    EXPECT_EQ(log.count("not init render context, device type is  2  vpu enable state is  0  vpu enable value is  1 "),
              1u);

    // A physical GPU on the same node gets one, named after the render path.
    auto gpu = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    ASSERT_EQ(gpu->init().state, QZMP_OK);
    EXPECT_EQ(ctx.renderNames, std::vector<std::string>{"renderD128"});
    EXPECT_TRUE(ctx.renderOpen());
}

TEST_F(ApInit, VideoUnitOffOpensNoRenderContext) {
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    ASSERT_EQ(ap->init().state, QZMP_OK);
    EXPECT_TRUE(ctx.renderNames.empty());
    EXPECT_EQ(log.count("not init render context, device type is  1  vpu enable state is  0  vpu enable value is  0 "),
              1u);
}

TEST_F(ApInit, RenderFailureDropsDescriptionAndMiscContext) {
    node.disableVpu("0\n");
    DevDesc d = driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee");
    // The path has a good state but no text, so the first init() fails before it tries a render
    // node, and renderInit only matters from the second init() on.
    d.renderPath.set("");
    serveDesc(d);
    ctx.renderInit = MKIS_FAILURE;
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    EXPECT_EQ(ap->init().state, QZMP_FAILURE);
    EXPECT_TRUE(ctx.renderNames.empty());  // no node to open
    EXPECT_EQ(log.count("render context init failed, state =  1 "), 1u);
    EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
    EXPECT_EQ(ap->getDevDesc().uuid, "");
    EXPECT_EQ(ctx.misc.use_count(), 1);

    // The next init starts again from the misc node.
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
    ASSERT_EQ(ap->init().state, QZMP_FAILURE);  // the render node cannot be opened
    EXPECT_EQ(ctx.renderNames, std::vector<std::string>{"renderD128"});
    ctx.renderInit = MKIS_OK;
    ASSERT_EQ(ap->init().state, QZMP_OK);
    // Three starts make three openings: both failed starts gave up their misc context, so the next
    // one had to ask for the node again.
    EXPECT_EQ(ctx.miscNames.size(), 3u);

    // A render path without a state names no node either.
    DevDesc unknown = driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee");
    unknown.renderPath = Sv<std::string>(QZMP_NOT_SUPPORTED, "/dev/dri/renderD128");
    serveDesc(unknown);
    auto other = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    EXPECT_EQ(other->init().state, QZMP_FAILURE);
    // The two openings come from the second and third init() of the first access point. This one
    // adds none although its text names a proper node, because the state of the path is checked as
    // well.
    EXPECT_EQ(ctx.renderNames.size(), 2u);
}

struct RenderPathCase {
    const char *path;
    const char *opened;  // the render node asked for; null: none, and init fails as on a failed open
};

TEST_F(ApInit, OnlyARenderNodeOfTheDescriptionIsOpened) {
    node.disableVpu("0\n");
    // The last path component decides: it must be renderD followed by digits up to the end, and
    // the directory in front is optional. A slash, a space or a letter after the digits, or a sign
    // before them, rejects the name.
    const RenderPathCase cases[] = {
        {"/dev/dri/renderD129", "renderD129"}, {"renderD7", "renderD7"},         {"card0", nullptr},
        {"/dev/dri/card0", nullptr},           {"/dev/dri/controlD64", nullptr}, {"/dev/dri/renderD", nullptr},
        {"/dev/dri/renderD12x", nullptr},      {"/dev/dri/renderD-1", nullptr},  {"/dev/dri/renderD128 ", nullptr},
        {"/dev/dri/xrenderD128", nullptr},     {"/dev/dri/..", nullptr},         {"/dev/dri/renderD128/", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ctx = Contexts();
        log.clear();
        DevDesc d = driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee");
        d.renderPath.set(c.path);
        serveDesc(d);
        serveRtos(20001);
        auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
        if (c.opened != nullptr) {
            EXPECT_EQ(ap->init().state, QZMP_OK);
            EXPECT_EQ(ctx.renderNames, std::vector<std::string>{c.opened});
            EXPECT_TRUE(ctx.renderOpen());
            continue;
        }
        EXPECT_EQ(ap->init().state, QZMP_FAILURE);
        EXPECT_TRUE(ctx.renderNames.empty());
        EXPECT_EQ(log.count("render context init failed, state =  1 "), 1u);
        EXPECT_EQ(ap->getDevDescState(), QZMP_NOT_SUPPORTED);
        EXPECT_EQ(ctx.misc.use_count(), 1);
    }
}

// Pairs a chip family and a firmware version with the log line expected. With rtos false the
// version map is served empty and version is not served at all.
struct FwCase {
    DevArch arch;
    bool rtos;
    uint32_t version;
    const char *line;  // empty: no firmware line
};

TEST_F(ApInit, FirmwareCheckOnlyLogs) {
    // The limit depends on the family: on DEV_ARCH_LORM 702 is out of date and 703 passes, while
    // 20000 is out of date on DEV_ARCH_WB1 and 20001 passes on DEV_ARCH_WB2. DEV_ARCH_JD1 stays
    // silent even without a version, unlike DEV_ARCH_UNKN.
    const FwCase cases[] = {
        {DEV_ARCH_LORM, true, 702,
         "/dev/qzgpu.0  arch is  1 rtos version is  702  fw version is out-of-date, please update qzbios! "},
        {DEV_ARCH_LORM, true, 703, ""},
        {DEV_ARCH_WB1, true, 20000,
         "/dev/qzgpu.0  arch is  2 rtos version is  20000  fw version is out-of-date, please update qzbios! "},
        {DEV_ARCH_WB2, true, 20001, ""},
        {DEV_ARCH_JD1, false, 0, ""},
        {DEV_ARCH_UNKN, false, 0, "/dev/qzgpu.0 get rtos version failed "},
        {static_cast<DevArch>(5), true, 1, "/dev/qzgpu.0  arch is  5  not supported. Fw version cannot be validated! "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arch);
        SCOPED_TRACE(c.version);
        ctx = Contexts();
        serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
        if (c.rtos) {
            serveRtos(c.version);
        } else {
            // The query succeeds with an empty map, which differs from the end of the test, where
            // the interface itself is not served.
            misc().serve<linux_::QuerySmcFwVersion>([] { return Sv<FwVersionMap>::ok(FwVersionMap{}); });
        }
        log.clear();
        auto ap = make(cuidOf(DEV_TYPE_PHY, c.arch));
        EXPECT_EQ(ap->init().state, QZMP_OK);
        // The expected lines start with the device path and a space, so this count also catches a
        // firmware line of the wrong kind or one where none is due.
        EXPECT_EQ(log.count("/dev/qzgpu.0 "), std::string(c.line).empty() ? 0u : 1u);
        if (*c.line) {
            EXPECT_EQ(log.count(c.line), 1u);
        }
    }
    // Versions that cannot be read are logged with their state.
    ctx = Contexts();
    serveDesc(driverDesc("1b2c3d4e-0000-4000-8000-00aabbccddee"));
    log.clear();
    auto ap = make(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2));
    EXPECT_EQ(ap->init().state, QZMP_OK);
    EXPECT_EQ(log.count("/dev/qzgpu.0  read fw version failed, state =  6 "), 1u);
}

}  // namespace
}  // namespace aptest
