// The render-node provider: opening, probing and negotiating the render
// protocol, the driver's list and the handles it hands out.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/render/render_mkis_provider.h"
#include "sim/node.h"
#include "sim/render/render_node.h"
#include "tests/support/log_capture.h"

namespace {

using namespace qzmp;
using namespace qzmp::linux_;

class RenderProvider : public ::testing::Test {
protected:
    // The provider takes no kernel argument, so the simulated one has to be installed before a
    // provider is created.
    RenderProvider() { node.install(kernel); }

    std::shared_ptr<qzsim::RenderNodeKernel> kernel = std::make_shared<qzsim::RenderNodeKernel>();
    qzsim::Node node;
    qztest::LogCapture log;
};

TEST_F(RenderProvider, ANodeThatCannotBeOpenedNamesOnlyTheNode) {
    {
        // The scope destroys the provider before the close count is read below: a failed open
        // leaves no descriptor to close.
        RenderMkisProvider p("renderD129", DEV_ARCH_WB2, 0);
        EXPECT_EQ(p.init().state, MKIS_FAILURE);
        EXPECT_LT(p.fd(), 0);
        EXPECT_EQ(p.accessor(), nullptr);
        EXPECT_EQ(log.count("open  renderD129  failed. error is  No such file or directory "), 1u);
        // Asking a provider that failed to start for a handle is allowed and returns a failure.
        EXPECT_EQ(p.getIntf<GetVpuUtil>().state, MKIS_FAILURE);
    }
    ASSERT_EQ(kernel->opens().size(), 1u);
    EXPECT_EQ(kernel->opens()[0].first, "/dev/dri/renderD129");
    EXPECT_EQ(kernel->opens()[0].second, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(kernel->closeCount(), 0u);
}

TEST_F(RenderProvider, ADriverWithoutTheProbeGetsTheDefaultListButNoAccessor) {
    struct Case {
        const char *what;
        bool answers;
        int ret;
    };
    // A positive ioctl result is treated like a refusal, although the driver did answer.
    for (const Case c : {Case{"refused", false, 0}, Case{"positive result", true, 3}}) {
        SCOPED_TRACE(c.what);
        log.clear();
        auto &gpu = kernel->render(128);
        gpu.probe.answers = c.answers;
        gpu.probe.ret = c.ret;
        RenderMkisProvider p("renderD128", DEV_ARCH_WB2, 0);
        EXPECT_EQ(p.init().state, MKIS_OK);
        // Without an accessor there is no core table to load, so this succeeds even though
        // DEV_ARCH_WB2 has no built-in one.
        EXPECT_EQ(p.postInit().state, MKIS_OK);
        EXPECT_EQ(p.accessor(), nullptr);
        // The probe is tried in the 1.0 form first and then in the 0.0 form. Each failure is
        // logged once before the default list is used.
        EXPECT_EQ(log.count("through mkis1.0 query mkis version failed use mkis0.0 for a try"), 1u);
        EXPECT_EQ(log.count("through mkis0.0 query mkis version failed"), 1u);
        EXPECT_EQ(log.count("get mkis probe failed. error code is  1  use default mkis list "), 1u);
        EXPECT_EQ(log.count("Faking mkis list for legacy driver !"), 1u);
        for (const RenderMkisIntfName id : kRenderIntfIds) {
            const auto range = p.getIntfVersionRange(id);
            EXPECT_EQ(range.state, MKIS_OK);
            // {0, 0} means offered at version 0, which differs from the range of an interface that
            // is not listed.
            EXPECT_EQ(range.value, (VersionRange{0, 0}));
        }
        EXPECT_EQ(p.mkisListDefault().value.size(), 5u);
        // The default list names the interface, but a handle needs an accessor to call, so this is
        // a failure and not MKIS_NOT_OFFERED.
        EXPECT_EQ(p.getIntf<GetVpuUtil>().state, MKIS_FAILURE);
        EXPECT_EQ(p.getIntf<GetVpuUtil>().value.getVersion(), kMkisNoVersion);
    }
}

TEST_F(RenderProvider, RetriesThatTheKernelAsksForAreBounded) {
    struct Case {
        unsigned eintr, eagain;
        bool answered;
        size_t sleeps;
    };
    // EINTR is retried without sleeping, so 3 EINTR and 2 EAGAIN give 2 sleeps. Each EAGAIN within
    // the limit costs one sleep; one beyond the limit ends the probe without another.
    const Case cases[] = {
        {3, 2, true, 2},
        {0, kDrmEagainRetries, true, kDrmEagainRetries},
        {0, kDrmEagainRetries + 1, false, kDrmEagainRetries},
    };
    // Each case gets a node of its own, so leftover probe faults cannot reach the next case.
    unsigned n = 128;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eagain);
        auto &gpu = kernel->render(n);
        gpu.probe.eintr = c.eintr;
        gpu.probe.eagain = c.eagain;
        // The kernel's sleep counter runs on across the cases, so the difference is what gets
        // compared.
        const size_t slept = kernel->sleeps();
        RenderMkisProvider p("renderD" + std::to_string(n++), DEV_ARCH_WB2, 0);
        ASSERT_EQ(p.init().state, MKIS_OK);
        // init() succeeds either way, since an unanswered probe falls back to the default list.
        // The accessor tells the two outcomes apart.
        EXPECT_EQ(p.accessor() != nullptr, c.answered);
        EXPECT_EQ(kernel->sleeps() - slept, c.sleeps);
    }
}

TEST_F(RenderProvider, OnlyProtocolMajorZeroIsSpoken) {
    auto &gpu = kernel->render(128);
    // One above the local maximum of 0. Unlike a refused probe, a driver that is too new gets no
    // default list: init() reports it and no accessor is made.
    gpu.probe.major = 1;
    RenderMkisProvider p("renderD128", DEV_ARCH_WB2, 0);
    EXPECT_EQ(p.init().state, MKIS_DRIVER_TOO_NEW);
    EXPECT_EQ(p.accessor(), nullptr);
    EXPECT_EQ(log.count("remote too new. local max version is  0  remote mkis min version is  1 "), 1u);
    EXPECT_EQ(p.getIntf<GetVpuSpec>().state, MKIS_FAILURE);
}

TEST_F(RenderProvider, AReadyProviderNegotiatesEachInterface) {
    auto &gpu = kernel->render(128);
    gpu.probe.minor = 7;
    // GetVpuClock is left out on purpose of the checks below, and 9 is higher than the library's
    // own versions of the metrics.
    gpu.offer(GetVpuUtil, 2).offer(GetVpuSsStates, 3).offer(GetVpuSpec, 1).offer(GetVpuSsMetrics, 9);
    gpu.cores = {{.type = 1, .threads = 1, .maxInstances = 8, .maxClock = 900}};
    {
        RenderMkisProvider p("renderD128", DEV_ARCH_JD1, 0);
        ASSERT_EQ(p.init().state, MKIS_OK);
        EXPECT_EQ(log.count("use mkis0.0 to query remote mkis version success. current major version is  0 "
                            "current minor version is  7 oldest major version is  0 oldest minor version is  7 "),
                  1u);
        EXPECT_EQ(log.count("use mkis major 0 as protocol"), 1u);
        EXPECT_EQ(p.getMajorVersion().value, 0u);
        EXPECT_EQ(p.getMinorVersion().value, 7u);
        // Without an id-0 marker the built-in core table is asked for,
        // and the chip has none.
        EXPECT_EQ(p.postInit().state, MKIS_FAILURE);
        EXPECT_EQ(log.count(": unsupported arch  4 "), 1u);

        // The handles depend on the list alone, so they can still be negotiated after postInit()
        // has failed.
        EXPECT_EQ(p.getIntf<GetVpuUtil>().value.getVersion(), 2u);
        EXPECT_EQ(p.getIntf<GetVpuSsStates>().value.getVersion(), 3u);
        EXPECT_EQ(p.getIntf<GetVpuSpec>().value.getVersion(), 1u);
        EXPECT_TRUE(static_cast<bool>(p.getIntf<GetVpuSpec>().value.callable()));
        // Above what the library speaks.
        EXPECT_EQ(p.getIntf<GetVpuSsMetrics>().state, MKIS_DRIVER_TOO_NEW);
        // Not listed at all.
        const auto range = p.getIntfVersionRange(GetVpuClock);
        EXPECT_EQ(range.state, MKIS_NOT_OFFERED);
        // An interface that is not listed has both ends at the largest value, so it cannot be
        // mistaken for version 0.
        EXPECT_EQ(range.value, (VersionRange{0xFFFFFFFFu, 0xFFFFFFFFu}));
        EXPECT_EQ(p.getIntf<GetVpuClock>().state, MKIS_NOT_OFFERED);
        EXPECT_EQ(toQzmpReturn(p.getIntf<GetVpuClock>().state), QZMP_NOT_SUPPORTED);

        // The handle works while the provider lives.
        const auto spec = p.getIntf<GetVpuSpec>().value.callable()();
        ASSERT_EQ(spec.state, QZMP_OK);
        // No core table was loaded, yet one core comes back: the specification takes its length
        // from the driver's reply.
        ASSERT_EQ(spec.value.size(), 1u);
        EXPECT_EQ(spec.value[0].maxClock.value, 900u);
    }
    // The provider owns its descriptor and closes it once when it is destroyed at the end of the
    // scope.
    EXPECT_EQ(kernel->closeCount(), 1u);
    EXPECT_EQ(kernel->openCount(), 0u);
}

TEST_F(RenderProvider, AListThatCannotBeLoadedFailsInitAndKeepsTheAccessor) {
    auto &gpu = kernel->render(128);
    gpu.offer(GetVpuUtil, 1);
    // The probe is left working, so init() gets as far as the list before it fails.
    gpu.faults[qzsim::kRenderListCode] = qzsim::RenderFault{.ret = -1, .err = EIO};
    RenderMkisProvider p("renderD128", DEV_ARCH_WB2, 0);
    EXPECT_EQ(p.init().state, MKIS_FAILURE);
    // The accessor is made before the list is requested, so a non-null accessor does not prove
    // that init() succeeded.
    EXPECT_NE(p.accessor(), nullptr);
    // The node offers this interface, but the failed load left nothing in the provider's list.
    // With an accessor present the answer is MKIS_NOT_OFFERED and not MKIS_FAILURE.
    EXPECT_EQ(p.getIntf<GetVpuUtil>().state, MKIS_NOT_OFFERED);
}

}  // namespace
