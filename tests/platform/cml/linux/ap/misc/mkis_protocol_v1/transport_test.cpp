// The protocol-1 accessor on a simulated misc node: interface list, frame
// transport, status mapping, frame bytes and the container flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "tests/support/misc_fixture.h"

namespace {

using namespace qzmp::linux_;
using mkistest::MiscFixture;
using qzsim::le::get16;
using qzsim::le::get32;

// Adds the step from simulated kernel to accessor; the kernel, the log, the node and clockGpu()
// come from MiscFixture.
class TransportTest : public MiscFixture {
protected:
    // An accessor on the opened node of GPU 0.
    std::unique_ptr<MiscKernelAccessorV1> open() {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        // A fatal assertion needs a function returning void, so a failed open is reported here and
        // the test goes on with a negative descriptor.
        EXPECT_GE(fd, 0);
        return std::make_unique<MiscKernelAccessorV1>(fd, kernel);
    }
};

// A request's frame is all zeros when it is made, up to its last byte and no
// further, whatever its length: a whole number of 16-byte stores or not, short
// or long (the frames of the PCI data, the MPC switch, a status and the
// process list).
template <typename R>
void expectZeroFrame() {
    // The 16 spare bytes are room for one whole 16-byte store past the object, so a clearing loop
    // that rounds its length up is caught instead of hitting foreign memory.
    alignas(R) uint8_t storage[sizeof(R) + 16];
    std::fill(std::begin(storage), std::end(storage), uint8_t{0xA5});
    // Without parentheses the object is default-initialized, so the language adds no zeroing of
    // its own: a zero found below was written by the request's own initialization over the 0xA5
    // pattern.
    R *req = new (storage) R;
    // The loops below index storage directly, which is right only if the frame starts at the
    // object's first byte.
    EXPECT_EQ(static_cast<void *>(req->frame()), static_cast<void *>(storage));
    // Ends at the frame's length, not at sizeof(R); bytes between the two, such as padding, may
    // hold anything.
    for (size_t i = 0; i < R::kFrameBytes; ++i) ASSERT_EQ(storage[i], 0) << R::kName << " byte " << i;
    for (size_t i = sizeof(R); i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0xA5) << R::kName << " byte " << i;
    // Placement new has no matching delete; the array goes with the stack frame, so only the
    // destructor is called.
    req->~R();
}

TEST(TransportFrames, AFrameIsZeroWhenItIsMade) {
    // Keeps two lengths in the test that leave a remainder after 16-byte stores: the MPC switch
    // frame has 57 bytes, which is three stores and 9 bytes more.
    static_assert(MciSetMgtMpcSwitchV1::kFrameBytes % 16 != 0 && MciGetPciConfigSpaceV1::kFrameBytes % 16 != 0);
    expectZeroFrame<MciSetMgtMpcSwitchV1>();
    expectZeroFrame<MciGetPowerV1>();
    expectZeroFrame<MciGetPciConfigSpaceV1>();
    expectZeroFrame<MciGetProcessGpuUtilV1>();
}

TEST_F(TransportTest, ListFirstEntryOfAnIdWins) {
    auto &g = kernel->gpu(0);
    // Id 2 is offered at index 0 with [2, 3] and again at index 2 with [1, 1], so three wire
    // entries give two map entries and the first range stays.
    g.offer(2, 2, 3).offer(8, 1, 2).offer(2, 1, 1);
    auto acc = open();
    const auto r = acc->mkisList({});
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.size(), 2u);
    EXPECT_EQ(r.value.at(QueryGpuStatus), (qzmp::VersionRange{2, 3}));
    EXPECT_EQ(r.value.at(QueryDevDesc), (qzmp::VersionRange{1, 2}));
    // A line is logged per wire entry, the dropped duplicate included, so the count is 3 while the
    // map holds 2.
    EXPECT_EQ(log.count("remote interface list index "), 3u);
    EXPECT_EQ(log.count("remote interface list index  2  name id is  2  version range is [ 1 , 1 ] "), 1u);
}

TEST_F(TransportTest, ShortListReadsZeroEntriesAsInterfaceZero) {
    auto &g = kernel->gpu(0);
    g.offer(51, 1, 1);
    // The node now claims three entries but has one. The other two are read as zeros, id 0 with
    // range [0, 0]; the second of them is a duplicate, so the map ends with 1 + 1 entries.
    g.announced = 3;
    auto acc = open();
    const auto r = acc->mkisList({});
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.size(), 2u);
    EXPECT_EQ(r.value.at(static_cast<MiscMkisIntfName>(0)), (qzmp::VersionRange{0, 0}));
    EXPECT_EQ(r.value.at(QueryClock), (qzmp::VersionRange{1, 1}));
}

TEST_F(TransportTest, ScanAndListFramesOnTheWire) {
    auto &g = kernel->gpu(0);
    g.offer(51, 1, 1).offer(53, 1, 1);
    g.scanWord0 = 7;
    auto acc = open();
    const auto scan = acc->scanPdu();
    ASSERT_EQ(scan.state, qzmp::QZMP_OK);
    EXPECT_EQ(scan.value.word0, 7);
    EXPECT_EQ(scan.value.intfCount, 2);
    ASSERT_EQ(acc->mkisList({}).state, qzmp::QZMP_OK);
    // mkisList() sends a scan of its own before the list, to learn the count. The requests are
    // therefore the explicit scan, the scan inside mkisList() and the list.
    const auto reqs = kernel->requests();
    ASSERT_EQ(reqs.size(), 3u);
    const auto &s = reqs[1].sent;
    ASSERT_EQ(s.size(), 48u);
    EXPECT_EQ(get16(s, 0), 1);
    EXPECT_EQ(get16(s, 2), 0);
    // The status is sent as 13, so a driver that never writes it leaves a failure behind and not a
    // zero that reads as success; ListFailures and UntouchedStatusFailsWithoutTransportLine rely
    // on this.
    EXPECT_EQ(get32(s, 4), 13u);
    EXPECT_EQ(get32(s, 8), 0u);
    // The length leaves out the first 24 bytes: 48 - 24 = 24.
    EXPECT_EQ(get32(s, 12), 24u);
    const auto &l = reqs[2].sent;
    // The list frame has a fixed size with room for 100 entries: 24 + 12 + 100 * 12 = 1236.
    ASSERT_EQ(l.size(), 1236u);
    EXPECT_EQ(get32(l, 4), 13u);
    EXPECT_EQ(get32(l, 8), 1u);
    // Unlike the buffer, the length covers just the announced entries: 12 bytes and two entries of
    // 12 make 36.
    EXPECT_EQ(get32(l, 12), 12u + 12u * 2u);
    EXPECT_EQ(get16(l, 24), 2);
}

TEST_F(TransportTest, EmptyAndOversizedLists) {
    {
        // The call is the whole setup: GPU 0 exists and offers nothing.
        kernel->gpu(0);
        auto acc = open();
        const auto r = acc->mkisList({});
        EXPECT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_TRUE(r.value.empty());
        // The last request is still a list: a count of zero does not cut the sequence short, and
        // its length is the bare 12 bytes.
        const auto l = kernel->requests().back().sent;
        EXPECT_EQ(get32(l, 12), 12u);
        EXPECT_EQ(get16(l, 24), 0);
    }
    kernel->clearLog();
    auto &g = kernel->gpu(0);
    // The ids 200 to 319 are all different, so the 100 entries found below come from the limit and
    // not from merged duplicates.
    for (uint16_t i = 0; i < 120; ++i) g.offer(static_cast<uint16_t>(200 + i), 1, 1);
    auto acc = open();
    const auto r = acc->mkisList({});
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.size(), 100u);
    const auto l = kernel->requests().back().sent;
    EXPECT_EQ(get16(l, 24), 100);
    // 120 announced entries are cut to 100, which fills the frame exactly: 24 + 12 + 1200 = 1236
    // bytes.
    EXPECT_EQ(get32(l, 12), 12u + 1200u);
}

struct ListFailure {
    const char *what;
    bool scan;  // fault on the scan, else on the list
    // In initializer order: the ioctl's return value, its errno, the status the driver writes
    // (empty for none), and whether it leaves the frame untouched.
    qzsim::Fault fault;
    const char *line;
    // Requests the kernel must have seen: 1 when the scan fails, since the list is then never
    // asked for, and 2 when the list itself fails.
    size_t frames;
};

TEST_F(TransportTest, ListFailures) {
    const ListFailure cases[] = {
        {"scan ioctl", true, {-1, ENOTTY, {}, false}, "scan pdu ioctl failed. errno is  25 ", 1},
        {"scan status 5", true, {0, 0, 5, false}, "scan pdu status is 5 ", 1},
        {"scan untouched", true, {0, 0, {}, true}, "scan pdu status is 13 ", 1},
        {"list ioctl", false, {-1, EINVAL, {}, false}, "get remote interface list ioctl failed. errno is  22 ", 2},
        {"list status", false, {0, 0, 3, false}, "mkis list status is  3 ", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A kernel per case keeps faults and recorded requests from one case out of the next one's
        // counts.
        auto k = std::make_shared<qzsim::MiscNodeKernel>();
        auto &g = k->gpu(0);
        g.offer(51, 1, 1);
        (c.scan ? g.scanFault : g.listFault) = c.fault;
        qztest::DebugLogCapture lines;
        MiscKernelAccessorV1 acc(k->open("/dev/qzgpu.0", 0), k);
        const auto r = acc.mkisList({});
        EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
        EXPECT_TRUE(r.value.empty());
        EXPECT_EQ(lines.count(c.line), 1u);
        EXPECT_EQ(k->requests().size(), c.frames);
    }
}

TEST_F(TransportTest, StatusMapping) {
    // Pairs of driver status and resulting QZMP state. Status 13 and the values beyond it, here
    // 200 and 0xFFFFFFFF, end as the general failure 1.
    const std::pair<uint32_t, uint32_t> table[] = {
        {0, 0},  {1, 9},  {2, 6},   {3, 9},  {4, 6},  {5, 6},  {6, 12},  {7, 14},
        {8, 13}, {9, 16}, {10, 11}, {11, 8}, {12, 7}, {13, 1}, {200, 1}, {0xFFFFFFFF, 1},
    };
    auto &g = clockGpu();
    auto acc = open();
    for (auto [status, state] : table) {
        SCOPED_TRACE(status);
        // The ioctl itself succeeds, so the state can come from the status alone. The entry stays
        // until the next round overwrites it.
        g.commandFaults[51] = qzsim::Fault{0, 0, status, false};
        const auto r = acc->doQueryClockV1({1});
        EXPECT_EQ(r.state, state);
        // The simulated clock is 1500000000 plus the parameter, here 1; a failed query must leave
        // the value at 0.
        EXPECT_EQ(r.value, status == 0 ? 1500000001ull : 0ull);
        EXPECT_EQ(mkisPduStatusToQzmp(status), state);
    }
    // Sixteen rows, of which status 0 alone logs nothing.
    EXPECT_EQ(log.count("failed to query clock, access error is "), 15u);
    EXPECT_EQ(log.count("access<"), 0u);  // a status is never the transport's line
}

TEST_F(TransportTest, UntouchedStatusFailsWithoutTransportLine) {
    auto &g = clockGpu();
    g.commandFaults[51] = qzsim::Fault{0, 0, {}, true};
    auto acc = open();
    EXPECT_EQ(acc->doQueryClockV1({1}).state, qzmp::QZMP_FAILURE);
    // The logged number is the mapped state: the frame keeps its preset status 13, which maps to
    // 1.
    EXPECT_EQ(log.count("failed to query clock, access error is  1 "), 1u);
    EXPECT_EQ(log.count("access<"), 0u);
}

TEST_F(TransportTest, IoctlFailureFailsEvenWithStatusZero) {
    auto &g = kernel->gpu(0);
    g.commandFaults[55] = qzsim::Fault{-1, ENOTTY, {}, false};
    auto acc = open();
    MciGetPowerV1 req;
    initCommandFrame(req);
    // Replaces the preset 13 by success, so an accessor that looked at the status alone would
    // wrongly return OK; the ioctl's result has to be checked first.
    putU32(req.frame(), kPduStatus, 0);
    EXPECT_EQ(acc->access(req), qzmp::QZMP_FAILURE);
    const auto lines = log.matching("access< MciGetPowerV1 > ioctl return error =  -1 , errno =  25 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(qztest::LogCapture::source(lines[0]), "misc_kernel_accessor_v1.cpp access");
}

TEST_F(TransportTest, InvalidDescriptorSendsNothingAndLeavesTheFrame) {
    MiscKernelAccessorV1 acc(-1, kernel);
    MciGetClockV1 req;
    initCommandFrame(req);
    // On a frame that is sent, access() stamps the first field. Equal bytes afterwards show that
    // the descriptor is checked before anything is written.
    const auto before = req.bytes;
    EXPECT_EQ(acc.access(req), qzmp::QZMP_FAILURE);
    EXPECT_EQ(req.bytes, before);
    const auto lines = log.matching("access< MciGetClockV1 fd is invalid ! ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(qztest::LogCapture::source(lines[0]), "misc_kernel_accessor_v1.cpp access");
    // The typed calls go through the same descriptor check, so they fail with the same line under
    // their own request name.
    EXPECT_EQ(acc.doQueryFanChnlCountV1().state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(log.count("access< MciGetFanCountV1 fd is invalid ! "), 1u);
    EXPECT_TRUE(kernel->requests().empty());
}

TEST_F(TransportTest, CommandFramesOnTheWire) {
    auto &g = kernel->gpu(0);
    g.offer(15, 1, 1).offer(60, 1, 2).offer(67, 0, 0);
    for (auto [id, v] : {std::pair<uint16_t, uint8_t>{15, 1}, {60, 1}, {67, 0}})
        g.handle(id, v, [](qzsim::Bytes &) { return 0u; });
    auto acc = open();
    MciSetMgtMpcSwitchV1 sw;
    initCommandFrame(sw);
    EXPECT_EQ(acc->access(sw), qzmp::QZMP_OK);
    MciGetGpuConfInfoV1 cap;
    initCommandFrame(cap);
    EXPECT_EQ(acc->access(cap), qzmp::QZMP_OK);
    MciGetPstateV0 ps;
    initCommandFrame(ps);
    EXPECT_EQ(acc->access(ps), qzmp::QZMP_OK);
    const auto reqs = kernel->requests();
    // Calling access() directly sends neither scan nor list, so the three commands are all there
    // is.
    ASSERT_EQ(reqs.size(), 3u);
    struct Expect {
        size_t bytes;
        uint32_t length;
        uint16_t id;
        uint8_t version;
        uint32_t dataLength;
    };
    // The payload starts at byte 40, after 24 bytes of frame header and 16 of element header. For
    // the first row that gives 24 + 16 + 17 = 57 bytes and a length of 16 + 17 = 33.
    const Expect want[] = {{57, 33, 15, 1, 17}, {52, 28, 60, 1, 12}, {60, 36, 67, 0, 20}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto &s = reqs[i].sent;
        EXPECT_EQ(reqs[i].code, 0xC0084DAFul);
        ASSERT_EQ(s.size(), want[i].bytes);
        EXPECT_EQ(get16(s, 0), 1);  // stamped by the transport
        EXPECT_EQ(get16(s, 2), 0);
        EXPECT_EQ(get32(s, 4), 13u);
        EXPECT_EQ(get32(s, 8), 2u);
        EXPECT_EQ(get32(s, 12), want[i].length);
        EXPECT_EQ(reqs[i].intfId(), want[i].id);
        EXPECT_EQ(reqs[i].version(), want[i].version);
        EXPECT_EQ(s[27], 0);
        EXPECT_EQ(reqs[i].dataLength(), want[i].dataLength);
        // Bytes 16 to 23 close the frame header and 32 to 39 the element header; both gaps must go
        // out as zeros.
        for (size_t b = 16; b < 24; ++b) EXPECT_EQ(s[b], 0) << b;
        for (size_t b = 32; b < 40; ++b) EXPECT_EQ(s[b], 0) << b;
    }
}

TEST_F(TransportTest, PageListFramesCarryTheirFullLength) {
    static_assert(MciGetEccRetiredPagesInfoV1::kFrameBytes == 16448);
    static_assert(MciGetEccRetiredPagesPendingInfoV1::kFrameBytes == 18492);
    auto req = std::make_unique<MciGetEccRetiredPagesPendingInfoV1>();
    initCommandFrame(*req);
    // 18492 - 24 = 18468, and without the 16-byte element header 18452 bytes of data remain.
    EXPECT_EQ(getU32(req->frame(), kPduLength), 18468u);
    EXPECT_EQ(getU32(req->frame(), kElemDataLength), 18452u);
}

TEST_F(TransportTest, VersionMapsAreFreshAndBound) {
    auto &g = kernel->gpu(0);
    g.offer(53, 1, 1).handle(53, 1, [](qzsim::Bytes &d) {
        qzsim::le::put32(d, 0, 4);
        return 0u;
    });
    auto acc = open();
    const auto status = acc->queryGpuStatusImpls();
    ASSERT_EQ(status.size(), 2u);
    // The maps are ordered by version, so the first and last keys are the lowest and highest
    // implemented versions, 2 and 3.
    EXPECT_EQ(status.begin()->first, 2u);
    EXPECT_EQ(status.rbegin()->first, 3u);
    EXPECT_EQ(acc->queryProcMemStateImpls().begin()->first, 3u);
    EXPECT_EQ(acc->queryPowerLimitImpls().begin()->first, 0u);
    auto a = acc->queryFanChnlCountImpls();
    auto b = acc->queryFanChnlCountImpls();
    EXPECT_EQ(a.at(1)().value, 4u);
    EXPECT_EQ(b.at(1)().value, 4u);
    // Two maps, one call through each, two commands at the driver: no result is kept from one call
    // to the next.
    EXPECT_EQ(kernel->commands(53).size(), 2u);
}

struct CgroupCase {
    const char *what;
    const char *text;  // null: no file
    bool inContainer;
};

TEST_F(TransportTest, ContainerFlagFollowsInitCgroup) {
    // The match is on the text and respects case: "/lxc/" counts and "/LXC" does not. An empty or
    // missing file means no container.
    const CgroupCase cases[] = {
        {"docker inside a segment", "12:pids:/system.slice/docker-3f2a.scope\n", true},
        {"kubepods directory", "0::/kubepods/besteffort/pod1\n", true},
        {"lxc", "1:name=systemd:/lxc/c1\n", true},
        {"init scope only", "0::/init.scope\n", false},
        {"cgroup namespace root", "0::/\n", false},
        {"capital LXC", "0::/LXC\n", false},
        {"empty", "", false},
        {"missing", nullptr, false},
    };
    auto &g = kernel->gpu(0);
    g.offer(29, 1, 1).handle(29, 1, [](qzsim::Bytes &) { return 0u; });
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text) {
            node.file("/proc/1/cgroup", c.text);
        } else {
            // The node lives through all cases, so the file written by the case before has to be
            // taken away.
            node.remove("/proc/1/cgroup");
        }
        EXPECT_EQ(isInContainer(), c.inContainer);
        kernel->clearLog();
        EXPECT_EQ(acc->doResetGpuV1().state, qzmp::QZMP_OK);
        const auto frames = kernel->commands(29);
        ASSERT_EQ(frames.size(), 1u);
        // One accessor serves all cases and the flag still follows the file, so the file is read
        // again at each reset and not once at construction.
        EXPECT_EQ(frames[0].data32(0), c.inContainer ? 1u : 0u);
        EXPECT_EQ(frames[0].dataLength(), 20u);
    }
    EXPECT_EQ(log.size(), 0u);  // isInContainer never logs
}

TEST_F(TransportTest, OneShotFaultsComeFirst) {
    auto &g = clockGpu();
    // The faults are used up in order, one per command, before the handler is reached. The first
    // call must therefore fail on EINTR: a silent retry would consume the second fault and return
    // NOT_FOUND instead.
    g.nextCommandFaults[51] = {qzsim::Fault{-1, EINTR, {}, false}, qzsim::Fault{0, 0, 12, false}};
    auto acc = open();
    EXPECT_EQ(acc->doQueryClockV1({0}).state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(log.count("access< MciGetClockV1 > ioctl return error =  -1 , errno =  4 "), 1u);
    EXPECT_EQ(acc->doQueryClockV1({0}).state, qzmp::QZMP_NOT_FOUND);
    EXPECT_EQ(acc->doQueryClockV1({0}).value, 1500000000ull);
}

TEST_F(TransportTest, UnlistedVersionIsAnsweredNotSupportedByTheDriver) {
    auto &g = kernel->gpu(0);
    // A handler for version 1 exists, but the list offers version 2 alone. The accessor sends
    // version 1 without consulting the list, and the refusal comes back as a status.
    g.offer(51, 2, 2).handle(51, 1, [](qzsim::Bytes &) { return 0u; });
    auto acc = open();
    EXPECT_EQ(acc->doQueryClockV1({0}).state, qzmp::QZMP_NOT_SUPPORTED);
}

}  // namespace

namespace {

using mkistest::MiscFixture;
using namespace qzmp::linux_;

class MpcSettingTest : public MiscFixture {};

TEST_F(MpcSettingTest, ConfigurationIdsAboveSixteenBitsAreRefused) {
    auto &g = kernel->gpu(0);
    g.offer(12, 1, 1).handle(12, 1, [](qzsim::Bytes &) { return 0u; });
    MiscKernelAccessorV1 acc(kernel->open("/dev/qzgpu.0", 0), kernel);
    // 65537 is 0x10001; cut to the 16-bit field it would become configuration 1, so it is refused
    // before a frame is sent. 0xFFFF is the largest id that passes.
    EXPECT_EQ(acc.doSetMpcConfV1({65537}).state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(kernel->commands(12).empty());
    EXPECT_EQ(acc.doSetMpcConfV1({0xFFFF}).state, qzmp::QZMP_OK);
    const auto frames = kernel->commands(12);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(qzsim::le::get16(frames[0].sent, 40), 0xFFFF);
    // 40 bytes of headers and 18 of payload.
    EXPECT_EQ(frames[0].sent.size(), 58u);
}

TEST_F(MpcSettingTest, SwitchSendsTheModeByte) {
    auto &g = kernel->gpu(0);
    g.offer(15, 1, 1).handle(15, 1, [](qzsim::Bytes &) { return 0u; });
    // Status 9 maps to 16, in use. The frame is recorded all the same, so its bytes can be checked
    // on this failing path.
    g.commandFaults[15] = qzsim::Fault{0, 0, 9, false};
    MiscKernelAccessorV1 acc(kernel->open("/dev/qzgpu.0", 0), kernel);
    // Hides the fixture's log inside this test.
    qztest::DebugLogCapture log;
    EXPECT_EQ(acc.doSetMpcSwitchV1({1}).state, qzmp::QZMP_IN_USE);
    EXPECT_EQ(log.count("failed to switch mpc mode, access error is  16 "), 1u);
    const auto frames = kernel->commands(15);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sent[40], 1);
    // The payload has 17 bytes: the mode at 40 and 16 zeros after it.
    for (size_t i = 41; i < 57; ++i) EXPECT_EQ(frames[0].sent[i], 0) << i;
}

}  // namespace
