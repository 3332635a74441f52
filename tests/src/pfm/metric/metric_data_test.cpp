// The metric parser's data side over the tests' small chip: counter points from dumps, their
// padding and running totals, and the metric series per core and over the cores.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "tests/src/pfm/metric/mini_engine.h"

namespace {

using pfm::CalcInput;
using pfm::MetricEventRow;
using pfm::PfmInstanceCell;
using pfm_test::MiniMetricParser;
using pfm_test::SourceData;
using Point = pfm::MetricParser::CounterPoint;

// One expected point or event. Events have no running total, so rows that describe events put 0 in
// the last field and it is not compared.
struct P {
    double start, end, value, accumulated;
};

// Compares exactly, with no tolerance, so expected values must be ones a double holds exactly. The
// fatal size check ends this helper before an index could run past the shorter list, but the
// calling test goes on.
void expectPoints(const std::vector<Point> &got, const std::vector<P> &want, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << what << " point " << i;
        EXPECT_EQ(got[i].end, want[i].end) << what << " point " << i;
        EXPECT_EQ(got[i].value, want[i].value) << what << " point " << i;
        EXPECT_EQ(got[i].accumulated, want[i].accumulated) << what << " point " << i;
    }
}

// Group g of a cell holds counter 2g (words 0 and 1) and counter 2g + 1 (word 2).
TEST(MetricData, PointsOfADump) {
    MiniMetricParser parser;
    // The last word of a sample is its cycle count, and the points chain these: 100, then 100 +
    // 150 = 250, then a point of no length for 0 cycles. Counter 0 weighs its words 1 and 2: 6 + 2
    // * 1 = 8. The last sample gives 3 * 0xFFFFFFFF = 12884901885, which must not wrap at 32 bits.
    SourceData data({0, 0, 0, 0}, {{5, 0, 7, 100}, {6, 1, 8, 150}, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}});
    EXPECT_FALSE(parser.addMetricData(data.get()));  // three samples, none expected
    expectPoints(parser.getCounterPointList(0, 0, 0, 0, 0),
                 {{0, 100, 5, 0}, {100, 250, 8, 0}, {250, 250, 12884901885.0, 0}}, "counter 0");
    expectPoints(parser.getCounterPointList(0, 0, 0, 3, 1), {{0, 100, 7, 0}, {100, 250, 8, 0}, {250, 250, 0, 0}},
                 "counter 1, any group");
    // Counter 2 belongs to group 1, which this dump does not hold. Series without data, and ids
    // past the chip's counters, read as empty instead of throwing.
    EXPECT_TRUE(parser.getCounterPointList(0, 0, 0, 0, 2).empty());
    EXPECT_TRUE(parser.getCounterPointList(0, 0, 1, 0, 0).empty());
    EXPECT_TRUE(parser.getCounterPointList(0, 0, 0, 0, 10000).empty());
    // The key keeps the low 8 bits of core, wrapper and instance.
    EXPECT_EQ(&parser.getCounterPointList(0x100, 0x200, 0x300, 0, 0), &parser.getCounterPointList(0, 0, 0, 0, 0));
}

TEST(MetricData, EachSeriesComesFromTheFirstDumpThatHeldIt) {
    MiniMetricParser parser;
    // The temporary dump lives until the end of this statement, so the parser must have taken its
    // points out by the time the call returns.
    parser.addMetricData(SourceData({0, 1, 1, 0}, {{5, 0, 7, 100}}).get());
    // Same cell and group as before: the two samples neither extend nor replace the series already
    // held.
    parser.addMetricData(SourceData({0, 1, 1, 0}, {{9, 0, 9, 10}, {9, 0, 9, 10}}).get());
    // Core 0x100 shares its key with core 0, so group 1 fills the still empty counters 2 and 3
    // there. Their time starts at 0 again, not at the 100 where the first dump ended.
    parser.addMetricData(SourceData({0x100, 1, 1, 1}, {{3, 0, 4, 20}}).get());
    expectPoints(parser.getCounterPointList(0, 1, 1, 0, 0), {{0, 100, 5, 0}}, "counter 0");
    expectPoints(parser.getCounterPointList(0, 1, 1, 0, 1), {{0, 100, 7, 0}}, "counter 1");
    expectPoints(parser.getCounterPointList(0, 1, 1, 0, 2), {{0, 20, 3, 0}}, "counter 2, a later group");
    expectPoints(parser.getCounterPointList(0, 1, 1, 0, 3), {{0, 20, 4, 0}}, "counter 3, a later group");
}

TEST(MetricData, AddResults) {
    const std::vector<std::vector<uint32_t>> kTwo = {{1, 0, 1, 10}, {2, 0, 2, 10}};
    struct Case {
        uint32_t expected;
        bool strict;
        bool result;
        bool merged;
    };
    // For the two samples of `kTwo`: without `strict` the dump is merged whatever was expected,
    // and the result is true just for the matching count 2. With `strict` these rows all return
    // false; expecting 1 or 2 leaves the dump out, while 0 and 3 still merge it.
    const Case kCases[] = {
        {2, false, true, true},  {0, false, false, true}, {5, false, false, true}, {2, true, false, false},
        {1, true, false, false}, {3, true, false, true},  {0, true, false, true},
    };
    for (const Case &c : kCases) {
        // A new parser for each case, because a series already held would hide whether this dump
        // was merged.
        MiniMetricParser parser;
        EXPECT_EQ(parser.addMetricData(SourceData({0, 0, 0, 0}, kTwo).get(), c.expected, c.strict), c.result)
            << c.expected << " " << c.strict;
        EXPECT_EQ(parser.getCounterPointList(0, 0, 0, 0, 0).size(), c.merged ? 2u : 0u)
            << c.expected << " " << c.strict;
    }
    MiniMetricParser parser;
    // An empty dump passes with the default arguments, under which the three samples of
    // `PointsOfADump` return false.
    EXPECT_TRUE(parser.addMetricData(SourceData({0, 0, 0, 0}, {}).get()));
}

TEST(MetricData, RefusedDumpsAddNothing) {
    MiniMetricParser parser;
    // One sample is expected and one is given in these three calls, so a false result comes from
    // the refusal of the dump and not from the count.
    EXPECT_FALSE(parser.addMetricData(SourceData({0, 0, 0, 0}, {{1, 0, 1, 10}}, 128, 4).get(), 1, false));
    EXPECT_FALSE(parser.addMetricData(SourceData({0, 9, 0, 0}, {{1, 0, 1, 10}}).get(), 1, false));  // no stride
    EXPECT_FALSE(parser.addMetricData(SourceData({0, 0, 0, 8}, {{1, 0, 1, 10}}).get(), 1, false));  // no counters
    // Finishing must cope with a parser that holds no series at all.
    parser.finishAddMetricData();
    EXPECT_TRUE(parser.getCounterPointList(0, 0, 0, 0, 0).empty());
    EXPECT_TRUE(parser.getCounterPointList(0, 9, 0, 0, 0).empty());

    // A chip without a counter-buffer parser takes no data.
    struct NoChip : MiniMetricParser {
        // Takes away the parser that the base class set up. The empty dump below would otherwise
        // return true, as in `AddResults`.
        NoChip() { bufferParser.reset(); }
    } none;
    EXPECT_FALSE(none.addMetricData(SourceData({0, 0, 0, 0}, {}).get()));
}

TEST(MetricData, CycleSources) {
    // The D2D wrapper's cycles come from its clock and the sample period.
    MiniMetricParser parser(1);
    parser.setHardwareFreqencyGroup({1, 2, 3, 44});
    // The samples claim 999 cycles each, yet the points below are 300 long: for this wrapper the
    // dump's own count is not used.
    parser.addMetricData(SourceData({0, 6, 0, 0}, {{1, 0, 0, 999}, {2, 0, 0, 999}}).get());
    expectPoints(parser.getCounterPointList(0, 6, 0, 0, 0), {{0, 300, 1, 0}, {300, 600, 2, 0}}, "d2d");
    // Unified cycles convert each sample's count to the GPU clock.
    parser.setUnifyCycles(true);
    // Each sample's 5 cycles become 5 * 1 / 2 = 2.5, in line with the first two frequencies set
    // above, so points can begin and end on fractions.
    parser.addMetricData(SourceData({0, 5, 0, 0}, {{1, 0, 0, 5}, {2, 0, 0, 5}}).get());
    expectPoints(parser.getCounterPointList(0, 5, 0, 0, 0), {{0, 2.5, 1, 0}, {2.5, 5, 2, 0}}, "ddrc");
}

TEST(MetricData, FinishPadsEverySeriesToTheLongest) {
    MiniMetricParser parser(1);  // 256 cycles a sample
    parser.addMetricData(SourceData({0, 0, 0, 0}, {{1, 0, 1, 10}, {1, 0, 1, 10}, {1, 0, 1, 10}}).get());
    // Five equal samples of 7 cycles in another instance and group set the longest length, five
    // points ending at 5 * 7 = 35.
    parser.addMetricData(SourceData({0, 0, 1, 1}, std::vector<std::vector<uint32_t>>(5, {2, 0, 2, 7})).get());
    // Padding adds points of value 0 that start where the series ended and last one sample period:
    // 30 + 256 = 286, then 286 + 256 = 542. It evens out the number of points, not their times:
    // the longest series ends at 35.
    parser.finishAddMetricData();
    expectPoints(parser.getCounterPointList(0, 0, 0, 0, 0),
                 {{0, 10, 1, 0}, {10, 20, 1, 0}, {20, 30, 1, 0}, {30, 286, 0, 0}, {286, 542, 0, 0}}, "short");
    EXPECT_EQ(parser.getCounterPointList(0, 0, 1, 0, 2).size(), 5u);
    EXPECT_EQ(parser.getCounterPointList(0, 0, 1, 0, 2)[4].end, 35);
    EXPECT_TRUE(parser.getCounterPointList(0, 0, 0, 0, 2).empty());  // empty series stay empty
}

TEST(MetricData, PaddingStepsWrapIn32Bits) {
    MiniMetricParser parser(0x00FFFFFF);  // 0xFFFFFF00 cycles a sample
    parser.addMetricData(SourceData({0, 0, 0, 0}, {{1, 0, 1, 10}}).get());
    parser.addMetricData(SourceData({0, 0, 1, 0}, std::vector<std::vector<uint32_t>>(4, {1, 0, 1, 10})).get());
    parser.finishAddMetricData();
    const auto &s = parser.getCounterPointList(0, 0, 0, 0, 0);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[1].start, 10.0);
    // The offset of each padding point is a multiple of the step kept in 32 bits and then added to
    // the series' end, 10. Two steps make 0x1FFFFFE00, which wraps to 0xFFFFFE00, so the third
    // padding point starts 256 before the second one does. The end of a point is its start plus
    // one step and is not wrapped.
    EXPECT_EQ(s[2].start, 10.0 + 0xFFFFFF00u);
    EXPECT_EQ(s[3].start, 10.0 + 0xFFFFFE00u);
    EXPECT_EQ(s[3].end, 10.0 + 0xFFFFFE00u + 0xFFFFFF00u);
}

TEST(MetricData, RunningTotalsOfTheAccumulatedCounters) {
    MiniMetricParser parser;
    auto arrays = std::make_shared<pfm::ScalableMetricArrays>();
    arrays->addAccCounterList({1, 99999});  // an id past the chip is ignored
    // The catalogue names the counters to accumulate, and it has to be in place before
    // `finishAddMetricData` forms the totals.
    parser.setMetricArrays(arrays);
    parser.addMetricData(SourceData({0, 0, 0, 0}, {{4, 0, 1, 10}, {4, 0, 2, 10}, {4, 0, 3, 10}}).get());
    parser.finishAddMetricData();
    parser.finishAddMetricData();  // recomputed, not added up again
    // Each total includes its own point: 1, 1 + 2 = 3, 3 + 3 = 6. A second finish that carried on
    // from the first would give larger numbers.
    expectPoints(parser.getCounterPointList(0, 0, 0, 0, 1), {{0, 10, 1, 1}, {10, 20, 2, 3}, {20, 30, 3, 6}},
                 "accumulated");
    expectPoints(parser.getCounterPointList(0, 0, 0, 0, 0), {{0, 10, 4, 0}, {10, 20, 4, 0}, {20, 30, 4, 0}},
                 "not accumulated");
}

// Formulas of the test catalogue.
std::vector<CalcInput> gInputs;

// Records each input in call order, so that tests can see what the parser passed. The list is
// global because a formula receives nothing but its `CalcInput`; `SetUp` clears it.
double sumOfTwo(const CalcInput &in) {
    gInputs.push_back(in);
    return in.values.size() == 2 ? in.values[0].value + in.values[1].value : 0.0;
}

// Reads the first value without a count check, so it belongs in records that name a counter. It
// throws the same error as the catalogue formulas on a zero divisor.
double inverse(const CalcInput &in) {
    if (in.values[0].value == 0) {
        throw std::runtime_error("Division by zero");
    }
    return 12 / in.values[0].value;
}

// An `int` is no `std::exception`, so it stands for an error the parser does not turn into 0.
double throwsInt(const CalcInput &) { throw 7; }

double outOfMemory(const CalcInput &) { throw std::bad_alloc(); }

// The texts, 11, 12 and 77 are fixed marks by which the tests recognise the record's fields in a
// finished row or in a formula's input.
pfm::PfmMetric metric(uint16_t category, uint16_t type, std::vector<uint32_t> ids, pfm::MetricFormula f, bool sum) {
    pfm::PfmMetric m;
    m.category = category;
    m.type = type;
    m.name = "metric";
    m.description = "what it is";
    m.expression = "A + B";
    m.unit = "u";
    m.extra[0] = 11;
    m.extra[1] = 12;
    m.formula = f;
    m.counterIds = std::move(ids);
    m.sumOverInstances = sum;
    m.formulaArg = 77;
    return m;
}

// Counters 0 and 1 (group 0) are counted by region (1, 0): wrappers 0-3, instances 0-1.
class MetricRows : public testing::Test {
protected:
    void SetUp() override {
        gInputs.clear();
        // The index is a counter id, and each entry names a place where that counter is found.
        // Counter 2 is in group 1, so a dump of group 0 alone gives it no data.
        parser.regions[0] = {{1, 0}};
        parser.regions[1] = {{1, 0}};
        parser.regions[2] = {{1, 1}};
        arrays = std::make_shared<pfm::ScalableMetricArrays>();
        arrays->addMetric(metric(0, 0, {0, 1}, sumOfTwo, false));
        arrays->addMetric(metric(0, 1, {0, 1}, sumOfTwo, true));
        arrays->addMetric(metric(0, 2, {0}, inverse, false));
        arrays->addMetric(metric(0, 3, {0, 2}, sumOfTwo, false));
        arrays->addMetric(metric(9, 0, {0}, throwsInt, false));
        arrays->addMetric(metric(9, 1, {0}, outOfMemory, false));
        // Types 5 and 6 cannot be computed, one for want of counters and the other of a formula.
        // Types 4 and 7 are not added at all, so they become empty slots once 5 and 8 are there.
        arrays->addMetric(metric(0, 5, {}, sumOfTwo, false));
        arrays->addMetric(metric(0, 6, {0}, nullptr, false));
        arrays->addMetric(metric(0, 8, {0, 1}, sumOfTwo, true));
        parser.setMetricArrays(arrays);
    }
    // Ignores the result: with the default arguments a dump with samples returns false and is
    // merged all the same.
    void add(PfmInstanceCell cell, std::vector<std::vector<uint32_t>> samples) {
        parser.addMetricData(SourceData(cell, samples).get());
    }

    MiniMetricParser parser;
    // Shared with the parser, so a record that a test adds here after `SetUp` is seen by the
    // parser too.
    std::shared_ptr<pfm::ScalableMetricArrays> arrays;
};

void expectEvents(const MetricEventRow &row, const std::vector<P> &want, const char *what) {
    ASSERT_EQ(row.events.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(row.events[i].start, want[i].start) << what << " event " << i;
        EXPECT_EQ(row.events[i].end, want[i].end) << what << " event " << i;
        EXPECT_EQ(row.events[i].value, want[i].value) << what << " event " << i;
    }
}

// An empty row carries 0xFFFF as category and type, the value that also marks an empty catalogue
// slot.
void expectEmpty(const MetricEventRow &row, const char *what) {
    EXPECT_EQ(row.category, 0xFFFF) << what;
    EXPECT_EQ(row.type, 0xFFFF) << what;
    EXPECT_TRUE(row.name.empty()) << what;
    EXPECT_TRUE(row.events.empty()) << what;
}

TEST_F(MetricRows, InstancesAveragedOrSummed) {
    // The first cell gives 1 + 3 = 4 and 2 + 2 = 4, the second 5 + 1 = 6 and 0 + 0 = 0. So the
    // means are 5 and 2 and the sums 10 and 4. The second cell runs on 20-cycle samples, but the
    // events keep the first instance's times.
    add({0, 0, 0, 0}, {{1, 0, 3, 10}, {2, 0, 2, 10}});
    add({0, 2, 1, 0}, {{5, 0, 1, 20}, {0, 0, 0, 20}});
    const MetricEventRow mean = parser.getMetricEventRow(0, 0, 0);
    expectEvents(mean, {{0, 10, 5, 0}, {10, 20, 2, 0}}, "mean");
    EXPECT_EQ(mean.category, 0);
    EXPECT_EQ(mean.type, 0);
    EXPECT_EQ(mean.name, "metric");
    EXPECT_EQ(mean.description, "what it is");
    EXPECT_EQ(mean.unit, "u");
    EXPECT_EQ(mean.extra[0], 11u);
    EXPECT_EQ(mean.extra[1], 12u);
    expectEvents(parser.getMetricEventRow(0, 0, 1), {{0, 10, 10, 0}, {10, 20, 4, 0}}, "sum");

    // The inputs: the first counter's interval, four zero words and the record's argument.
    ASSERT_EQ(gInputs.size(), 8u);
    EXPECT_EQ(gInputs[0].start, 0u);
    EXPECT_EQ(gInputs[0].end, 10u);
    EXPECT_EQ(gInputs[0].formulaArg, 77u);
    for (uint64_t w : gInputs[0].reserved) {
        EXPECT_EQ(w, 0u);
    }
    EXPECT_EQ(gInputs[1].values[0].value, 5);  // instance 1: the second cell
    EXPECT_EQ(gInputs[2].start, 10u);
    EXPECT_EQ(gInputs[2].end, 20u);
}

TEST_F(MetricRows, ATruncatedIntervalReachesTheFormula) {
    parser.regions[0] = {{7, 0}};
    parser.regions[1] = {{7, 0}};
    parser.setUnifyCycles(true);
    parser.setHardwareFreqencyGroup({1, 2, 0, 0});
    add({0, 5, 1, 0}, {{1, 0, 1, 5}, {1, 0, 1, 5}});
    expectEvents(parser.getMetricEventRow(0, 0, 0), {{0, 2.5, 2, 0}, {2.5, 5, 2, 0}}, "ddrc");
    ASSERT_EQ(gInputs.size(), 2u);
    // The formula's interval is in whole cycles while the event keeps its fraction: 0 to 2.5
    // arrives as 0 to 2, and 2.5 to 5 as 2 to 5. A formula dividing by time thus sees 2 and 3
    // cycles for intervals of equal length.
    EXPECT_EQ(gInputs[0].end, 2u);
    EXPECT_EQ(gInputs[1].start, 2u);
    EXPECT_EQ(gInputs[1].end, 5u);
}

TEST_F(MetricRows, AThrowingFormulaContributesZero) {
    // The zero counter makes `inverse` throw, which counts as 0; the other instance gives 12 / 2 =
    // 6. The failed instance still counts in the average: (0 + 6) / 2 = 3.
    add({0, 0, 0, 0}, {{0, 0, 0, 10}});
    add({0, 1, 0, 0}, {{2, 0, 0, 10}});
    expectEvents(parser.getMetricEventRow(0, 0, 2), {{0, 10, 3, 0}}, "halved");
    EXPECT_THROW(parser.getMetricEventRow(0, 9, 0), int);
    // Memory running out in a formula is no zero: it reaches the caller.
    EXPECT_THROW(parser.getMetricEventRow(0, 9, 1), std::bad_alloc);
}

TEST_F(MetricRows, TheFirstRegionWithDataGivesTheInstances) {
    // Both regions hold data, and the one listed first wins: the second cell gives 4 + 4 = 8.
    // Using both would give 10, and the other region alone 2.
    parser.regions[0] = {{2, 0}, {1, 0}};
    parser.regions[1] = {{2, 0}, {1, 0}};
    add({0, 0, 0, 0}, {{1, 0, 1, 10}});
    add({0, 3, 2, 0}, {{4, 0, 4, 10}});
    expectEvents(parser.getMetricEventRow(0, 0, 1), {{0, 10, 8, 0}}, "type 2 only");
}

TEST_F(MetricRows, RowsThatCannotBeComputed) {
    add({0, 0, 0, 0}, {{1, 0, 1, 10}});
    add({0, 1, 0, 0}, {{1, 0, 1, 10}});
    add({0, 0, 1, 1}, {{1, 0, 1, 10}});  // counter 2 in one instance only
    // Counter 0 is found in two instances and counter 2 in one, so they cannot be paired and the
    // whole row is dropped instead of cut to the common instance.
    expectEmpty(parser.getMetricEventRow(0, 0, 3), "fewer instances of the second counter");
    expectEmpty(parser.getMetricEventRow(0, 0, 5), "no counters");
    expectEmpty(parser.getMetricEventRow(0, 0, 6), "no formula");
    expectEmpty(parser.getMetricEventRow(0, 0, 4), "an empty slot");
    expectEmpty(parser.getMetricEventRow(0, 0, 7), "an empty slot");
    expectEmpty(parser.getMetricEventRow(1, 0, 0), "no data on core 1");
    expectEmpty(parser.getMetricEventRow(0, 4, 0), "absent category");
    // With three arguments the first is the core; with two they are category and type, and the row
    // is averaged over the cores.
    expectEmpty(parser.getMetricEventRow(4, 0), "absent category over the cores");
    // Type 9 is past the nine slots of category 0, so it throws, unlike the empty slots 4 and 7
    // within the list.
    EXPECT_THROW(parser.getMetricEventRow(0, 9), std::out_of_range);
    parser.regions[1] = {};
    expectEmpty(parser.getMetricEventRow(0, 0, 0), "a counter without regions");
}

TEST_F(MetricRows, AShorterSeriesThrowsUntilPadded) {
    add({0, 0, 0, 0}, {{1, 0, 1, 10}, {2, 0, 2, 10}});
    add({0, 0, 1, 1}, {{5, 0, 0, 10}});
    // Counter 0 has two points and counter 2 has one, so the second point cannot be read. The size
    // is not checked beforehand, so rows need `finishAddMetricData` first whenever series differ
    // in length.
    EXPECT_THROW(parser.getMetricEventRow(0, 0, 3), std::out_of_range);
    parser.finishAddMetricData();
    // The padding point has value 0, so the second event is 2 + 0 = 2; its interval comes from the
    // first counter.
    expectEvents(parser.getMetricEventRow(0, 0, 3), {{0, 10, 6, 0}, {10, 20, 2, 0}}, "padded");
}

TEST_F(MetricRows, CoresAveraged) {
    add({0, 0, 0, 0}, {{1, 0, 1, 10}, {1, 0, 1, 10}});
    add({3, 0, 0, 0}, {{2, 0, 2, 10}, {3, 0, 3, 10}});
    // Core 5 holds data but no counters 0 and 1. It must stay out of the divisor: the first event
    // is (2 + 4) / 2 = 3, not 6 / 3 = 2.
    add({5, 0, 1, 1}, {{2, 0, 2, 10}});  // a core without the metric's counters
    const MetricEventRow row = parser.getMetricEventRow(0, 1);
    expectEvents(row, {{0, 10, 3, 0}, {10, 20, 4, 0}}, "cores 0 and 3");
    EXPECT_EQ(row.category, 0);
    EXPECT_EQ(row.type, 1);
    EXPECT_EQ(row.name, "metric");
    EXPECT_EQ(row.extra[1], 12u);
}

TEST_F(MetricRows, RowsOfACategoryAndOfAll) {
    arrays->addMetric(metric(5, 0, {0, 1}, sumOfTwo, true));
    add({0, 0, 0, 0}, {{1, 0, 1, 10}});
    const std::vector<MetricEventRow> rows = parser.getMetricEventRows(0);
    std::vector<uint16_t> types;
    for (const MetricEventRow &r : rows) {
        types.push_back(r.type);
    }
    // Rows that come back empty are left out: type 3 lacks data for counter 2, 4 and 7 are empty
    // slots, 5 has no counters and 6 no formula.
    EXPECT_EQ(types, (std::vector<uint16_t>{0, 1, 2, 8}));
    // Categories are walked by count from 0: of categories 0, 5 and 9, ids 0, 1 and 2 are
    // asked for (and only 0 has rows).
    EXPECT_EQ(parser.getAllMetricEventRows().size(), 4u);
    // Asked for by its id, category 5 does give its row, which the walk by count does not reach.
    EXPECT_EQ(parser.getMetricEventRows(5).size(), 1u);
}

TEST_F(MetricRows, AverageOfEventRows) {
    std::vector<MetricEventRow> rows(2);
    rows[0].category = 3;
    rows[0].type = 4;
    rows[0].name = "first";
    rows[0].events = {{0, 1, 2}, {1, 2, 6}};
    rows[1].name = "second";
    rows[1].events = {{5, 6, 4}, {6, 7, 2}, {7, 8, 9}};
    // The first row sets the length, the times and the identity: (2 + 4) / 2 = 3 and (6 + 2) / 2 =
    // 4, and the second row's third event is dropped.
    const MetricEventRow avg = parser.getAverageOfEventRows(rows);
    expectEvents(avg, {{0, 1, 3, 0}, {1, 2, 4, 0}}, "two rows");
    EXPECT_EQ(avg.category, 3);
    EXPECT_EQ(avg.type, 4);
    EXPECT_EQ(avg.name, "first");
    std::vector<MetricEventRow> none;
    expectEmpty(parser.getAverageOfEventRows(none), "no rows");
    // Now the three-event row comes first and the other has no third event to add, so the result
    // is an empty row, not a shorter average.
    std::swap(rows[0], rows[1]);
    expectEmpty(parser.getAverageOfEventRows(rows), "a row shorter than the first");
}

TEST_F(MetricRows, CatalogueReads) {
    EXPECT_STREQ(parser.getMetric(0, 1).name, "metric");
    // Nine slots for types 0 to 8, with the empty ones 4 and 7 counted in both the list and the
    // types.
    EXPECT_EQ(parser.getMetricList(0).size(), 9u);
    EXPECT_EQ(parser.getMetricCategries(), (std::vector<uint16_t>{0, 9}));
    EXPECT_EQ(parser.getMetricTypes(0).size(), 9u);
}

}  // namespace
