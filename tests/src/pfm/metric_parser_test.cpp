// The chips' metric parsers: the factory, the jd1 and wb2 answers to the parser's chip
// questions, and the planning of real catalogue metrics over the real counter tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/counter_tables.h"
#include "src/pfm/jd1/jd1_metric_arrays.h"
#include "src/pfm/jd1/jd1_metric_parser.h"
#include "src/pfm/metric/metric_parser.h"
#include "src/pfm/wb2/wb2_metric_arrays.h"
#include "src/pfm/wb2/wb2_metric_parser.h"

namespace {

using pfm::PerfCounterRegion;
using pfm::PfmCounterConfig;
using Regions = std::vector<PerfCounterRegion>;
using Passes = std::vector<std::vector<PfmCounterConfig>>;

// A constant parser answers whether one pass uses a memory-subsystem block; the
// question over a list of passes is asked of a parser that is not constant.
template <typename Parser>
concept AsksOfAConstantParser = requires(const Parser &parser, const Passes &passes) {
    // Passes does not convert to a single pass, so this call needs the overload over a list of
    // passes, which a constant parser cannot use.
    parser.containsMssCounter(passes);
};
static_assert(!AsksOfAConstantParser<pfm::MetricParser>);
// Outside a template an invalid expression here would be a compile error rather than false, so the
// negative check above goes through a concept.
static_assert(requires(const pfm::MetricParser &parser, const std::vector<PfmCounterConfig> &pass) {
    parser.containsMssCounter(pass);
});

// Makes type and group comparable one by one and printable when a test fails; order and duplicates
// stay.
std::vector<std::pair<uint32_t, uint32_t>> pairs(const Regions &regions) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const PerfCounterRegion &r : regions) {
        out.emplace_back(r.enclosureType, r.group);
    }
    return out;
}

TEST(MakeMetricParser, ChipParserWithItsOwnOrTheGivenCatalogue) {
    std::unique_ptr<pfm::MetricParser> wb2 = pfm::makeMetricParser(pfm::PFM_ARCH_WB2, 1);
    ASSERT_NE(dynamic_cast<pfm::wb2::WB2PfmMetricParser *>(wb2.get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::wb2::MetricArrays *>(wb2->metricArrays().get()), nullptr);

    std::unique_ptr<pfm::MetricParser> jd1 = pfm::makeMetricParser(pfm::PFM_ARCH_JD1, 1);
    ASSERT_NE(dynamic_cast<pfm::jd1::JD1PfmMetricParser *>(jd1.get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::jd1::MetricArrays *>(jd1->metricArrays().get()), nullptr);

    // A jd1 catalogue handed to a wb2 parser: the factory keeps the very object given and does not
    // match it to the chip.
    auto mine = std::make_shared<pfm::jd1::MetricArrays>();
    std::unique_ptr<pfm::MetricParser> given = pfm::makeMetricParser(pfm::PFM_ARCH_WB2, 1, mine);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->metricArrays(), mine);

    for (uint32_t arch : {0u, 2u, 5u, 6u}) {
        EXPECT_EQ(pfm::makeMetricParser(static_cast<pfm::PfmArchType>(arch), 1), nullptr) << arch;
        EXPECT_EQ(pfm::makeMetricParser(static_cast<pfm::PfmArchType>(arch), 1, mine), nullptr) << arch;
    }
    // Refused chips leave the given catalogue with its owners as they were.
    EXPECT_EQ(mine.use_count(), 2);
}

TEST(Jd1MetricParser, AppendMpeRegionsAddsTheOtherThreeMpesOfEveryTypeThreeRegion) {
    pfm::jd1::JD1PfmMetricParser parser(pfm::PFM_ARCH_JD1, 1);
    Regions regions{{3, 1}, {0, 2}, {3, 9}};
    parser.appendMpeRegions(regions);
    // The added groups come from or-ing 8, 16 and 24 into the group of each type-3 region that was
    // there at the start. Group 1 gives 9, 17 and 25. Group 9 already has bit 3 set, so it gives
    // 9, 25 and 25. Duplicates stay, and the new regions go behind the old ones without being
    // expanded again.
    EXPECT_EQ(pairs(regions), (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {3, 1}, {0, 2}, {3, 9}, {3, 9}, {3, 17}, {3, 25}, {3, 9}, {3, 25}, {3, 25}}));
    Regions others{{0, 2}, {2, 4}, {7, 0}};
    parser.appendMpeRegions(others);
    EXPECT_EQ(pairs(others), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {2, 4}, {7, 0}}));
    Regions none;
    parser.appendMpeRegions(none);
    EXPECT_TRUE(none.empty());
}

TEST(Jd1MetricParser, MemorySubsystemWrappersAndTheirClocks) {
    pfm::jd1::JD1PfmMetricParser parser(pfm::PFM_ARCH_JD1, 1);
    struct MssCase {
        std::vector<PfmCounterConfig> pass;
        bool mss;
    };
    // The wrapper number decides: 5 and 7 answer yes, 3 and 4 answer no even with high instance
    // numbers. One such place is enough, wherever it stands in the pass.
    const MssCase cases[] = {
        {{}, false},
        {{{4, 0, 0}}, false},
        {{{0, 1, 0}, {7, 0, 0}}, true},
        {{{5, 2, 1}}, true},
        {{{3, 16, 0}, {4, 14, 0}}, false},
    };
    for (const MssCase &c : cases) {
        EXPECT_EQ(parser.containsMssCounter(c.pass), c.mss) << c.pass.size();
    }
    // The group stores llc before d2d.
    const pfm::HardwareFreqGroup freq{100, 200, 300, 400};
    // Indexed by wrapper: 0 to 4 run on the GPU clock, 5 on ddrc, 6 on d2d and 7 on llc. Wrappers
    // 8 and 9 have no clock and give 0, which makes the cycle conversion leave a count unchanged.
    const uint64_t expected[] = {100, 100, 100, 100, 100, 200, 400, 300, 0, 0};
    for (uint32_t wrapper = 0; wrapper < 10; ++wrapper) {
        EXPECT_EQ(parser.getHardwareFreqValue(freq, wrapper), expected[wrapper]) << wrapper;
    }
}

TEST(Jd1MetricParser, CyclesOfAMemoryWrapperConvertByItsOwnClock) {
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_JD1, 1);
    parser->setHardwareFreqencyGroup({1000, 2000, 0, 0});
    EXPECT_DOUBLE_EQ(parser->toUnifiedCycle(5, 1000, 1000), 500.0);
    EXPECT_DOUBLE_EQ(parser->toUnifiedGpuCycle(5, 1000), 500.0);
    // llc has no clock here: the cycles stay as counted.
    EXPECT_DOUBLE_EQ(parser->toUnifiedGpuCycle(7, 1000), 1000.0);
    parser->setHardwareFreqencyGroup({1000, 0, 0, 0});
    // A ddrc clock of 0 cannot serve as divisor, so the count comes back unchanged.
    EXPECT_DOUBLE_EQ(parser->toUnifiedCycle(5, 1000, 1000), 1000.0);
}

TEST(Jd1MetricParser, TableLookupsPassThrough) {
    pfm::jd1::JD1PfmMetricParser parser(pfm::PFM_ARCH_JD1, 1);
    // 4179 is the last id before the tables run out at 4180. The emptiness check keeps two empty
    // lists from passing as equal.
    for (uint32_t id : {0u, 2607u, 3723u, 4179u}) {
        EXPECT_EQ(pairs(parser.getCounterRegions(id)), pairs(pfm::jd1::getCounterRegions(id))) << id;
        EXPECT_FALSE(parser.getCounterRegions(id).empty()) << id;
    }
    EXPECT_TRUE(parser.getCounterRegions(4180).empty());
    // Filled beforehand to show that a refused lookup leaves both lists alone.
    std::vector<uint32_t> wrappers{1, 2};
    std::vector<uint32_t> instances{3};
    EXPECT_FALSE(parser.getWrapperInstanceByEnclosure({10, 0}, wrappers, instances));
    EXPECT_EQ(wrappers, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(instances, (std::vector<uint32_t>{3}));
}

// The d2d beats live in the d2d wrapper, a memory-subsystem wrapper; the compute-queue
// counters do not.
TEST(Jd1MetricParser, PlansCatalogueMetricsOverTheCounterTables) {
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_JD1, 1);
    std::vector<std::vector<PfmCounterConfig>> d2d = parser->getPassCounterConfigs(4, 0);
    ASSERT_FALSE(d2d.empty());
    EXPECT_TRUE(parser->containsMssCounter(d2d));
    for (const PfmCounterConfig &c : d2d.front()) {
        EXPECT_EQ(c.wrapper, 6u);
    }
    std::vector<std::vector<PfmCounterConfig>> busy = parser->getPassCounterConfigs(0, 81);
    ASSERT_FALSE(busy.empty());
    EXPECT_FALSE(parser->containsMssCounter(busy));
    // "noissue_by_pap_pipefull" reads two MPE counters of one type-3 group: one pass per
    // MPE, each with that MPE of both MPs in all four MPX wrappers.
    std::vector<std::vector<PfmCounterConfig>> mpe = parser->getPassCounterConfigs(2, 75);
    // The metric's group 3 gets the MPE groups 11, 19 and 27 added, and since a pass takes one
    // group per type, four groups of type 3 make four passes.
    ASSERT_EQ(mpe.size(), 4u);
    for (uint32_t p = 0; p < 4; ++p) {
        std::vector<PfmCounterConfig> expected;
        for (uint32_t wrapper = 0; wrapper < 4; ++wrapper) {
            // The shift binds tighter than the or: for p = 2 the group is 3 | 16 = 19, read at
            // instances 5 and 9, the same MPE in the two MPs.
            expected.push_back({wrapper, 3 + p, 3 | p << 3});
            expected.push_back({wrapper, 7 + p, 3 | p << 3});
        }
        ASSERT_EQ(mpe[p].size(), expected.size()) << p;
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(mpe[p][k].wrapper, expected[k].wrapper) << p << "/" << k;
            EXPECT_EQ(mpe[p][k].instance, expected[k].instance) << p << "/" << k;
            EXPECT_EQ(mpe[p][k].group, expected[k].group) << p << "/" << k;
        }
    }
}

TEST(Wb2MetricParser, NoMemorySubsystemAndOneClock) {
    pfm::wb2::WB2PfmMetricParser parser(pfm::PFM_ARCH_WB2, 1);
    EXPECT_FALSE(parser.containsMssCounter(std::vector<PfmCounterConfig>{}));
    // Wrappers 5 and 7 are memory wrappers on jd1 but not here.
    EXPECT_FALSE(parser.containsMssCounter(std::vector<PfmCounterConfig>{{7, 0, 0}, {5, 1, 0}}));
    const pfm::HardwareFreqGroup freq{100, 200, 300, 400};
    // The GPU clock answers for each wrapper tried, even 99, while jd1 gives 0 for wrappers 8 and
    // 9.
    for (uint32_t wrapper : {0u, 4u, 7u, 99u}) {
        EXPECT_EQ(parser.getHardwareFreqValue(freq, wrapper), 100u) << wrapper;
    }
    // appendMpeRegions is the base's: the list stays as it is.
    Regions regions{{3, 1}, {0, 2}};
    parser.appendMpeRegions(regions);
    EXPECT_EQ(pairs(regions), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {0, 2}}));
}

TEST(Wb2MetricParser, TableLookupsPassThrough) {
    pfm::wb2::WB2PfmMetricParser parser(pfm::PFM_ARCH_WB2, 1);
    EXPECT_EQ(pairs(parser.getCounterRegions(557)), pairs(pfm::wb2::getCounterRegions(557)));
    EXPECT_FALSE(parser.getCounterRegions(1771).empty());
    EXPECT_TRUE(parser.getCounterRegions(1772).empty());

    std::vector<uint32_t> wrappers{9, 9};
    std::vector<uint32_t> instances{9};
    EXPECT_FALSE(parser.getWrapperInstanceByEnclosure({5, 0}, wrappers, instances));
    EXPECT_EQ(wrappers, (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(instances, (std::vector<uint32_t>{9}));
    // A lookup that succeeds replaces the old contents: {9, 9} becomes {4}, not {9, 9, 4}.
    EXPECT_TRUE(parser.getWrapperInstanceByEnclosure({1, 3}, wrappers, instances));
    EXPECT_EQ(wrappers, (std::vector<uint32_t>{4}));
    EXPECT_EQ(instances, (std::vector<uint32_t>{10}));
}

// A region of enclosure type 0 offers eight places: wrappers 0-3 with instances 5 and 6.
TEST(Wb2MetricParser, PlacesOfAWb2Counter) {
    std::unique_ptr<pfm::MetricParser> parser = pfm::makeMetricParser(pfm::PFM_ARCH_WB2, 1);
    // Searches the ids 0 to 1771 for the first counter with a single region of type 0 instead of
    // fixing an id, so the test does not depend on where the tables put one.
    for (uint32_t id = 0; id < 1772; ++id) {
        Regions regions = pfm::wb2::getCounterRegions(id);
        if (regions.size() == 1 && regions[0].enclosureType == 0) {
            std::vector<PfmCounterConfig> places = parser->getCounterConfigByCounterType(id);
            ASSERT_EQ(places.size(), 8u) << id;
            // The first and last places pin the order: wrappers outer, instances inner, from
            // wrapper 0 instance 5 to wrapper 3 instance 6.
            EXPECT_EQ(places[0].wrapper, 0u);
            EXPECT_EQ(places[0].instance, 5u);
            EXPECT_EQ(places[7].wrapper, 3u);
            EXPECT_EQ(places[7].instance, 6u);
            EXPECT_EQ(places[7].group, regions[0].group);
            return;
        }
    }
    // Reached only when no counter matched, so the test cannot pass without checking a place.
    FAIL() << "no wb2 counter with a single region of type 0";
}

}  // namespace
