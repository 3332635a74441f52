// The misc-node provider on simulated misc nodes: open, probes, protocol
// choice, the driver's list and the lookups that follow.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/misc_mkis_provider.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "tests/support/misc_fixture.h"

namespace {

using namespace qzmp::linux_;
using mkistest::MiscFixture;

class ProviderTest : public MiscFixture {};

TEST_F(ProviderTest, OpensTheNodeReadWriteCloseOnExecAndClosesItOnce) {
    clockGpu(3);
    {
        MiscMkisProvider p("qzgpu.3");
        // Before init() the major version reads 0, the same value a protocol-0 driver gives, so it
        // does not tell whether init() has run.
        EXPECT_EQ(p.getMajorVersion().value, 0);
        ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
        const auto opens = kernel->opens();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].first, "/dev/qzgpu.3");
        // Close-on-exec is part of the open itself, so a process started by another thread at that
        // moment cannot inherit the descriptor.
        EXPECT_EQ(opens[0].second, O_RDWR | O_CLOEXEC);
        EXPECT_EQ(kernel->openCount(), 1u);
    }
    // The provider owns the descriptor: leaving the scope closes it, and the close count of 1
    // rules out a second close by the accessor that uses the same descriptor.
    EXPECT_EQ(kernel->openCount(), 0u);
    EXPECT_EQ(kernel->closeCount(), 1u);
}

TEST_F(ProviderTest, MissingNodeFailsNamingTheNode) {
    // No GPU 7 was set up on the kernel, so the open fails with errno 2, ENOENT.
    MiscMkisProvider p("qzgpu.7");
    const auto r = p.init();
    EXPECT_EQ(r.state, qzmp::MKIS_FAILURE);
    EXPECT_LT(p.fd(), 0);
    EXPECT_EQ(log.count("open  qzgpu.7  failed. value is  -1  errno is  2 "), 1u);
    EXPECT_EQ(p.accessor(), nullptr);
    // Without an accessor a lookup reports a failure; "not offered" is kept for a provider that
    // has an accessor but no matching entry.
    EXPECT_EQ(p.getIntf<QueryClock>().state, qzmp::MKIS_FAILURE);
}

TEST_F(ProviderTest, UnopenableNodeReportsItsErrno) {
    // EACCES is 13 on Linux, the number expected in the log line.
    kernel->gpu(0).openErrno = EACCES;
    MiscMkisProvider p("qzgpu.0");
    EXPECT_EQ(p.init().state, qzmp::MKIS_FAILURE);
    EXPECT_EQ(log.count("errno is  13 "), 1u);
}

enum class Kind { None, V0, V1 };

struct ProbeCase {
    const char *what;
    bool v1Answers;
    uint16_t v1Major;
    uint16_t v1OldMajor;
    bool v0Answers;
    uint16_t v0Major;
    // The raw MKIS state: 0 is success, 4 means that the driver is too new.
    uint32_t initState;
    // None stands for a null accessor, which goes with a successful init() for a legacy driver and
    // with a failed one for a driver that is too new.
    Kind accessor;
    uint16_t major;
    size_t probes;  // probe requests sent
};

TEST_F(ProviderTest, ProbeFallbacks) {
    // The protocol-1 probe goes first, and any answer to it settles the choice, so major 0 there
    // selects the protocol-0 accessor after one probe. The second probe is sent when the first
    // gets no answer, and its major then chooses the accessor in the same way. In the last row the
    // old major 1 does not help: the current major 2 is compared with the local maximum of 1, and
    // init() fails with 4.
    const ProbeCase cases[] = {
        {"protocol 1", true, 1, 1, true, 1, 0, Kind::V1, 1, 1},
        {"protocol-1 probe says major 0", true, 0, 0, true, 1, 0, Kind::V0, 0, 1},
        {"only the protocol-0 probe, major 1", false, 0, 0, true, 1, 0, Kind::V1, 1, 2},
        {"only the protocol-0 probe, major 0", false, 0, 0, true, 0, 0, Kind::V0, 0, 2},
        {"legacy driver", false, 0, 0, false, 0, 0, Kind::None, 0, 2},
        {"current major 2, old major 1", true, 2, 1, true, 1, 4, Kind::None, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto k = std::make_shared<qzsim::MiscNodeKernel>();
        // The provider finds its kernel through the node, so the case's own kernel has to be
        // installed before init().
        node.install(k);
        auto &g = k->gpu(0);
        g.offer(51, 1, 1);
        g.probeV1.answers = c.v1Answers;
        g.probeV1.currentMajor = c.v1Major;
        g.probeV1.oldMajor = c.v1OldMajor;
        g.probeV0.answers = c.v0Answers;
        g.probeV0.major = c.v0Major;
        qztest::DebugLogCapture lines;
        MiscMkisProvider p("qzgpu.0");
        EXPECT_EQ(p.init().state, c.initState);
        EXPECT_EQ(p.getMajorVersion().value, c.major);
        switch (c.accessor) {
        case Kind::None: EXPECT_EQ(p.accessor(), nullptr); break;
        case Kind::V0: EXPECT_NE(dynamic_cast<MiscKernelAccessorV0 *>(p.accessor()), nullptr); break;
        case Kind::V1: EXPECT_NE(dynamic_cast<MiscKernelAccessorV1 *>(p.accessor()), nullptr); break;
        }
        size_t probes = 0;
        // Scans, lists and other requests are recorded too; the comparison adds 1 for the two
        // probe codes and 0 for the rest.
        for (const auto &r : k->requests()) probes += r.code == qzsim::kProbeV1Code || r.code == qzsim::kProbeV0Code;
        EXPECT_EQ(probes, c.probes);
        if (c.initState == 4) {
            EXPECT_EQ(lines.count("remote too new. local max version is  1  remote mkis min version is  2 "), 1u);
        }
        if (!c.v1Answers) {
            EXPECT_EQ(lines.count("use getMkisProbeV1 query remote mkis version failed, use v0 for a try "), 1u);
        }
    }
}

TEST_F(ProviderTest, LegacyDriverGetsTheDefaultListAndNoInterface) {
    // The GPU does serve the clock. With both probes silent the provider never learns of it and
    // falls back to the default list.
    auto &g = clockGpu();
    g.probeV1.answers = false;
    g.probeV0.answers = false;
    MiscMkisProvider p("qzgpu.0");
    EXPECT_EQ(p.init().state, qzmp::MKIS_OK);
    EXPECT_EQ(log.count("use getMkisProbeV1 and V0 query remote mkis version all failed "), 1u);
    EXPECT_EQ(log.count("get mkis probe failed. use default mkis list "), 1u);
    EXPECT_EQ(log.count("Faking mkis list for legacy driver ! "), 1u);
    const auto two = p.getIntfVersionRange(QueryGpuStatus);
    EXPECT_EQ(two.state, qzmp::MKIS_OK);
    EXPECT_EQ(two.value, (qzmp::VersionRange{0, 0}));
    const auto board = p.getIntfVersionRange(BoardCfgCap);
    EXPECT_EQ(board.state, qzmp::MKIS_NOT_OFFERED);
    // An interface missing from the list gives a range of all ones, which cannot be mistaken for
    // the valid range [0, 0] returned just above.
    EXPECT_EQ(board.value, (qzmp::VersionRange{0xFFFFFFFF, 0xFFFFFFFF}));
    // The interface is in the default list, yet the lookup fails: there is no accessor to supply
    // an implementation.
    EXPECT_EQ(p.getIntf<QueryGpuStatus>().state, qzmp::MKIS_FAILURE);
    EXPECT_EQ(p.getIntf<QueryClock>().state, qzmp::MKIS_FAILURE);
    EXPECT_EQ(p.postInit().state, qzmp::MKIS_OK);
    // This second provider is never initialized, so it has no accessor either, and the
    // architecture set on it must leave the parameter at 0.
    auto shared = std::make_shared<MiscMkisProvider>("qzgpu.0");
    setMiscProviderDevArch(shared, 3);  // dropped: no accessor
    EXPECT_EQ(shared->getAccessorParam(), 0u);
    EXPECT_EQ(p.getMajorVersion().value, 0);
}

TEST_F(ProviderTest, ListFailureKeepsTheAccessorAndAnEmptyList) {
    auto &g = clockGpu();
    g.listFault = qzsim::Fault{0, 0, 4, false};
    MiscMkisProvider p("qzgpu.0");
    EXPECT_EQ(p.init().state, qzmp::MKIS_FAILURE);
    // By the time the list is read the accessor has been made, and it stays. The lookup below thus
    // gets as far as the empty list and answers "not offered" where a provider without an accessor
    // answers with a failure.
    EXPECT_NE(p.accessor(), nullptr);
    EXPECT_EQ(p.getIntf<QueryClock>().state, qzmp::MKIS_NOT_OFFERED);
}

TEST_F(ProviderTest, VersionRangesCanBeReplacedAndAdded) {
    clockGpu();
    MiscMkisProvider p("qzgpu.0");
    ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
    // Replaces the range of an entry that is present; for QueryFanSpeed below the same call adds
    // one that was absent.
    EXPECT_EQ(p.setIntfVersionRange(QueryClock, {1, 4}).state, qzmp::MKIS_OK);
    EXPECT_EQ(p.getIntfVersionRange(QueryClock).value, (qzmp::VersionRange{1, 4}));
    EXPECT_EQ(p.getIntfVersionRange(QueryFanSpeed).state, qzmp::MKIS_NOT_OFFERED);
    EXPECT_EQ(p.setIntfVersionRange(QueryFanSpeed, {1, 1}).state, qzmp::MKIS_OK);
    EXPECT_EQ(p.getIntfVersionRange(QueryFanSpeed).state, qzmp::MKIS_OK);
}

TEST_F(ProviderTest, ArchitectureReachesTheAccessor) {
    clockGpu();
    // The architecture is set through a shared pointer, so the provider cannot live on the stack
    // as in the tests above.
    auto p = std::make_shared<MiscMkisProvider>("qzgpu.0");
    ASSERT_EQ(p->init().state, qzmp::MKIS_OK);
    ASSERT_EQ(p->postInit().state, qzmp::MKIS_OK);
    setMiscProviderDevArch(p, qzmp::DEV_ARCH_WB2);
    EXPECT_EQ(p->getAccessorParam(), 3u);
    EXPECT_EQ(p->accessor()->getDevArch(), 3u);
}

TEST_F(ProviderTest, ProtocolZeroContract) {
    auto &g = kernel->gpu(0);
    g.protocol(0, 3);
    MiscMkisProvider p("qzgpu.0");
    EXPECT_EQ(p.init().state, qzmp::MKIS_OK);
    auto *v0 = dynamic_cast<MiscKernelAccessorV0 *>(p.accessor());
    ASSERT_NE(v0, nullptr);
    // The board-configuration marker is read from the provider's list.
    EXPECT_EQ(p.postInit().state, qzmp::MKIS_OK);
    EXPECT_FALSE(v0->boardConfig());
    // The marker is taken from the list during postInit(), so a change to the list shows in the
    // accessor after postInit() has run again.
    p.setIntfVersionRange(BoardCfgCap, {0, 0});
    EXPECT_EQ(p.postInit().state, qzmp::MKIS_OK);
    EXPECT_TRUE(v0->boardConfig());
    // Interfaces 67 to 72 have no protocol-0 implementation: not supported.
    p.setIntfVersionRange(QueryPstate, {0, 0});
    EXPECT_TRUE(v0->queryPstateImpls().empty());
    const auto pstate = p.getIntf<QueryPstate>();
    // The list has the interface but the implementation map is empty, so negotiation finds nothing
    // to choose and the result is the same as for an unlisted interface.
    EXPECT_EQ(pstate.state, qzmp::MKIS_NOT_OFFERED);
    EXPECT_EQ(qzmp::toQzmpReturn(pstate.state), qzmp::QZMP_NOT_SUPPORTED);
    // A link interface listed at version 0 has no implementation: not offered,
    // and no empty callable reaches the caller.
    p.setIntfVersionRange(QueryQzlinkState, {0, 0});
    const auto link = p.getIntf<QueryQzlinkState>();
    EXPECT_EQ(link.state, qzmp::MKIS_NOT_OFFERED);
    EXPECT_TRUE(link.value.callable().empty());
    // A listed interface with a protocol-0 implementation reaches the driver:
    // here no protocol-0 driver answers, so the request fails.
    p.setIntfVersionRange(QueryClock, {0, 0});
    const auto clock = p.getIntf<QueryClock>();
    // A lookup compares the list with the implementations and does not ask the driver, so it
    // succeeds here and the failure appears when the callable runs.
    ASSERT_EQ(clock.state, qzmp::MKIS_OK);
    EXPECT_EQ(clock.value.callable()(qzmp::QueryClockParam{1}).state, qzmp::QZMP_FAILURE);
}

TEST_F(ProviderTest, ServesACommandEndToEnd) {
    clockGpu();
    auto p = std::make_shared<MiscMkisProvider>("qzgpu.0");
    ASSERT_EQ(p->init().state, qzmp::MKIS_OK);
    ASSERT_EQ(p->postInit().state, qzmp::MKIS_OK);
    setMiscProviderDevArch(p, qzmp::DEV_ARCH_JD1);
    const auto handle = p->getIntf<QueryClock>();
    ASSERT_EQ(handle.state, qzmp::MKIS_OK);
    EXPECT_EQ(handle.value.getVersion(), 1u);
    const auto clock = handle.value.callable()(qzmp::QueryClockParam{42});
    EXPECT_EQ(clock.state, qzmp::QZMP_OK);
    // The simulated clock is 1500000000 plus the parameter 42, which shows that the parameter went
    // out and the answer came back.
    EXPECT_EQ(clock.value, 1500000042ull);
    const auto frames = kernel->commands(51);
    ASSERT_EQ(frames.size(), 1u);
    // 40 bytes of headers and 28 of payload, with the parameter at the payload's start.
    EXPECT_EQ(frames[0].sent.size(), 68u);
    EXPECT_EQ(frames[0].version(), 1u);
    EXPECT_EQ(frames[0].data32(0), 42u);
    // An interface the driver does not list.
    EXPECT_EQ(p->getIntf<QueryFanChnlCount>().state, qzmp::MKIS_NOT_OFFERED);
    // The query sequence at start: probe, scan, list, then the command.
    const auto all = kernel->requests();
    // Neither of the two lookups sent a request; the fourth one comes from the callable.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].code, qzsim::kProbeV1Code);
    EXPECT_EQ(all[1].kind(), 0u);
    EXPECT_EQ(all[2].kind(), 1u);
    EXPECT_EQ(all[3].kind(), 2u);
}

// A negotiated handle lasts only while the list it was negotiated against:
// a range set after a lookup, or a re-open whose driver lists another range,
// gives the version that the new list allows; a negotiation that logs writes
// its line at every lookup.
TEST_F(ProviderTest, LookupsFollowTheListLoadedLast) {
    struct Case {
        const char *what;
        bool reopen;  // re-open with the driver listing `range`, else set it
        bool listed;  // a re-open lists the interface at all
        qzmp::VersionRange range;
        // The raw MKIS state: 0 success, 3 not offered, 4 driver too new.
        uint32_t state;
        // The version of the handle; 0xFFFFFF00 is what a handle without a negotiated version
        // reports.
        uint32_t version;
    };
    // We implement versions 2 and 3 of this interface. A listed [2, 3] gives 3, [2, 2] gives 2,
    // and [4, 5] starts above our highest version, so nothing fits.
    const Case cases[] = {
        {"range set lower", false, true, {2, 2}, 0, 2},
        {"range set above ours", false, true, {4, 5}, 4, 0xFFFFFF00},
        {"re-open lists a lower range", true, true, {2, 2}, 0, 2},
        {"re-open lists it no more", true, false, {0, 0}, 3, 0xFFFFFF00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto &g = kernel->gpu(0);
        // The GPU is shared by all cases, and the first entry of an id wins, so a leftover entry
        // would hide the new range.
        g.entries.clear();
        g.offer(2, 2, 3);
        MiscMkisProvider p("qzgpu.0");
        ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
        const auto first = p.getIntf<QueryGpuStatus>();
        ASSERT_EQ(first.state, qzmp::MKIS_OK);
        EXPECT_EQ(first.value.getVersion(), 3u);
        // A repeated lookup before the change gives a remembered negotiation, if there is one, the
        // chance to be in place and turn stale.
        EXPECT_EQ(p.getIntf<QueryGpuStatus>().value.getVersion(), 3u);
        if (c.reopen) {
            g.entries.clear();
            if (c.listed) g.offer(2, static_cast<uint8_t>(c.range.first), static_cast<uint8_t>(c.range.second));
            // The same provider is opened again, so the second list must replace the first and not
            // merge with it.
            ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
        } else {
            p.setIntfVersionRange(QueryGpuStatus, c.range);
        }
        // Drops the lines of the lookups above, so the count at the end covers the two below.
        log.clear();
        for (int lookup = 0; lookup < 2; ++lookup) {
            const auto next = p.getIntf<QueryGpuStatus>();
            EXPECT_EQ(next.state, c.state);
            EXPECT_EQ(next.value.getVersion(), c.version);
            if (next.state != qzmp::MKIS_OK) continue;
            (void)next.value.callable()();
            ASSERT_FALSE(kernel->commands(2).empty());
            // Commands of earlier cases stay recorded, so the newest frame is the one to compare.
            // The callable's result is ignored; what counts is the version it put on the wire.
            EXPECT_EQ(kernel->commands(2).back().version(), c.version);
        }
        if (c.state == qzmp::MKIS_DRIVER_TOO_NEW) {
            // One line per lookup: the second must negotiate, and log, again.
            EXPECT_EQ(log.count("remote too new. local max version is  3  remote mkis min version is  4 "), 2u);
        }
    }
}

TEST_F(ProviderTest, LookupsFromSeveralThreadsShareOneProvider) {
    clockGpu();
    MiscMkisProvider p("qzgpu.0");
    ASSERT_EQ(p.init().state, qzmp::MKIS_OK);
    std::vector<std::thread> threads;
    // Sized before the threads start and written by each thread at its own index, so the counters
    // need no lock.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&p, &good, t] {
            for (uint32_t i = 0; i < 25; ++i) {
                const auto h = p.getIntf<QueryClock>();
                if (h.state != qzmp::MKIS_OK) continue;
                const auto v = h.value.callable()(qzmp::QueryClockParam{i});
                good[t] += v.state == qzmp::QZMP_OK && v.value == 1500000000ull + i;
            }
        });
    }
    // The counters may be read only after the join.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 25) << t;
    // Four threads with 25 calls each: no command was lost, repeated or answered from a stored
    // result.
    EXPECT_EQ(kernel->commands(51).size(), 100u);
}

}  // namespace
