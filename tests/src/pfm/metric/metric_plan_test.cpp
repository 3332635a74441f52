// The metric parser's configuration side over the tests' small chip: counter places, the
// choice of regions and the passes, cycle units and point averages.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/pfm/metric/one_element_choose.h"
#include "tests/src/pfm/metric/mini_engine.h"

namespace {

using pfm::PerfCounterRegion;
using pfm::PfmCounterConfig;
using pfm_test::MiniMetricParser;
using Pass = std::vector<PfmCounterConfig>;

// The places of a region of the small chip, wrappers outer, instances inner.
Pass places(uint32_t type, uint32_t group) {
    // Indexed by enclosure type, so the type must be 0 to 3; type 0 gives no places. The rows
    // repeat what MiniMetricParser answers for types 1 to 3, so a change there has to be made here
    // too.
    static const std::vector<uint32_t> kInstances[] = {{}, {0, 1}, {2}, {3, 4}};
    Pass out;
    for (uint32_t w = 0; w < 4; ++w) {
        for (uint32_t i : kInstances[type]) {
            out.push_back({w, i, group});
        }
    }
    return out;
}

Pass join(std::vector<Pass> parts) {
    Pass out;
    for (const Pass &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(MetricPlan, ChoiceAndPasses) {
    struct Case {
        const char *what;
        std::vector<std::vector<PerfCounterRegion>> regions;  // per counter id 0, 1, ...
        std::vector<PerfCounterRegion> mpe;
        std::vector<Pass> passes;
    };
    // A pass takes at most one group per type. With {1, 0}, {1, 1} and {2, 5}, type 1 has two
    // groups, so the first pass holds {1, 0} and {2, 5} and the second only {1, 1}. In the type 9
    // row the second pass would hold just {9, 1}, which has no blocks. In the last row counter 1
    // has nothing to choose, so counter 0 gets no pass either.
    const Case kCases[] = {
        {"a region that serves both counters", {{{1, 0}, {2, 0}}, {{2, 0}}}, {}, {places(2, 0)}},
        {"two groups of one type take two passes",
         {{{1, 0}}, {{1, 1}}, {{2, 5}}},
         {},
         {join({places(1, 0), places(2, 5)}), places(1, 1)}},
        {"the first of the smallest combinations", {{{1, 0}, {1, 1}}, {{1, 1}, {1, 0}}}, {}, {places(1, 0)}},
        {"groups keep the order they first appear in",
         {{{1, 5}}, {{1, 2}}, {{1, 5}}},
         {},
         {places(1, 5), places(1, 2)}},
        {"added regions join the plan, types ascending",
         {{{3, 0}}},
         {{3, 8}, {1, 0}},
         {join({places(1, 0), places(3, 0)}), places(3, 8)}},
        {"a pass without places ends the plan", {{{9, 0}}, {{9, 1}}, {{1, 0}}}, {}, {places(1, 0)}},
        {"a counter without regions", {{{1, 0}}, {}}, {}, {}},
    };
    for (const Case &c : kCases) {
        MiniMetricParser parser;
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; id < c.regions.size(); ++id) {
            parser.regions[id] = c.regions[id];
            ids.push_back(id);
        }
        // These join the regions chosen for the counters: {3, 8} finds type 3 taken by group 0 and
        // moves to the second pass, while {1, 0} fits into the first.
        parser.mpeExtra = c.mpe;
        const std::vector<uint32_t> before = ids;
        EXPECT_EQ(parser.getPassCounterConfigs(ids), c.passes) << c.what;
        EXPECT_EQ(ids, before) << c.what;
    }
    MiniMetricParser parser;
    std::vector<uint32_t> none;
    EXPECT_TRUE(parser.getPassCounterConfigs(none).empty());
}

TEST(MetricPlan, GreedyChoiceKeepsOnlyTheSmallest) {
    // Either region alone serves both counters, so the two results have one element each and the
    // pairing of {1, 0} with {1, 1} is dropped. The plan test above uses the same lists and gets
    // the first result.
    const std::vector<std::vector<PerfCounterRegion>> candidates = {{{1, 0}, {1, 1}}, {{1, 1}, {1, 0}}};
    std::vector<std::vector<PerfCounterRegion>> results;
    pfm::OneElementChoose(candidates, results, 0);
    EXPECT_EQ(results, (std::vector<std::vector<PerfCounterRegion>>{{{1, 0}}, {{1, 1}}}));

    // Regions are equal by their 32-bit key: group 0x30000 of type 0 is type 3, group 0.
    results.clear();
    // The key holds the type from bit 16 up: type 0 with group 0x30000 and type 3 with group 0
    // both give 0x30000, so one region stands for both.
    pfm::OneElementChoose<PerfCounterRegion>({{{0, 0x30000}}, {{3, 0}}}, results, 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 1u);

    results.clear();
    pfm::OneElementChoose<PerfCounterRegion>({{}, {{2, 0}}}, results, 0);
    EXPECT_TRUE(results.empty());
}

TEST(MetricPlan, MetricPassesThroughTheCatalogue) {
    MiniMetricParser parser;
    parser.regions[4] = {{1, 0}};
    parser.regions[6] = {{1, 3}};
    auto arrays = std::make_shared<pfm::ScalableMetricArrays>();
    pfm::PfmMetric m;
    m.category = 2;
    m.type = 1;
    m.name = "m";
    m.counterIds = {4, 6};
    arrays->addMetric(m);
    parser.setMetricArrays(arrays);
    EXPECT_EQ(parser.metricArrays(), arrays);
    EXPECT_EQ(parser.getPassCounterConfigs(2, 1), (std::vector<Pass>{places(1, 0), places(1, 3)}));
    EXPECT_EQ(parser.getCounterConfigs(2, 1), join({places(1, 0), places(1, 3)}));
    EXPECT_TRUE(parser.getCounterConfigs(5, 0).empty());  // no such category
    // A known category with an unknown type throws, unlike the unknown category above.
    EXPECT_THROW(parser.getCounterConfigs(2, 2), std::out_of_range);
}

TEST(MetricPlan, PlacesOfACounter) {
    MiniMetricParser parser;
    parser.regions[1] = {{7, 0}, {1, 2}};          // the second lookup replaces both lists
    parser.regions[2] = {{7, 0}, {7, 1}};          // the second lookup appends its instances
    parser.regions[3] = {{1, 0}, {9, 0}, {2, 0}};  // stops at the region without blocks
    parser.regions[4] = {{1, 0}, {1, 0}};          // duplicates stay
    EXPECT_EQ(parser.getCounterConfigByCounterType(1), join({Pass{{5, 0, 0}, {5, 1, 0}}, places(1, 2)}));
    // Type 7 sets the wrappers to {5} but only appends instances, and the lists carry over from
    // region to region. The first region sees instances 0 and 1, the second 0, 1, 0, 1: two places
    // in group 0, then four in group 1.
    EXPECT_EQ(parser.getCounterConfigByCounterType(2),
              (Pass{{5, 0, 0}, {5, 1, 0}, {5, 0, 1}, {5, 1, 1}, {5, 0, 1}, {5, 1, 1}}));
    EXPECT_EQ(parser.getCounterConfigByCounterType(3), places(1, 0));
    EXPECT_EQ(parser.getCounterConfigByCounterType(4), join({places(1, 0), places(1, 0)}));
    EXPECT_TRUE(parser.getCounterConfigByCounterType(99).empty());

    EXPECT_EQ(parser.getCounterConfigsByRegion({3, 4}), places(3, 4));
    EXPECT_TRUE(parser.getCounterConfigsByRegion({9, 4}).empty());
    EXPECT_EQ(parser.getCounterConfigs(PerfCounterRegion{3, 4}, 77), places(3, 4));
}

TEST(MetricPlan, MemorySubsystemPasses) {
    MiniMetricParser parser;
    EXPECT_FALSE(parser.containsMssCounter(std::vector<Pass>{}));
    EXPECT_FALSE(parser.containsMssCounter(std::vector<Pass>{places(1, 0), {}}));
    EXPECT_TRUE(parser.containsMssCounter(std::vector<Pass>{places(1, 0), {{5, 0, 0}}}));
}

TEST(MetricPlan, CycleUnits) {
    MiniMetricParser parser;
    EXPECT_EQ(parser.toUnifiedCycle(5, 1000, 1000), 1000.0);  // no clock yet
    parser.setHardwareFreqencyGroup({3000, 2000, 0, 500});
    // 1000 * 1000 / 2000: the clock of wrapper 5 is the divisor, and the group's GPU clock of 3000
    // plays no part.
    EXPECT_EQ(parser.toUnifiedCycle(5, 1000, 1000), 500.0);
    EXPECT_EQ(parser.toUnifiedCycle(8, 1000, 1000), 1000.0);
    // 10 * 3000 / 500, scaled by the group's GPU clock over the D2D clock of wrapper 6.
    EXPECT_EQ(parser.toUnifiedGpuCycle(6, 10), 60.0);
    EXPECT_EQ(parser.toUnifiedGpuCycle(0, 10), 10.0);
    // Frequencies are unsigned 64-bit numbers.
    parser.setHardwareFreqencyGroup({0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0, 0});
    // 4 * 2^64 / 2^63 in floating point is 8; read as signed, the first frequency would be -1.
    EXPECT_EQ(parser.toUnifiedGpuCycle(5, 4), 8.0);
}

TEST(MetricPlan, SamplePeriodIsShiftedIn32Bits) {
    EXPECT_EQ(MiniMetricParser(1).period(), 256u);
    EXPECT_EQ(MiniMetricParser(100).period(), 25600u);
    // 0x01000001 << 8 is 0x100000100; the top bit falls out of 32 bits and 0x100 is left.
    EXPECT_EQ(MiniMetricParser(0x01000001).period(), 256u);
}

TEST(MetricPlan, AverageOfPointLists) {
    using Point = pfm::MetricParser::CounterPoint;
    MiniMetricParser parser;
    const std::vector<Point> a = {{0, 10, 2, 9}, {10, 20, 4, 9}};
    const std::vector<Point> b = {{5, 6, 4, 9}, {6, 7, 8, 9}, {7, 8, 100, 9}};
    // The first list sets the number of points and their start and end. Point 0 is (2 + 4) / 2 = 3
    // and point 1 is (4 + 8) / 2 = 6; the third point of b is ignored. The accumulated field is 0,
    // not the average 9.
    const auto avg = parser.getAverageOfCounterPointList({a, b});
    ASSERT_EQ(avg.size(), 2u);
    EXPECT_EQ(avg[0].start, 0);
    EXPECT_EQ(avg[0].end, 10);
    EXPECT_EQ(avg[0].value, 3);
    EXPECT_EQ(avg[0].accumulated, 0);
    EXPECT_EQ(avg[1].start, 10);
    EXPECT_EQ(avg[1].value, 6);
    EXPECT_TRUE(parser.getAverageOfCounterPointList({}).empty());
    // A list shorter than the first does not line up: nothing to average.
    EXPECT_TRUE(parser.getAverageOfCounterPointList({b, a}).empty());
}

}  // namespace
