// Memory usage, organisation, temperature and EDC, ECC pages, mode and
// counters, and virtual-GPU usage over protocol 1, answered by the GPU model
// of the simulated misc node.
#include <gtest/gtest.h>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v1/model_fixture.h"

namespace {

using namespace qzmp;
using proto1test::ModelFixture;
using qzsim::GpuModel;
using qzsim::le::get32;

// Checks the memory, ECC and virtual-GPU queries by giving a GPU model known values and comparing
// what the accessor decodes, and in places the frames it sent. The chip passed to open() decides
// which queries are sent at all and how some replies are read, so many tests open several
// accessors on the same model. Each open() clears the captured frames but not the log lines, so
// frame counts start afresh while log counts add up over a test.
class MemoryCommandsTest : public ModelFixture {};

TEST_F(MemoryCommandsTest, MemoryUsageFields) {
    // The total comes first and the four kinds follow; a shift by one slot would put 1000 into
    // kind 1.
    model->memUsed = {1000, 100, 200, 300, 400};
    auto acc = open(GpuModel::Wb2);
    const auto r = acc->doQueryMemUsageV1();
    ASSERT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value.usedTotal.value, 1000u);
    EXPECT_EQ(r.value.usedKind1.value, 100u);
    EXPECT_EQ(r.value.usedKind4.value, 400u);
    EXPECT_EQ(r.value.usedKind4.state, QZMP_OK);
}

TEST_F(MemoryCommandsTest, ProcessMemoryCappedToTheSlots) {
    struct Case {
        const char *what;
        const char *cgroup;
        uint32_t flag;
    } cases[] = {{"in a container", "0::/kubepods/pod1\n", 1}, {"on the host", "0::/\n", 0}};
    // Pids run from 2000 to 2099, but the reply has room for 80 entries, so 2079 is the last that
    // can appear.
    for (uint32_t i = 0; i < 100; ++i) {
        GpuModel::Process p;
        p.pid = 2000 + i;
        p.mem = {uint64_t{10} * i, 1, 2, 3, 4};
        model->processes.push_back(p);
    }
    // An entry with pid 0 is skipped. Together with the repeated pid below, the 80 slots yield 80
    // - 1 - 1 = 78 map entries.
    model->processes[0].pid = 0;
    model->processes[5].pid = 2004;  // a repeat of entry 4
    // The first entry of a pid wins: 2004 must keep the total 10 * 4 = 40 from entry 4 and not
    // take this 12345.
    model->processes[5].mem[0] = 12345;
    auto acc = open(GpuModel::Jd1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The same accessor serves both cases, so the cgroup file has to be read again for each
        // query; a remembered answer would send the wrong flag in the second case.
        node.file("/proc/1/cgroup", c.cgroup);
        kernel->clearLog();
        const auto r = acc->doQueryProcMemStateV3();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value.size(), 78u);
        EXPECT_EQ(r.value.count(2080), 0u);
        EXPECT_EQ(r.value.at(2004).usedTotal.value, 40u);
        EXPECT_EQ(r.value.at(2079).usedKind4.value, 4u);
        EXPECT_EQ(r.value.at(2079).pid.value, 2079u);
        ASSERT_EQ(kernel->commands(4).size(), 1u);
        EXPECT_EQ(kernel->commands(4)[0].data32(4), c.flag);
        EXPECT_EQ(kernel->commands(4)[0].dataLength(), 7384u);
    }
}

TEST_F(MemoryCommandsTest, MemoryOrganisationByChip) {
    model->memSize = 16ull << 30;
    model->memChannels = 8;
    model->memClockMhz = 5000;
    auto lorm = open(GpuModel::Lorm);
    const auto l = lorm->doQueryDdrCapV1();
    ASSERT_EQ(l.state, QZMP_OK);
    // The model's 5000 MHz comes out in Hz, 5000 * 1000000. That needs 64 bits, as 32 bits end
    // near 4.29 billion.
    EXPECT_EQ(l.value.clock.value, 5000000000ull);
    EXPECT_EQ(l.value.channelWidth.value, 64u);
    EXPECT_EQ(l.value.channelCount.value, 8);
    EXPECT_EQ(l.value.size.value, 16ull << 30);
    EXPECT_EQ(l.value.reserved1.state, QZMP_NOT_SUPPORTED);

    auto wb2 = open(GpuModel::Wb2);
    const auto w = wb2->doQueryDdrCapV1();
    ASSERT_EQ(w.state, QZMP_OK);
    // The query as a whole succeeds on WB2 while the clock stays unset, so callers have to look at
    // the state of the field and not just at that of the result.
    EXPECT_EQ(w.value.clock.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(w.value.channelWidth.value, 32u);

    auto none = open(0);
    const auto n = none->doQueryDdrCapV1();
    EXPECT_EQ(n.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(n.value.size.state, QZMP_NOT_SUPPORTED);
    // The open for arch 0 dropped the frames of the two earlier queries, so an empty list here
    // means that the refused query sent nothing.
    EXPECT_TRUE(kernel->commands(57).empty());
}

TEST_F(MemoryCommandsTest, MemoryTemperatureRegionsByChip) {
    // The result is the highest reading over the regions of the chip. With this base of at most
    // 43, the peak of 70 in region 7 wins on WB1, whose regions end there, and the 90 in region 10
    // wins on WB2, which reads twelve.
    for (auto &e : model->memTemps) e = {40, 41, 42, 43};
    model->memTemps[7][2] = 70;   // read on both WB chips
    model->memTemps[10][1] = 90;  // beyond the WB1 regions
    struct Case {
        const char *what;
        uint32_t arch;
        QzmpReturn state;
        uint32_t value;
        size_t frames;
    } cases[] = {
        {"WB1 eight regions", GpuModel::Wb1, QZMP_OK, 70, 1},
        {"WB2 twelve regions", GpuModel::Wb2, QZMP_OK, 90, 1},
        {"LORM", GpuModel::Lorm, QZMP_NOT_SUPPORTED, 0, 0},
        {"JD1", GpuModel::Jd1, QZMP_NOT_SUPPORTED, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto acc = open(c.arch);
        const auto r = acc->doQueryMemoryTemperatureV1();
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(kernel->commands(63).size(), c.frames);
    }
    // Counted after the loop, which works because open() in this fixture leaves the log alone.
    // Each unsupported chip has to log its own number once.
    EXPECT_EQ(log.count("device arch  1  not support query memory temperature "), 1u);
    EXPECT_EQ(log.count("device arch  4  not support query memory temperature "), 1u);
}

TEST_F(MemoryCommandsTest, MemoryTemperatureVersionTwo) {
    model->memTemp = 45;
    for (uint32_t arch : {uint32_t{GpuModel::Jd1}, uint32_t{GpuModel::Wb2}}) {
        // The model and the accessor are set to the same chip, so both sides agree on it for the
        // query.
        model->arch = static_cast<GpuModel::Arch>(arch);
        auto acc = open(arch);
        const auto r = acc->doQueryMemoryTemperatureV2();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value, 45u);
    }
}

TEST_F(MemoryCommandsTest, EdcCountersSummedOverTheEntries) {
    // Version 1 adds up the entries: 24 entries of {1, 2, 3, 4} give 24, 48, 72 and 96. Version 2
    // instead returns the four ready-made counters set below without adding anything.
    for (auto &e : model->edcEntries) e = {1, 2, 3, 4};
    model->edcCounters = {7, 8, 9, 10};
    auto wb2 = open(GpuModel::Wb2);
    const auto v1 = wb2->doQueryMemEdcV1();
    ASSERT_EQ(v1.state, QZMP_OK);
    EXPECT_EQ(v1.value.edcCounter0.value, 24u);
    EXPECT_EQ(v1.value.edcCounter1.value, 48u);
    EXPECT_EQ(v1.value.edcCounter2.value, 72u);
    EXPECT_EQ(v1.value.edcCounter3.value, 96u);
    auto jd1 = open(GpuModel::Jd1);
    const auto v2 = jd1->doQueryMemEdcV2();
    ASSERT_EQ(v2.state, QZMP_OK);
    EXPECT_EQ(v2.value.edcCounter0.value, 7u);
    EXPECT_EQ(v2.value.edcCounter3.value, 10u);

    auto wb1 = open(GpuModel::Wb1);
    const auto n1 = wb1->doQueryMemEdcV1();
    const auto n2 = wb1->doQueryMemEdcV2();
    EXPECT_EQ(n1.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(n2.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(n1.value.edcCounter0.state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(kernel->commands(64).empty());
}

TEST_F(MemoryCommandsTest, RetiredPageListSendsTheWholeListArea) {
    struct Case {
        const char *what;
        size_t pages;
        size_t expected;
    } cases[] = {{"none", 0, 0}, {"a few", 3, 3}, {"more than the slots", 600, 512}};
    auto acc = open(GpuModel::Wb2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        model->retired.clear();
        for (size_t i = 0; i < c.pages; ++i) model->retired.push_back({0x1000 + i, 0x2000 + i});
        kernel->clearLog();
        QueryEccPageRetirementInfoParam p;
        p.cause = 1;
        p.count = 2;  // not a bound on what comes back
        const auto r = acc->doQueryEccRetiredPagesInfoV1(p);
        ASSERT_EQ(r.state, QZMP_OK);
        ASSERT_EQ(r.value.pages.size(), c.expected);
        if (c.expected) {
            EXPECT_EQ(r.value.pages.back().word0, 0x1000 + c.expected - 1);
            EXPECT_EQ(r.value.pages.back().word1, 0x2000 + c.expected - 1);
        }
        const auto f = kernel->commands(46);
        ASSERT_EQ(f.size(), 1u);
        // The list area travels in the request too: 40 header bytes + 16408 data bytes = 16448,
        // and the length word holds 16 + 16408 = 16424, however many pages come back.
        EXPECT_EQ(f[0].sent.size(), 16448u);
        EXPECT_EQ(get32(f[0].sent, 12), 16424u);
        EXPECT_EQ(f[0].dataLength(), 16408u);
        EXPECT_EQ(f[0].data32(0), 1u);
        EXPECT_EQ(f[0].data32(4), 2u);
    }
}

TEST_F(MemoryCommandsTest, PendingPageListSendsTheWholeListArea) {
    for (uint32_t i = 0; i < 600; ++i) model->pending.push_back({i, 0x10ull + i, 0x20ull + i});
    auto acc = open(GpuModel::Wb2);
    QueryEccPendingErrorInfoParam p;
    // Sent as the first data word but no limit on the reply: 512 entries are returned for a count
    // of 7.
    p.count = 7;
    const auto r = acc->doQueryEccRetiredPagesPendingInfoV1(p);
    ASSERT_EQ(r.state, QZMP_OK);
    ASSERT_EQ(r.value.entries.size(), 512u);
    EXPECT_EQ(r.value.entries[511].word0, 511u);
    EXPECT_EQ(r.value.entries[511].word1, 0x10ull + 511);
    EXPECT_EQ(r.value.entries[511].word2, 0x20ull + 511);
    const auto f = kernel->commands(47);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].sent.size(), 18492u);
    EXPECT_EQ(get32(f[0].sent, 12), 18468u);
    EXPECT_EQ(f[0].dataLength(), 18452u);
    EXPECT_EQ(f[0].data32(0), 7u);
}

TEST_F(MemoryCommandsTest, EccModeCountsAndCounters) {
    model->retiredCount0 = 4;
    model->retiredCount1 = 6;
    model->eccMode = 1;
    // The key holds the three selectors in the order in which they are sent, at data offsets 0, 4
    // and 8. The value needs more than 32 bits, so a narrowed counter would fail.
    model->eccErrors[{1, 0, 1}] = 0x1234567890ull;
    auto acc = open(GpuModel::Jd1);
    const auto cnt = acc->doQueryEccRetiredPagesCntV1();
    EXPECT_EQ(cnt.value.pageCount0, 4u);
    EXPECT_EQ(cnt.value.pageCount1, 6u);

    EXPECT_EQ(acc->doSetEccModeV1(ECC_MODE_0).state, QZMP_OK);
    EXPECT_EQ(kernel->commands(49)[0].data32(0), 0u);
    const auto mode = acc->doQueryEccModeV1();
    ASSERT_EQ(mode.state, QZMP_OK);
    // Read back after mode 0 was set: the current mode is still 1 and the pending flag is 1, so a
    // successful set does not mean that the mode is already in force.
    EXPECT_EQ(mode.value.currentMode, ECC_MODE_1);
    EXPECT_EQ(mode.value.pendingFlag, 1);
    EXPECT_EQ(acc->doSetEccModeV1(static_cast<EccMode>(7)).state, QZMP_INVALID_ARGUMENT);

    QueryEccErrorsParam q;
    q.select0 = 1;
    q.select1 = 0;
    q.select2 = 1;
    EXPECT_EQ(acc->doQueryEccErrV0(q).value, 0x1234567890ull);
    const auto f = kernel->commands(69);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data32(0), 1u);
    EXPECT_EQ(f[0].data32(4), 0u);
    EXPECT_EQ(f[0].data32(8), 1u);

    EXPECT_EQ(acc->doClearEccErrV0(ECC_COUNTER_TYPE_1).value, 0);
    ASSERT_EQ(model->eccCleared.size(), 1u);
    EXPECT_EQ(model->eccCleared[0], 1u);
}

TEST_F(MemoryCommandsTest, VirtualGpuUsageTotalComesFirst) {
    // Utilisation, total and used, in that order. Total and used differ by a factor of 8, so
    // reading the two sizes in swapped order cannot pass.
    model->vgpus[3] = {42, 8ull << 30, 1ull << 30};
    auto acc = open(GpuModel::Jd1);
    const auto m = acc->doQueryVgpuMemInfoV1(3);
    ASSERT_EQ(m.state, QZMP_OK);
    EXPECT_EQ(m.value.used.value, 1073741824ull);
    EXPECT_EQ(m.value.total.value, 8589934592ull);
    EXPECT_EQ(acc->doQueryVgpuUtilV1(3).value, 42u);
    EXPECT_EQ(kernel->commands(33)[0].data32(0), 3u);
    EXPECT_EQ(kernel->commands(34)[0].data32(0), 3u);

    // Virtual GPU 4 is not in the model. The driver's refusal becomes QZMP_NOT_FOUND, the fields
    // stay unset and one line is logged.
    const auto missing = acc->doQueryVgpuMemInfoV1(4);
    EXPECT_EQ(missing.state, QZMP_NOT_FOUND);
    EXPECT_EQ(missing.value.used.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.count("failed to query vgpu memory usage, access error is  7 "), 1u);
}

}  // namespace
