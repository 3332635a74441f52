// The counter dumper end to end over the fake driver library and its fake firmware:
// configuration into firmware instances, start, dump-once, stop, reading samples per cell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/dumper/pfm_counter_dumper.h"
#include "src/pfm/dumper/pfm_counter_dumper_impl.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "src/pfm/platform/pfm_host.h"
#include "tests/support/dri_fixture.h"

using ::testing::HasSubstr;
using namespace pfm;

namespace pfmtest {
namespace {

// Must also be a size that setPfmGlobalConfig() accepts; 3000 or 4097, for example, would be
// refused.
constexpr uint32_t kBytes = 4096;  // small sample buffers: a few samples per ring

// The instance count is the number of sample buffers to make room for. It may exceed the number of
// configured cells, but startPfm() fails when it is smaller.
PfmGlobalConfig globalConfig(uint32_t instances, uint32_t trigger = 0, uint8_t mss = 0) {
    PfmGlobalConfig g;
    g.mssEnable = mss;
    g.bytesPerInstance = kBytes;
    g.instanceCount = instances;
    g.domainFlag = 1;
    g.triggerMode = trigger;
    g.firmwareParamA = 65535;
    g.firmwareParamB = 1;
    return g;
}

PfmCoreConfig core(uint32_t id, std::vector<PfmWrapperConfig> wrappers) {
    PfmCoreConfig c;
    c.coreId = id;
    c.wrappers = std::move(wrappers);
    return c;
}

// Takes the stride from the parser's sample layout, not from the dumper, so comparing it with
// strideUnits * 128 checks that the two sides agree.
uint32_t strideOf(PfmArchType arch, const PfmInstanceCell &cell) {
    auto parser = makePfmCounterBufferParser(arch);
    return parser->getCounterStrideBytes(parser->getEnclosureType(cell.wrapper, cell.instance));
}

// A sample whose words all hold the tag, the cycle count last.
std::vector<unsigned char> sample(uint32_t stride, uint32_t tag, uint32_t cycles) {
    // The last word is first filled with the tag like the others and then overwritten by the cycle
    // count. The stride must be at least 4, or the final copy would land before the buffer.
    std::vector<unsigned char> s(stride);
    for (uint32_t off = 0; off + 4 <= stride; off += 4) std::memcpy(&s[off], &tag, 4);
    std::memcpy(&s[stride - 4], &cycles, 4);
    return s;
}

class DumperTest : public DriFixture {
protected:
    void SetUp() override {
        DriFixture::SetUp();
        addNode("renderD128", familyGpu(0x401, 2, 0xFB));
    }
    // The index is the position in the firmware's instance list, which follows the order of
    // configuration. EXPECT is used since ASSERT cannot stand in a function that returns a value;
    // the struct starts zeroed.
    SimDrmInstance instance(int i) {
        SimDrmInstance in{};
        EXPECT_EQ(sim().instance(i, &in), 0) << i;
        return in;
    }
    // Needs at least one job to have been submitted. In the tests below action 1 is a start and
    // action 2 a stop.
    SimDrmJob lastJob() {
        SimDrmJob j{};
        EXPECT_EQ(sim().job(sim().jobCount() - 1, &j), 0);
        return j;
    }
    // A jd1 dumper configured with the two cells below and started.
    void startTwoCells(PfmCounterDumper &d) {
        // The order matters: the global configuration allocates the PFM memory that startPfm()
        // needs. A failing ASSERT here leaves only this helper, so the calling test would go on
        // with a dumper that is not started.
        ASSERT_EQ(d.init(), 0u);
        ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(2)), 0u);
        // Returns 1 for a stored configuration, unlike the neighbouring calls, where 0 is success.
        // The cells become firmware instances 0 and 1.
        ASSERT_EQ(d.addPfmCoreConfig(core(1, {{1, {{0, 0}}}, {2, {{5, 6}}}})), 1u);
        ASSERT_EQ(d.startPfm(), 0u);
    }
    // The fields are core, wrapper, instance and group, in that order.
    const PfmInstanceCell gfu{1, 1, 0, 0};
    const PfmInstanceCell mpe{1, 2, 5, 6};
};

TEST_F(DumperTest, ConfiguredCellsBecomeFirmwareInstances) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    ASSERT_EQ(sim().instanceCount(), 2);
    SimDrmInstance a = instance(0), b = instance(1);
    EXPECT_EQ(a.core, 1u);
    EXPECT_EQ(a.driverWrapper, 1u);
    EXPECT_EQ(a.driverInstance, 0u);
    // The firmware is told the stride in units of 128 bytes.
    EXPECT_EQ(a.strideUnits * 128, strideOf(PFM_ARCH_JD1, gfu));
    EXPECT_EQ(b.driverWrapper, 2u);
    EXPECT_EQ(b.driverInstance, 3u);         // the MPEs of MP0 share one driver instance
    // Instances 3 and 4 land on the same driver instance as 5, so the choice among them has to
    // travel in the group word: 6 | 2 << 3 is 22.
    EXPECT_EQ(b.groupWord, 6u | (2u << 3));  // the MPE choice folded into the group
    EXPECT_EQ(b.strideUnits * 128, strideOf(PFM_ARCH_JD1, mpe));
    // The sample buffers lie next to each other, bytesPerInstance apart, and the ring descriptors
    // 32 bytes apart.
    EXPECT_EQ(b.bufferAddress, a.bufferAddress + kBytes);
    EXPECT_EQ(b.descriptorAddress, a.descriptorAddress + 32);
    EXPECT_EQ(sim().count("calls:qzgpu_pfm_set_mss_config"), 0);  // no MSS instances
    EXPECT_EQ(d.getInstanceNumber(), 2u);
    std::vector<PfmInstanceCell> cells = d.getAllInstanceCells();
    ASSERT_EQ(cells.size(), 2u);
    // The cells keep the numbering they were configured with, instance 5 and group 6, not the
    // driver's 3 and 22.
    EXPECT_EQ(cells[1].instance, 5u);
    EXPECT_EQ(cells[1].group, 6u);
}

TEST_F(DumperTest, SamplesAreReadPerCellAndStillAfterTheStop) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    const uint32_t stride = instance(1).strideUnits * 128;
    // Different tags and cycle counts let the check below tell the older sample from the newer
    // one.
    for (uint32_t k = 0; k < 2; ++k)
        ASSERT_EQ(sim().pushSample(1, sample(stride, 0xA0 + k, 100 + k).data(), stride), 0);
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    EXPECT_EQ(d.dumpInstance(gfu, out.data(), kBytes, full, overrun), 0u);  // nothing yet
    // One dump takes both waiting samples, oldest first.
    ASSERT_EQ(d.dumpInstance(mpe, out.data(), kBytes, full, overrun), 2 * stride);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + stride), sample(stride, 0xA0, 100));
    EXPECT_FALSE(overrun);
    // Pushed before the stop and read after it. The read position carries on, so only this third
    // sample comes back, not the two already taken.
    ASSERT_EQ(sim().pushSample(1, sample(stride, 0xA2, 102).data(), stride), 0);
    ASSERT_EQ(d.stopPfm(), 0u);
    EXPECT_EQ(lastJob().action, 2u);
    // By core, wrapper and instance: the group is no part of the cell's identity.
    ASSERT_EQ(d.dumpInstance(1, 2, 5, out.data(), kBytes, full, overrun), stride);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + stride), sample(stride, 0xA2, 102));
}

TEST_F(DumperTest, CellsReadInAnyOrderReadTheirOwnRings) {
    // A sample reads its cells in configuration order; any other order, a cell twice and
    // a cell never configured are served as well.
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(3)), 0u);
    ASSERT_EQ(d.addPfmCoreConfig(core(1, {{1, {{0, 0}}}, {2, {{5, 6}}}, {3, {{5, 6}}}})), 1u);
    ASSERT_EQ(d.startPfm(), 0u);
    // The loop uses the same index for the cell, its firmware instance and its ring, so it depends
    // on this list being in firmware order.
    const std::vector<PfmInstanceCell> cells = d.getAllInstanceCells();
    ASSERT_EQ(cells.size(), 3u);
    // Differs from the third cell only in its instance number, so a lookup that ignored the
    // instance would read that ring by mistake.
    const PfmInstanceCell unknown{1, 3, 6, 6};
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    // Rises with each push across all orders, so bytes from another ring or left in the buffer by
    // an earlier read cannot pass for the expected sample.
    uint32_t tag = 0x10;
    const std::vector<std::vector<int>> orders{{0, 1, 2}, {2, 0, 1}, {1, 1, 0, 2}, {2, 1, 0}};
    for (const std::vector<int> &order : orders) {
        for (int i : order) {
            const uint32_t stride = instance(i).strideUnits * 128;
            ASSERT_EQ(sim().pushSample(i, sample(stride, ++tag, i).data(), stride), 0);
            // Asked for while a sample is waiting: the failed lookup must not use up that sample
            // or disturb the read that follows.
            EXPECT_EQ(d.dumpInstance(unknown, out.data(), kBytes, full, overrun), 0u);
            ASSERT_EQ(d.dumpInstance(cells[i], out.data(), kBytes, full, overrun), stride) << i;
            EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + stride), sample(stride, tag, i)) << i;
        }
    }
}

TEST_F(DumperTest, ARunOfDumpsStopsAtTheFirstCellThatReadsNothingOrOverruns) {
    // Three configured cells; a run reads the listed cells from `from` on, each as
    // dumpInstance reads it, and stops at the first that copies nothing or overruns.
    const PfmInstanceCell third{1, 3, 5, 6}, unknown{1, 3, 6, 6};
    struct Case {
        const char *name;
        std::vector<int> samples;  // pushed into each configured cell's ring
        int overrunCell;           // whose ring reports more than it holds; -1: none
        std::vector<PfmInstanceCell> cells;
        size_t from;
        size_t stop;
        std::vector<int> read;  // samples copied per listed cell, -1: not read
        bool overrun;
    };
    // The result is the index of the cell at which the run stopped, or the list size if none
    // stopped it. With samples {1, 0, 1} it is 1: the first cell is copied, the second gives
    // length 0 and the third is not touched, which the read list marks as -1.
    const Case cases[] = {
        {"every cell has samples", {1, 2, 1}, -1, {gfu, mpe, third}, 0, 3, {1, 2, 1}, false},
        {"the second is empty", {1, 0, 1}, -1, {gfu, mpe, third}, 0, 1, {1, 0, -1}, false},
        {"from the third", {1, 0, 2}, -1, {gfu, mpe, third}, 2, 3, {-1, -1, 2}, false},
        {"the first overruns", {0, 1, 1}, 0, {gfu, mpe, third}, 0, 0, {0, -1, -1}, true},
        {"in another order", {1, 1, 3}, -1, {third, gfu, mpe}, 0, 3, {3, 1, 1}, false},
        {"a cell never configured", {1, 1, 1}, -1, {gfu, unknown, mpe}, 0, 1, {1, 0, -1}, false},
        {"no cell", {1, 1, 1}, -1, {}, 0, 0, {}, false},
    };
    for (const Case &c : cases) {
        sim().reset();
        // The recorded pauses are compared as a whole list for each case, so those of the previous
        // case have to go.
        sleeps.clear();
        PfmCounterDumper d(0);
        ASSERT_EQ(d.init(), 0u);
        ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(3)), 0u);
        ASSERT_EQ(d.addPfmCoreConfig(core(1, {{1, {{0, 0}}}, {2, {{5, 6}}}, {3, {{5, 6}}}})), 1u);
        ASSERT_EQ(d.startPfm(), 0u);
        const std::vector<PfmInstanceCell> configured = d.getAllInstanceCells();
        ASSERT_EQ(configured.size(), 3u);
        uint32_t strides[3];
        for (int i = 0; i < 3; ++i) {
            strides[i] = instance(i).strideUnits * 128;
            // The tag is built from the configured index and the sample number. No case pushes
            // more than 3 samples per ring, so steps of 8 keep the tags of different rings apart.
            for (int k = 0; k < c.samples[i]; ++k)
                ASSERT_EQ(sim().pushSample(i, sample(strides[i], 0x40 + 8 * i + k, i).data(), strides[i]), 0);
        }
        // Claims three samples more than fit in the ring. The header is set directly, with no
        // sample data written for that cell.
        if (c.overrunCell >= 0) {
            ASSERT_EQ(sim().setRingHeader(c.overrunCell, kBytes / strides[c.overrunCell] + 3), 0);
        }

        std::vector<std::vector<char>> out(c.cells.size(), std::vector<char>(kBytes));
        std::vector<char *> outs;
        for (std::vector<char> &o : out) outs.push_back(o.data());
        // A marker that is no multiple of 128 and so no possible length: a cell the run didn't
        // reach must still have it afterwards, while a cell that was read and found empty gets 0.
        std::vector<uint32_t> lengths(c.cells.size(), 0xEEEEu);
        bool overrun = false;
        EXPECT_EQ(pfm::dumpInstances(d, c.cells.data(), c.cells.size(), c.from, outs.data(), kBytes, lengths.data(),
                                     overrun, host::hookPauses()),
                  c.stop)
            << c.name;
        EXPECT_EQ(overrun, c.overrun) << c.name;
        size_t reads = 0;
        for (size_t i = 0; i < c.cells.size(); ++i) {
            if (c.read[i] < 0) {
                EXPECT_EQ(lengths[i], 0xEEEEu) << c.name << " " << i;
                continue;
            }
            ++reads;
            int index = -1;
            // The listed cells may be in another order than the configured ones, so strides and
            // samples are looked up by key. A cell that was never configured leaves the index at
            // -1.
            for (int k = 0; k < 3; ++k)
                if (configured[k].key() == c.cells[i].key()) index = k;
            if (index < 0) {
                EXPECT_EQ(lengths[i], 0u) << c.name << " " << i;
                continue;
            }
            const uint32_t stride = strides[index];
            // An overrun still copies as many whole samples as the ring can hold; the division
            // drops the tail of the buffer that is too short for one.
            const uint32_t copied = c.overrunCell == index ? kBytes / stride * stride : c.read[i] * stride;
            ASSERT_EQ(lengths[i], copied) << c.name << " " << i;
            // Nothing was pushed into this ring, so there is no content to compare, only the
            // length.
            if (c.overrunCell == index) continue;
            for (int k = 0; k < c.read[i]; ++k) {
                EXPECT_EQ(std::vector<unsigned char>(out[i].begin() + k * stride, out[i].begin() + (k + 1) * stride),
                          sample(stride, 0x40 + 8 * index + k, index))
                    << c.name << " " << i << " " << k;
            }
        }
        // One pause per ring read; a cell never configured has no ring and no pause.
        size_t pauses = 0;
        // A configured cell whose ring was empty counts as well: its ring was looked at, and that
        // costs the pause.
        for (size_t i = 0; i < c.cells.size(); ++i)
            if (c.read[i] >= 0 && c.cells[i].key() != unknown.key()) ++pauses;
        // Each pause is 100000 ns, through the host hooks that were passed to the run.
        EXPECT_EQ(sleeps, std::vector<uint64_t>(pauses, 100000)) << c.name << " " << reads;

        // What the run left unread is read by the next dump of its cell.
        for (size_t i = 0; i < c.cells.size(); ++i) {
            if (c.read[i] >= 0 || c.cells[i].key() == unknown.key()) continue;
            bool full = false, again = false;
            int index = -1;
            for (int k = 0; k < 3; ++k)
                if (configured[k].key() == c.cells[i].key()) index = k;
            // The full number of pushed samples is still there, so stopping early did not advance
            // the rings behind the stopping cell.
            EXPECT_EQ(d.dumpInstance(c.cells[i], out[i].data(), kBytes, full, again),
                      static_cast<uint32_t>(c.samples[index]) * strides[index])
                << c.name << " " << i;
        }
        ASSERT_EQ(d.stopPfm(), 0u);
    }
}

// Notes each pause asked of it, in nanoseconds.
struct NotedPauses final : host::Pauses {
    void pause(uint64_t nanoseconds) const override { noted.push_back(nanoseconds); }
    uint64_t nowMs() const override { return 0; }
    // Mutable because pause() is const and the dumps take the pauses as a const object.
    mutable std::vector<uint64_t> noted;
};

TEST_F(DumperTest, DumpsPauseThroughThePausesTheyAreHanded) {
    const std::vector<PfmInstanceCell> cells{gfu, mpe};
    std::vector<char> a(kBytes), b(kBytes);
    char *outs[] = {a.data(), b.data()};
    uint32_t lengths[2] = {};
    bool full = false, overrun = false;
    const NotedPauses pauses;
    {
        // A dumper that never started reads nothing and makes no pause.
        PfmCounterDumper idle(0);
        ASSERT_EQ(idle.init(), 0u);
        // Set to a nonzero value to show that the run writes 0 for the cell it stops at, even when
        // the dumper was never started.
        lengths[1] = 9;
        // Starts at index 1 and stops there at once, so the result is 1, not 0.
        EXPECT_EQ(pfm::dumpInstances(idle, cells.data(), cells.size(), 1, outs, kBytes, lengths, overrun, pauses), 1u);
        EXPECT_EQ(lengths[1], 0u);
        EXPECT_TRUE(pauses.noted.empty());
    }
    PfmCounterDumper d(0);
    startTwoCells(d);
    // The rings are empty, so each of these two runs stops at its first cell after one pause. With
    // the single dump that follows, that makes the three pauses expected below.
    EXPECT_EQ(pfm::dumpInstances(d, cells.data(), cells.size(), 0, outs, kBytes, lengths, overrun, pauses), 0u);
    EXPECT_EQ(pfm::dumpInstances(d, cells.data(), cells.size(), 1, outs, kBytes, lengths, overrun, pauses), 1u);
    EXPECT_EQ(pfm::dumpInstance(d, gfu, a.data(), kBytes, full, overrun, pauses), 0u);
    EXPECT_EQ(pauses.noted, (std::vector<uint64_t>(3, 100000)));
    // The host's hooks must not be used when other pauses are handed in.
    EXPECT_TRUE(sleeps.empty());
    // Handed none, the pauses are the hooks', the host's.
    EXPECT_EQ(d.dumpInstance(gfu, a.data(), kBytes, full, overrun), 0u);
    EXPECT_EQ(sleeps, (std::vector<uint64_t>{100000}));
}

TEST_F(DumperTest, AnOverrunIsReported) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    const uint32_t stride = instance(0).strideUnits * 128;
    // The top bit of the header comes back as the full flag and the bits below are the sample
    // count, here three more than fit. The two are separate: the runs above overrun with the top
    // bit clear.
    ASSERT_EQ(sim().setRingHeader(0, 0x80000000u | (kBytes / stride + 3)), 0);
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    EXPECT_EQ(d.dumpInstance(gfu, out.data(), kBytes, full, overrun), kBytes / stride * stride);
    EXPECT_TRUE(full);
    EXPECT_TRUE(overrun);
}

TEST_F(DumperTest, ARestartAfterAStopReusesTheConfiguration) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    ASSERT_EQ(d.stopPfm(), 0u);
    ASSERT_EQ(d.startPfm(), 0u);
    EXPECT_EQ(lastJob().action, 1u);
    EXPECT_EQ(lastJob().instances, 2u);
    // The restart uses the memory of the first start, so the count stays at 2.
    EXPECT_EQ(sim().count("calls:qzgpu_bo_alloc"), 2);  // PFM memory and one job buffer
}

TEST_F(DumperTest, DumpOnceNeedsARunningDumperWithoutSelfTrigger) {
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    // Stopping a dumper that was never started succeeds without sending a job. As start and stop
    // are the same command to the firmware, a job here would start it.
    EXPECT_EQ(d.stopPfm(), 0u);
    EXPECT_EQ(sim().count("jobs"), 0);
    // 5 means that the dumper is not running; 1, further down, that it runs but triggers itself.
    EXPECT_EQ(d.triggerPfmDumpOnce(), 5u);
    // Calls init() a second time on the same dumper, which has to succeed.
    startTwoCells(d);
    EXPECT_EQ(d.triggerPfmDumpOnce(), 0u);
    EXPECT_EQ(sim().count("dump_once"), 1);
    ASSERT_EQ(d.stopPfm(), 0u);
    // Without this the cells on core 1 would stay configured next to the new one, since a new
    // global configuration keeps the cores.
    ASSERT_EQ(d.clearPfmConfig(), 0u);
    ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(2, 1)), 0u);
    ASSERT_EQ(d.addPfmCoreConfig(core(0, {{1, {{0, 0}}}})), 1u);
    ASSERT_EQ(d.startPfm(), 0u);
    EXPECT_EQ(d.triggerPfmDumpOnce(), 1u);
    // Still 1: the refused trigger did not reach the firmware.
    EXPECT_EQ(sim().count("dump_once"), 1);
}

TEST_F(DumperTest, AFirstCoreConfigurationIsKept) {
    PfmCounterDumper d(0);
    EXPECT_EQ(d.addPfmCoreConfig(core(0, {{1, {{0, 0}}}})), 1u);
    // 0 tells the caller that core 0 already had a configuration and that the new one was dropped.
    // To change a core, remove it first.
    EXPECT_EQ(d.addPfmCoreConfig(core(0, {{2, {{1, 0}}}})), 0u);
    // A core without wrappers is accepted and listed.
    EXPECT_EQ(d.addPfmCoreConfig(core(1, {})), 1u);
    ASSERT_EQ(d.pfmCoreConfigs().size(), 2u);
    EXPECT_EQ(d.pfmCoreConfigs()[0].wrappers[0].wrapperId, 1u);
    EXPECT_EQ(d.removePfmCoreConfig(0), 1u);
    // Core 7 was never added; removing it gives 1 as well and changes nothing, so the result
    // doesn't tell whether a core was there.
    EXPECT_EQ(d.removePfmCoreConfig(7), 1u);
    ASSERT_EQ(d.pfmCoreConfigs().size(), 1u);
    EXPECT_EQ(d.pfmCoreConfigs()[0].coreId, 1u);
}

TEST_F(DumperTest, TheGlobalConfigurationSizesThePfmMemory) {
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    PfmGlobalConfig g = globalConfig(5);
    g.bytesPerInstance = 1048576;
    ASSERT_EQ(d.setPfmGlobalConfig(g), 0u);
    // 4096 + 5 x 1048576 + 4096 + 40960 = 5292032.
    EXPECT_THAT(sim().callLog(), HasSubstr("qzgpu_bo_alloc size=5292032 "));
    // Zero and sizes that are no multiple of 4096 give 1.
    for (uint32_t bad : {0u, 3000u, 4097u}) {
        g.bytesPerInstance = bad;
        EXPECT_EQ(d.setPfmGlobalConfig(g), 1u) << bad;
    }
}

TEST_F(DumperTest, ALargeGlobalConfigurationIsSizedWithoutWrapping) {
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    PfmGlobalConfig g = globalConfig(3);
    g.bytesPerInstance = 0x80000000u;
    sim().fail("qzgpu_bo_alloc", -12, 0);  // the size is all this test looks at
    EXPECT_EQ(d.setPfmGlobalConfig(g), 13u);
    // 4096 + 3 x 2 GiB + 4096 + 40960, which 32 bits would wrap to 2 GiB + 49152
    EXPECT_THAT(sim().callLog(), HasSubstr("qzgpu_va_range_alloc size=6442500096 "));
    // The address range was reserved before the allocation failed, so the error path has to give
    // it back.
    EXPECT_EQ(sim().count("range"), 0);
}

TEST_F(DumperTest, ANewGlobalConfigurationReplacesThePfmMemory) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(2)), 0u);
    EXPECT_EQ(lastJob().action, 2u);  // the running dump was stopped first
    // The job buffer of the first start is gone too, or the count would be 2.
    EXPECT_EQ(sim().count("bo"), 1);  // only the new PFM memory is left
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    // The new memory has no running dump behind it, so reads give 0 until the next start.
    EXPECT_EQ(d.dumpInstance(gfu, out.data(), kBytes, full, overrun), 0u);
    // Succeeds without adding the cores again: the cell configuration outlives the change of
    // memory.
    ASSERT_EQ(d.startPfm(), 0u);
    EXPECT_EQ(lastJob().action, 1u);
}

TEST_F(DumperTest, MssInstancesFollowTheGpuInstances) {
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(3, 0, 1)), 0u);
    ASSERT_EQ(d.addPfmCoreConfig(core(0, {{1, {{0, 0}}}})), 1u);
    PfmMssConfig mss;
    // A number chosen by the caller. It serves to name the cell when reading, as in the
    // dumpInstance() call below.
    mss.coreId = 9;
    mss.wrappers = {{5, {{0, 1}, {2, 3}}}};
    EXPECT_EQ(d.setPfmMssConfig(mss), 1u);
    ASSERT_EQ(d.startPfm(), 0u);
    ASSERT_EQ(sim().instanceCount(), 3);
    SimDrmInstance m = instance(2);
    EXPECT_EQ(m.mss, 1u);
    EXPECT_EQ(m.driverWrapper, 5u);
    // 11 + 2, from the second configured instance; its group 3 is passed on as it is.
    EXPECT_EQ(m.driverInstance, 13u);  // ddrc instances from 11
    EXPECT_EQ(m.groupWord, 3u);
    EXPECT_EQ(m.strideUnits, 1u);
    // GPU and MSS instances share one run of sample buffers, so the third instance gets the third
    // buffer and the global configuration has to count both kinds.
    EXPECT_EQ(m.bufferAddress, instance(0).bufferAddress + 2 * kBytes);
    ASSERT_EQ(sim().pushSample(2, sample(128, 7, 8).data(), 128), 0);
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    EXPECT_EQ(d.dumpInstance(PfmInstanceCell{9, 5, 2, 3}, out.data(), kBytes, full, overrun), 128u);
    std::vector<PfmInstanceCell> cells = d.getAllInstanceCells();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[2].core, 9u);
}

TEST_F(DumperTest, ConfigurationsTheFirmwareCannotTakeAreRefused) {
    struct Case {
        const char *what;
        uint32_t arch;
        uint8_t mssEnable;
        uint32_t instanceCount;
        std::vector<PfmCoreConfig> cores;
        std::vector<PfmWrapperConfig> mss;
    };
    // All of these pass through the setters; the refusal has to come from startPfm(), which sees
    // the global, core and MSS configuration together.
    const std::vector<Case> cases = {
        {"no instance at all", 0x401, 0, 2, {}, {}},
        {"MSS wrappers while MSS is off", 0x401, 0, 2, {core(0, {{1, {{0, 0}}}})}, {{5, {{0, 0}}}}},
        {"MSS instances without GPU instances", 0x401, 1, 2, {}, {{5, {{0, 0}}}}},
        {"two MPEs of one MP", 0x401, 0, 2, {core(0, {{1, {{3, 0}, {4, 0}}}})}, {}},
        {"one instance with two groups", 0x401, 0, 2, {core(0, {{1, {{0, 0}, {0, 1}}}})}, {}},
        {"one wrapper listed twice", 0x401, 0, 2, {core(0, {{1, {{0, 0}}}, {1, {{0, 0}}}})}, {}},
        {"more instances than sample buffers", 0x401, 0, 1, {core(0, {{1, {{0, 0}, {1, 0}}}})}, {}},
        {"a cell without a sample layout", 0x401, 1, 2, {core(0, {{1, {{0, 0}}}})}, {{8, {{0, 0}}}}},
        {"wb2 MSS wrappers while MSS is off", 0x301, 0, 2, {core(0, {{1, {{1, 0}}}})}, {{5, {{0, 0}}}}},
    };
    for (const Case &c : cases) {
        sim().reset();
        addNode("renderD128", familyGpu(c.arch, 2, 0xFF));
        PfmCounterDumper d(0);
        ASSERT_EQ(d.init(), 0u) << c.what;
        ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(c.instanceCount, 0, c.mssEnable)), 0u) << c.what;
        // The results are left unchecked here and for the MSS configuration, as only the outcome
        // of the start matters.
        for (const PfmCoreConfig &cc : c.cores) d.addPfmCoreConfig(cc);
        PfmMssConfig mss;
        mss.wrappers = c.mss;
        d.setPfmMssConfig(mss);
        // The exact code is left open; what counts is that no firmware is running afterwards.
        EXPECT_NE(d.startPfm(), 0u) << c.what;
        EXPECT_EQ(sim().count("running"), 0) << c.what;
        EXPECT_EQ(d.triggerPfmDumpOnce(), 5u) << c.what;  // not running
    }
}

TEST_F(DumperTest, Wb2TakesNoMssConfiguration) {
    addNode("renderD128", familyGpu(0x301, 2, 0));
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    // MSS is enabled here, so the wrappers below are no reason for a refusal. With it off, wb2
    // refuses them, as the last case of the previous test shows.
    ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(1, 1, 1)), 0u);
    ASSERT_EQ(d.addPfmCoreConfig(core(0, {{1, {{1, 4}}}})), 1u);
    PfmMssConfig mss;
    mss.wrappers = {{5, {{0, 0}}}};
    d.setPfmMssConfig(mss);
    ASSERT_EQ(d.startPfm(), 0u);
    EXPECT_EQ(sim().count("calls:qzgpu_pfm_set_mss_config"), 0);
    ASSERT_EQ(sim().instanceCount(), 1);
    // The cell was configured with group 4, yet on this architecture the group word and the stride
    // are both sent as 0.
    EXPECT_EQ(instance(0).groupWord, 0u);
    EXPECT_EQ(instance(0).strideUnits, 0u);
}

TEST_F(DumperTest, TriggerConfigHoldsModeAndMssFlag) {
    for (uint32_t chip : {0x401u, 0x301u}) {
        sim().reset();
        addNode("renderD128", familyGpu(chip, 1, 0xF));
        PfmCounterDumper::PfmCounterDumpImpl d(0);
        ASSERT_EQ(d.init(), 0u);
        ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(1, 1, 1)), 0u);
        // The trigger mode is in the low 32 bits and the MSS flag in bit 32. For chip 0x301 the
        // flag is left out although mssEnable is 1.
        EXPECT_EQ(d.getTriggerConfig(), chip == 0x401 ? 0x100000001ull : 1ull) << chip;
    }
    EXPECT_EQ(PfmCounterDumper::PfmCounterDumpImpl::getMaxInstanceCountPerCore(PFM_ARCH_WB2), 22u);
    EXPECT_EQ(PfmCounterDumper::PfmCounterDumpImpl::getMaxInstanceCountPerCore(PFM_ARCH_JD1), 35u);
    EXPECT_EQ(PfmCounterDumper::PfmCounterDumpImpl::getMaxInstanceCountPerCore(PFM_ARCH_JD1S), 0u);
}

TEST_F(DumperTest, AvailableWrappersOfACore) {
    // Takes the node name used in SetUp(), so that device 0 is this GPU.
    addNode("renderD128", familyGpu(0x401, 2, 0x3B));
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    // Starts with an entry to show that the call appends and doesn't clear the list.
    std::vector<uint32_t> wrappers{9};
    ASSERT_EQ(d.gpuCoreGetAvailableWrappers(0, wrappers), 0u);
    EXPECT_EQ(wrappers, (std::vector<uint32_t>{9, 0, 1, 3, 4}));  // appended, dmic always there
    uint32_t mask = 0;
    ASSERT_EQ(d.gpuCoreGetAvailableWrapperMask(1, mask), 0u);
    // Bits 0, 1 and 4, so wrappers 0, 1 and 4. Bit 0 is set here as wrapper 0 is listed for core
    // 0.
    EXPECT_EQ(mask, 0x13u);
    // There are two cores, so index 2 is out of range and gives 1.
    EXPECT_EQ(d.gpuCoreGetAvailableWrapperMask(2, mask), 1u);
    uint32_t cores = 0;
    EXPECT_EQ(d.getGpuCoreNum(cores), 0u);
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(d.archType(), PFM_ARCH_JD1);
}

TEST_F(DumperTest, AGpuThatCannotBeOpenedOrHasNoConvertorGives19) {
    for (const std::string &node : {std::string("bus=usb"), familyGpu(0x700, 1, 0xF)}) {
        addNode("renderD128", node);
        PfmCounterDumper d(0);
        EXPECT_EQ(d.init(), 19u) << node;
    }
    // Starts at 7 to show that the count is written. The node added last still counts as a GPU
    // although init() just failed on it.
    uint32_t count = 7;
    EXPECT_EQ(PfmCounterDumper::getGpuNumber(count), 0u);
    EXPECT_EQ(count, 1u);
}

TEST_F(DumperTest, ClearingNeedsAStopAndReleasesThePfmMemory) {
    PfmCounterDumper d(0);
    startTwoCells(d);
    // 3 means that the dumper is still running; the configuration and its memory are kept.
    EXPECT_EQ(d.clearPfmConfig(), 3u);
    ASSERT_EQ(d.stopPfm(), 0u);
    ASSERT_EQ(d.clearPfmConfig(), 0u);
    EXPECT_EQ(sim().count("bo"), 0);
    EXPECT_TRUE(d.pfmCoreConfigs().empty());
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    // The ring memory is gone by now, so the read must give 0 and not go through addresses from
    // the earlier start.
    EXPECT_EQ(d.dumpInstance(gfu, out.data(), kBytes, full, overrun), 0u);
    // No start without a new global configuration: there is no PFM memory.
    ASSERT_EQ(d.addPfmCoreConfig(core(1, {{1, {{0, 0}}}})), 1u);
    EXPECT_NE(d.startPfm(), 0u);
    EXPECT_EQ(sim().count("running"), 0);
}

TEST_F(DumperTest, DestroyingARunningDumperStopsTheFirmwareBeforeReleasingMemory) {
    {
        PfmCounterDumper d(0);
        startTwoCells(d);
        // The running state moves along. At the end of the scope the new object is destroyed first
        // and stops the firmware; the emptied one follows and must not send another command, which
        // would start it again.
        PfmCounterDumper moved(std::move(d));
        EXPECT_EQ(moved.gpuId(), 0u);
    }
    EXPECT_EQ(sim().count("running"), 0);
    EXPECT_EQ(lastJob().action, 2u);
    // The stop needs the device and its mappings, so they can only be released after it. Nothing
    // may be left of any kind.
    for (const char *what : {"bo", "range", "vm_map", "device"}) EXPECT_EQ(sim().count(what), 0) << what;
}

// Start and stop are one command that the firmware takes as a start while it is stopped
// and as a stop while it runs, its jobs in order: a command that went out but was not
// seen to finish counts as taken, so the next command is the one that undoes it, and
// the memory stays while the firmware may run.
TEST_F(DumperTest, ACommandThatWentOutButWasNotSeenToFinishCountsAsTaken) {
    {
        PfmCounterDumper d(0);
        ASSERT_EQ(d.init(), 0u);
        ASSERT_EQ(d.setPfmGlobalConfig(globalConfig(2)), 0u);
        ASSERT_EQ(d.addPfmCoreConfig(core(1, {{1, {{0, 0}}}, {2, {{5, 6}}}})), 1u);
        // The job goes out and the firmware takes it; only the wait for its completion fails.
        // Hence startPfm() reports 16 while the firmware runs.
        sim().failOnce("qzgpu_semaphore_wait", -62, 0);
        EXPECT_EQ(d.startPfm(), 16u);
        EXPECT_EQ(sim().count("running"), 1);
        const long memories = sim().count("bo");
        // Refused as for a normally running dumper, since the firmware may still write into the
        // memory.
        EXPECT_EQ(d.clearPfmConfig(), 3u);
        EXPECT_EQ(sim().count("bo"), memories);
        const int jobs = sim().jobCount();
        // Gives 0 without a new job. Sending the command again would stop the firmware that the
        // first one started.
        EXPECT_EQ(d.startPfm(), 0u);
        EXPECT_EQ(sim().jobCount(), jobs);
        ASSERT_EQ(d.stopPfm(), 0u);
        EXPECT_EQ(lastJob().action, 2u);
        EXPECT_EQ(sim().count("running"), 0);
        ASSERT_EQ(d.clearPfmConfig(), 0u);
        EXPECT_EQ(sim().count("bo"), 0);
    }
    {
        PfmCounterDumper d(0);
        startTwoCells(d);
        // The same failure on the way down: the stop reports 16, but the firmware has stopped.
        sim().failOnce("qzgpu_semaphore_wait", -62, 0);
        EXPECT_EQ(d.stopPfm(), 16u);
        EXPECT_EQ(sim().count("running"), 0);
        const int jobs = sim().jobCount();
        // A repeated stop must not send a job either, as it would start the firmware again.
        // Clearing is then allowed.
        EXPECT_EQ(d.stopPfm(), 0u);
        EXPECT_EQ(sim().jobCount(), jobs);
        EXPECT_EQ(sim().count("running"), 0);
        ASSERT_EQ(d.clearPfmConfig(), 0u);
        EXPECT_EQ(sim().count("bo"), 0);
    }
}

TEST_F(DumperTest, NothingIsReadBeforeAStart) {
    PfmCounterDumper d(0);
    ASSERT_EQ(d.init(), 0u);
    std::vector<unsigned char> out(kBytes);
    bool full = false, overrun = false;
    EXPECT_EQ(d.dumpInstance(gfu, out.data(), kBytes, full, overrun), 0u);
    // The status of a cell with no ring yet is all zeros rather than an error.
    PfmInstanceStatus s = d.getInstanceStatus(gfu);
    EXPECT_EQ(s.state, 0u);
    EXPECT_EQ(s.sampleCount, 0u);
}

}  // namespace
}  // namespace pfmtest
