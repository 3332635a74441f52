// The memory feature over a scripted core model: the cache read at
// construction, the chip families' memory clocks, data rate and bandwidth,
// and the states passed on.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fol/objects/mem_feat_obj.h"
#include "tests/support/feat_fakes.h"

namespace feattest {
namespace {

using Calls = std::vector<std::string>;

// Builds the feature class that belongs to the device's chip family. LORM has no case of its own
// and gets the base class, as does a family outside the switch; `generic` forces the base class on
// a family that has a specialised one.
std::shared_ptr<MemoryFeatObj> memoryOf(const Device &d, bool generic = false) {
    if (!generic) {
        switch (d.model->getCuid().arch) {
        case DEV_ARCH_WB1: return std::make_shared<Wb1MemoryFeatObj>(d.model);
        case DEV_ARCH_WB2: return std::make_shared<Wb2MemoryFeatObj>(d.model);
        case DEV_ARCH_JD1: return std::make_shared<Jd1MemoryFeatObj>(d.model);
        default: break;
        }
    }
    return std::make_shared<MemoryFeatObj>(d.model);
}

// Width and count are separate fields because the bus width is their product: 4 channels of 64
// bits make 256. Each field is marked readable here, and a test that needs a failed one overwrites
// it afterwards.
MemorySpec specOf(uint8_t count, uint32_t width, uint64_t clock) {
    MemorySpec s;
    s.channelCount = Sv<uint8_t>::ok(count);
    s.channelWidth = Sv<uint32_t>::ok(width);
    s.clock = Sv<uint64_t>::ok(clock);
    return s;
}

// One row of the clock table. The base class takes its clock from `specClock`, while the
// specialised classes take theirs from `clocks`, which is keyed by clock domain.
struct RateCase {
    DevArch arch;
    bool generic;        // the chip's generic memory feature
    uint64_t specClock;  // Hz
    std::map<uint32_t, Sv<uint64_t>> clocks;
    uint64_t memoryClock;
    uint32_t dataRate;
    uint32_t bandwidth;  // with a 4 x 64 bit bus
};

TEST(MemoryClock, ChipClocksDataRateAndBandwidth) {
    const auto hz = [](uint64_t v) { return Sv<uint64_t>::ok(v); };
    // Away from LORM the data rate is eight times the clock in MHz, rounded to hundreds: 1753 * 8
    // = 14024 gives 14000, and 1757 * 8 = 14056 gives 14100. LORM drops the fraction of a MHz, and
    // its 1866 gives 3733, not the doubled 3732. Wb1 reports twice the larger of its two domains,
    // max(1000, 1200) * 2 = 2400 MHz, and wb2 four times its one domain. Bandwidth is rate * 256 /
    // 8 / 1000, cut to a whole number: 3733 gives 119.456, so 119.
    const std::vector<RateCase> cases = {
        {DEV_ARCH_LORM, false, 1866000000u, {}, 1866000000u, 3733, 119},
        {DEV_ARCH_LORM, false, 1866999999u, {}, 1866999999u, 3733, 119},
        {DEV_ARCH_LORM, false, 1600000000u, {}, 1600000000u, 3200, 102},
        {DEV_ARCH_WB2, true, 1750000000u, {}, 1750000000u, 14000, 448},
        {DEV_ARCH_WB2, true, 1753000000u, {}, 1753000000u, 14000, 448},
        {DEV_ARCH_WB2, true, 1757000000u, {}, 1757000000u, 14100, 451},
        // 140.5 hundreds: halves round away from zero.
        {DEV_ARCH_JD1, false, 1u, {{1001, hz(1756250000u)}}, 1756250000u, 14100, 451},
        {DEV_ARCH_JD1, false, 1u, {{1001, hz(1750000000u)}}, 1750000000u, 14000, 448},
        {DEV_ARCH_WB1, false, 1u, {{85, hz(1000000000u)}, {89, hz(1200000000u)}}, 2400000000u, 19200, 614},
        {DEV_ARCH_WB1, false, 1u, {{85, hz(1500000000u)}, {89, hz(1200000000u)}}, 3000000000u, 24000, 768},
        {DEV_ARCH_WB2, false, 1u, {{90, hz(1750000000u)}}, 7000000000u, 56000, 1792},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, c.arch);
        // Rows that read the driver's clock domains put 1 Hz here, so a feature that fell back to
        // the cached clock would be far off the expected value.
        FEAT_ALWAYS(*d.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(specOf(4, 64, c.specClock)));
        const Readings<uint64_t> clocks{c.clocks};
        // The requested domain picks the answer, so a feature that asks for the wrong domain does
        // not get the row's clock.
        FEAT_ON(*d.port, QueryClockCmd, [clocks](const QueryClockParam &p) { return clocks(p.domain); });
        const auto memory = memoryOf(d, c.generic);
        const auto clock = memory->getMemoryClock();
        // Current and maximum clock are expected to agree in every row, so both are compared with
        // the same number.
        const auto maxClock = memory->getMaxMemoryClock();
        EXPECT_EQ(clock.state, QZMP_OK) << c.arch << "/" << c.memoryClock;
        EXPECT_EQ(clock.value, c.memoryClock) << c.arch;
        EXPECT_EQ(maxClock.value, c.memoryClock) << c.arch;
        // 4 channels of 64 bits, the width on which the bandwidth column rests.
        EXPECT_EQ(memory->getBusWidth().value, 256u);
        EXPECT_EQ(memory->getDataRate().value, c.dataRate) << c.arch << "/" << c.memoryClock;
        EXPECT_EQ(memory->getBandwidth().value, c.bandwidth) << c.arch << "/" << c.memoryClock;
    }
}

TEST(MemoryClock, FailedClocksFailTheRateAndTheBandwidth) {
    struct Case {
        DevArch arch;
        std::map<uint32_t, Sv<uint64_t>> clocks;
        QzmpReturn state;
        uint64_t clockValue;
        Calls calls;
    };
    // In the first row wb1 reads domain 85, fails on 89 and answers 0, dropping both the good
    // clock and the 5 of the failed answer. In the second row 85 fails, so 89 is not asked at all.
    const std::vector<Case> cases = {
        {DEV_ARCH_WB1,
         {{85, Sv<uint64_t>::ok(1000000000u)}, {89, Sv<uint64_t>(QZMP_FAILURE, 5)}},
         QZMP_FAILURE,
         0,
         {"QueryClockCmd:85", "QueryClockCmd:89"}},
        {DEV_ARCH_WB1, {{85, Sv<uint64_t>(QZMP_TIMEOUT, 5)}}, QZMP_TIMEOUT, 0, {"QueryClockCmd:85"}},
        // wb2 passes the failed answer on, value included.
        {DEV_ARCH_WB2, {{90, Sv<uint64_t>(QZMP_FILE_READ_FAILED, 5)}}, QZMP_FILE_READ_FAILED, 5, {"QueryClockCmd:90"}},
        {DEV_ARCH_JD1,
         {{1001, Sv<uint64_t>(QZMP_FILE_READ_FAILED, 5)}},
         QZMP_FILE_READ_FAILED,
         5,
         {"QueryClockCmd:1001"}},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_PHY, c.arch);
        // The cached clock is valid on purpose: a failed driver clock must surface as a failure
        // and not be replaced by this one.
        FEAT_ALWAYS(*d.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(specOf(4, 64, 1750000000u)));
        const Readings<uint64_t> clocks{c.clocks};
        FEAT_ON(*d.port, QueryClockCmd, [clocks](const QueryClockParam &p) { return clocks(p.domain); });
        const auto memory = memoryOf(d);
        // Construction sends its own queries, which would otherwise stand in front of the clock
        // queries compared below.
        d.port->calls.clear();
        const auto clock = memory->getMaxMemoryClock();
        EXPECT_EQ(clock.state, c.state) << c.arch;
        EXPECT_EQ(clock.value, c.clockValue) << c.arch;
        // Compared before rate and bandwidth are asked, so that any clock reads of theirs cannot
        // mix into the list.
        EXPECT_EQ(d.port->calls, c.calls) << c.arch;
        const auto rate = memory->getDataRate();
        EXPECT_EQ(rate.state, c.state);
        // The rate is 0 even where the clock passed a 5 on, so a value from a failed reading does
        // not enter the calculation.
        EXPECT_EQ(rate.value, 0u);
        const auto bandwidth = memory->getBandwidth();
        EXPECT_EQ(bandwidth.state, c.state);
        EXPECT_EQ(bandwidth.value, 0u);
    }
}

TEST(MemoryFeature, ChipFamilyOutsideTheTables) {
    // One value below and one above the known families, to cover both ends.
    for (uint32_t arch : {0u, 5u}) {
        Device d(DEV_TYPE_PHY, static_cast<DevArch>(arch));
        // Bus width and clock are both good, so the chip family is the sole reason for the
        // refusals below.
        FEAT_ALWAYS(*d.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(specOf(4, 64, 1750000000u)));
        const MemoryFeatObj memory(d.model);
        EXPECT_EQ(memory.getDataRate().state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(memory.getBandwidth().state, QZMP_NOT_SUPPORTED);
        // The memory type reports an unknown family as NOT_FOUND, unlike the rate and the
        // bandwidth, so callers must not expect one common state.
        EXPECT_EQ(memory.getMemoryType().state, QZMP_NOT_FOUND);
    }
    const std::vector<std::pair<DevArch, MemoryType>> types = {{DEV_ARCH_LORM, MEMORY_TYPE_0},
                                                               {DEV_ARCH_WB1, MEMORY_TYPE_1},
                                                               {DEV_ARCH_WB2, MEMORY_TYPE_1},
                                                               {DEV_ARCH_JD1, MEMORY_TYPE_1}};
    for (const auto &[arch, type] : types) {
        // An instance is used here, and no memory answers are scripted: the type follows from the
        // chip family alone.
        Device d(DEV_TYPE_MPCI, arch);
        const auto t = memoryOf(d)->getMemoryType();
        EXPECT_EQ(t.state, QZMP_OK);
        EXPECT_EQ(t.value, type) << arch;
    }
}

// A driver clock whose data rate exceeds 32 bits fails instead of wrapping.
TEST(MemoryClock, RateBeyondThirtyTwoBitsFails) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_JD1);
    // 2^60 Hz is about 1.15e12 MHz, and eight times that is about 9.2e12, far above the 4.29e9
    // that fits in 32 bits. Cut to 32 bits it would look like an ordinary rate.
    FEAT_ALWAYS(*d.port, QueryClockCmd, Sv<uint64_t>::ok(uint64_t{1} << 60));
    const Jd1MemoryFeatObj memory(d.model);
    EXPECT_EQ(memory.getDataRate().state, QZMP_FAILURE);
    // The bandwidth is built on the rate, so it has to take over the failure.
    EXPECT_EQ(memory.getBandwidth().state, QZMP_FAILURE);
}

TEST(MemoryBusWidth, ProductOfTheCachedMemoryLayout) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_LORM);
    // 2 * 64 = 128. The channel count differs from the other tests, so a fixed 256 would be
    // noticed.
    FEAT_ALWAYS(*d.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(specOf(2, 64, 1600000000u)));
    const MemoryFeatObj memory(d.model);
    EXPECT_EQ(memory.getBusWidth().state, QZMP_OK);
    EXPECT_EQ(memory.getBusWidth().value, 128u);

    // An unread memory spec record is reported, and the bandwidth fails with it.
    Device f(DEV_TYPE_PHY, DEV_ARCH_LORM);
    FEAT_ALWAYS(*f.port, QueryMemorySpecCmd, Sv<MemorySpec>(QZMP_TIMEOUT, MemorySpec{}));
    const MemoryFeatObj failed(f.model);
    // The TIMEOUT of the query does not show. The getters look at the fields, which are still in
    // their default state.
    EXPECT_EQ(failed.getBusWidth().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(failed.getBusWidth().value, 0u);
    EXPECT_EQ(failed.getMaxMemoryClock().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(failed.getBandwidth().state, QZMP_NOT_SUPPORTED);

    Device w(DEV_TYPE_PHY, DEV_ARCH_WB2);
    // The clock of 0 does no harm, since wb2 asks the driver for its clock.
    auto spec = specOf(4, 64, 0);
    // A single unreadable factor is enough to fail the product, although the channel count is
    // fine.
    spec.channelWidth = Sv<uint32_t>(QZMP_FAILURE, 0);
    FEAT_ALWAYS(*w.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(spec));
    FEAT_ALWAYS(*w.port, QueryClockCmd, Sv<uint64_t>::ok(1750000000u));
    const Wb2MemoryFeatObj wb2(w.model);
    EXPECT_EQ(wb2.getBusWidth().state, QZMP_FAILURE);
    // The clock can be read here, so this failure comes from the bus width: both inputs of the
    // bandwidth must be good.
    EXPECT_EQ(wb2.getBandwidth().state, QZMP_FAILURE);
}

// Takes at most four regions, because the index runs over four slots. Slots beyond the given ones
// keep their default state, which lets a case leave them out.
MemoryUsage usageOf(uint64_t total, std::vector<Sv<uint64_t>> regions) {
    MemoryUsage u;
    u.usedTotal = Sv<uint64_t>::ok(total);
    Sv<uint64_t> *slots[] = {&u.usedKind1, &u.usedKind2, &u.usedKind3, &u.usedKind4};
    for (size_t i = 0; i < regions.size(); ++i) *slots[i] = regions[i];
    return u;
}

TEST(MemoryUsageFeature, SumsTheRegionsItCanRead) {
    const auto at = [](QzmpReturn s, uint64_t v) { return Sv<uint64_t>(s, v); };
    struct Case {
        Sv<MemoryUsage> usage;
        QzmpReturn state;
        uint64_t value;
    };
    // The answer is the larger of the driver's total and the sum of the readable regions. With a
    // total of 3000, 1000 + 2500 = 3500 wins; with 4000 the total wins. An unsupported region is
    // skipped, its 5000 included. Another kind of failure ends the sum with FAILURE and leaves
    // what was added so far, 1000 in the third case. A failed query also becomes FAILURE, whatever
    // its own state, and ignores the total it carried.
    const std::vector<Case> cases = {
        {Sv<MemoryUsage>::ok(usageOf(
             3000, {at(QZMP_OK, 1000), at(QZMP_NOT_SUPPORTED, 5000), at(QZMP_OK, 2500), at(QZMP_NOT_SUPPORTED, 0)})),
         QZMP_OK, 3500},
        {Sv<MemoryUsage>::ok(usageOf(
             4000, {at(QZMP_OK, 1000), at(QZMP_NOT_SUPPORTED, 5000), at(QZMP_OK, 2500), at(QZMP_NOT_SUPPORTED, 0)})),
         QZMP_OK, 4000},
        {Sv<MemoryUsage>::ok(
             usageOf(4000, {at(QZMP_OK, 1000), at(QZMP_FILE_READ_FAILED, 5), at(QZMP_OK, 2500), at(QZMP_OK, 1)})),
         QZMP_FAILURE, 1000},
        {Sv<MemoryUsage>(QZMP_NOT_INITIALIZED, usageOf(4000, {})), QZMP_FAILURE, 0},
    };
    for (const auto &c : cases) {
        Device d(DEV_TYPE_MPCI, DEV_ARCH_JD1);
        FEAT_ALWAYS(*d.port, QueryMemoryUsageCmd, c.usage);
        const auto used = Jd1MemoryFeatObj(d.model).getMemoryUsage();
        EXPECT_EQ(used.state, c.state);
        EXPECT_EQ(used.value, c.value);
    }
}

TEST(MemoryFeature, DeviceTypesServedByEachOperation) {
    struct Case {
        DevType type;
        DevArch arch;
        bool temperature, edc, processUsage;
    };
    // Temperature and EDC go together on whole devices and MPC parents, while process usage is for
    // whole devices and instances. The parent and instance rows differ in all three columns on
    // wb2, so a mixed-up type check shows.
    const std::vector<Case> cases = {
        {DEV_TYPE_PHY, DEV_ARCH_WB2, true, true, true},
        {DEV_TYPE_MPCP, DEV_ARCH_WB2, true, true, false},
        {DEV_TYPE_MPCI, DEV_ARCH_WB2, false, false, true},
        {DEV_TYPE_GDEV, DEV_ARCH_WB1, false, false, false},
        {DEV_TYPE_GDEV, DEV_ARCH_LORM, false, false, false},
        // jd1 reads the memory temperature of every device.
        {DEV_TYPE_MPCI, DEV_ARCH_JD1, true, false, true},
    };
    for (const auto &c : cases) {
        Device d(c.type, c.arch);
        FEAT_ALWAYS(*d.port, QueryMemoryTemperatureCmd, Sv<uint32_t>::ok(71));
        MemoryEdc edc;
        edc.edcCounter2 = Sv<uint32_t>::ok(4);
        FEAT_ALWAYS(*d.port, QueryMemoryEdcCmd, Sv<MemoryEdc>::ok(edc));
        // One process entry, so that a served answer can be told from the empty map of a refused
        // one.
        FEAT_ALWAYS(*d.port, QueryProcessMemoryUsageCmd, Sv<ProcMemUsageMap>::ok({{9, ProcessMemoryUsage{}}}));
        const auto memory = memoryOf(d);
        d.port->calls.clear();
        const auto t = memory->getMemoryTemperature();
        EXPECT_EQ(t.state, c.temperature ? QZMP_OK : QZMP_NOT_SUPPORTED) << c.type << "/" << c.arch;
        EXPECT_EQ(t.value, c.temperature ? 71u : 0u);
        const auto e = memory->getMemoryEdc();
        EXPECT_EQ(e.state, c.edc ? QZMP_OK : QZMP_NOT_SUPPORTED) << c.type;
        // The field is checked besides the overall state, so a refusal cannot hand out a counter
        // that looks readable.
        EXPECT_EQ(e.value.edcCounter2.state, c.edc ? QZMP_OK : QZMP_NOT_SUPPORTED);
        const auto p = memory->getProcessMemoryUsage();
        EXPECT_EQ(p.state, c.processUsage ? QZMP_OK : QZMP_NOT_SUPPORTED) << c.type;
        EXPECT_EQ(p.value.size(), c.processUsage ? 1u : 0u);
        // The flags add up as 0 or 1, so a parent on wb2 must have sent exactly two commands. A
        // refused operation that still asked the driver would raise the count.
        EXPECT_EQ(d.port->calls.size(), size_t{c.temperature} + c.edc + c.processUsage);
    }
}

TEST(MemoryFeature, CacheIsReadOnceAtConstruction) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    DeviceInfoRom rom;
    rom.serialNumber = Sv<std::string>::ok("SN1");
    rom.memoryVendor = Sv<std::string>::ok("Vendor A");
    FEAT_ALWAYS(*d.port, QueryDeviceInfoRomCmd, Sv<DeviceInfoRom>::ok(rom));
    FEAT_ALWAYS(*d.port, QueryMemorySpecCmd, Sv<MemorySpec>::ok(specOf(4, 64, 1u)));
    d.port->desc.memorySize = Sv<uint64_t>::ok(uint64_t{16} << 30);
    // The size has to be set before this call, and the feature built after it, or the feature
    // would not see the 16 GiB.
    d.model->init();  // the core model keeps the description it read here
    const Wb2MemoryFeatObj memory(d.model);
    // The memory layout is read first and the information ROM second; nothing else is asked.
    EXPECT_EQ(d.port->calls, (Calls{"QueryMemorySpecCmd", "QueryDeviceInfoRomCmd"}));

    // The driver's answer changes after construction, so a getter that asked again would return
    // Vendor B.
    rom.memoryVendor = Sv<std::string>::ok("Vendor B");
    FEAT_ALWAYS(*d.port, QueryDeviceInfoRomCmd, Sv<DeviceInfoRom>::ok(rom));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(memory.getMemoryVendor().state, QZMP_OK);
        EXPECT_EQ(memory.getMemoryVendor().value, "Vendor A");
        EXPECT_EQ(memory.getBusWidth().value, 256u);
    }
    EXPECT_EQ(memory.getMemoryInfo().value, uint64_t{16} << 30);
    // Still the two calls from construction, after two rounds of getters and the memory size.
    EXPECT_EQ(d.port->calls.size(), 2u);

    // A failed information ROM leaves its state on the vendor.
    Device f(DEV_TYPE_PHY, DEV_ARCH_WB2);
    rom.memoryVendor = Sv<std::string>(QZMP_FAILURE, "");
    FEAT_ALWAYS(*f.port, QueryDeviceInfoRomCmd, Sv<DeviceInfoRom>(QZMP_FAILURE, rom));
    // The vendor's failure is kept at construction and handed out by the getter, not turned into
    // an OK with an empty name.
    EXPECT_EQ(Wb2MemoryFeatObj(f.model).getMemoryVendor().state, QZMP_FAILURE);
}

TEST(MemoryFeature, SharedSystemMemoryIsNeverReported) {
    Device d(DEV_TYPE_PHY, DEV_ARCH_WB2);
    const MemoryFeatObj memory(d.model);
    d.port->calls.clear();
    EXPECT_EQ(memory.getSharedMemoryUsage().state, QZMP_NOT_SUPPORTED);
    // One command does go out, and no answer is scripted for it here. The refusal is therefore not
    // made before the driver is asked, unlike the device type checks above.
    EXPECT_EQ(d.port->calls, (Calls{"QuerySystemSharedMemoryUsageCmd"}));
}

}  // namespace
}  // namespace feattest
