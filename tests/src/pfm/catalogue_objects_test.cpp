// The two chips' catalogue objects as the engine hands them out, and the wiring of every
// record to its formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/jd1/jd1_metric_arrays.h"
#include "src/pfm/jd1/jd1_metric_formulas.h"
#include "src/pfm/wb2/wb2_metric_arrays.h"
#include "src/pfm/wb2/wb2_metric_formulas.h"

namespace {

using pfm::PfmMetric;
using pfm::ScalableMetricArrays;

// names and sizes run in parallel: position i in both describes the category with id i, so sizes
// needs at least as many entries as names.
struct Shape {
    std::vector<std::string> names;
    std::vector<uint16_t> sizes;
};

// The category count is a fatal check because the loop below asks for each listed id, and
// getCategoryStr throws for an id past the end. ASSERT_EQ leaves only this helper, so the calling
// test still runs its remaining lines.
void expectShape(ScalableMetricArrays &arrays, const Shape &shape) {
    ASSERT_EQ(arrays.getMaxMetricCategory(), shape.names.size());
    for (uint16_t id = 0; id < shape.names.size(); ++id) {
        EXPECT_EQ(arrays.getCategoryStr(id), shape.names[id]);
        EXPECT_EQ(arrays.getCategory(shape.names[id]), id);
        EXPECT_EQ(arrays.getMaxMetricType(id), shape.sizes[id]) << shape.names[id];
        // Names are unique within a category, and no slot is empty.
        EXPECT_EQ(arrays.getMetricMap(id).size(), shape.sizes[id]) << shape.names[id];
    }
    // The first id past the end is answered in three ways: the category string throws, the type
    // count is 0, and getMetric returns a record whose type is 0xFFFF instead of throwing.
    const uint16_t past = static_cast<uint16_t>(shape.names.size());
    EXPECT_THROW(arrays.getCategoryStr(past), std::out_of_range);
    EXPECT_EQ(arrays.getMaxMetricType(past), 0);
    EXPECT_EQ(arrays.getMetric(past, 0).type, 0xFFFF);
}

// The order of the entries is the category id, so "shader" is id 2 on both chips while "pds" is 1
// here and 3 on wb2. The sizes add up to 305 records here and 213 for wb2.
const Shape kJd1Shape{{"fe", "pds", "shader", "l1_l2", "d2d", "ddr_llc"}, {85, 51, 104, 45, 4, 16}};
const Shape kWb2Shape{{"fe_geom", "rast_backend", "shader", "pds", "tex", "mem"}, {10, 10, 91, 75, 11, 16}};

TEST(Jd1MetricArrays, FreshCatalogue) {
    pfm::jd1::MetricArrays arrays;
    expectShape(arrays, kJd1Shape);
    // The vectors are compared in order. The list holds four pairs, each with the higher id first:
    // 2611 and 2607 are the two counters of cycle_comp_queue0, which its record lists the other
    // way round.
    EXPECT_EQ(arrays.accCounterList(), (std::vector<uint32_t>{2611, 2607, 2612, 2608, 2613, 2609, 2614, 2610}));
    // Category 4 has four types, 0 to 3, so type 4 is the first one past its end. Inside an
    // existing category that throws, unlike the unknown category in expectShape.
    EXPECT_THROW(arrays.getMetric(4, 4), std::out_of_range);

    PfmMetric busy = arrays.getMetric(0, 81);
    EXPECT_STREQ(busy.name, "cycle_comp_queue0");
    EXPECT_EQ(busy.counterIds, (std::vector<uint32_t>{2607, 2611}));
    EXPECT_EQ(busy.category, 0);
    EXPECT_EQ(busy.type, 81);
    PfmMetric hit = arrays.getMetric(1, 0);
    EXPECT_STREQ(hit.name, "pds_inst_cache_hit_ratio");
    EXPECT_EQ(hit.counterIds, (std::vector<uint32_t>{3244, 3243, 3244}));
    // (req - miss) / req over the three inputs.
    pfm::CalcInput in{};
    // One value per listed id, in the same order. Counter 3244 is listed twice, so its 10 is
    // supplied twice: (10 - 4) / 10 = 0.6.
    in.values = {{10, 0}, {4, 0}, {10, 0}};
    EXPECT_DOUBLE_EQ(hit.formula(in), 0.6);
}

TEST(Wb2MetricArrays, FreshCatalogue) {
    pfm::wb2::MetricArrays arrays;
    expectShape(arrays, kWb2Shape);
    EXPECT_TRUE(arrays.accCounterList().empty());
    PfmMetric barrier = arrays.getMetric(2, 80);
    EXPECT_STREQ(barrier.name, "warp_inst_num_dma_barrier");
    EXPECT_STREQ(barrier.expression, "MCU_L1_BARRIR_NUM");
    EXPECT_EQ(barrier.counterIds, (std::vector<uint32_t>{557}));
    EXPECT_TRUE(arrays.getMetric(5, 7).sumOverInstances);
    EXPECT_FALSE(arrays.getMetric(5, 9).sumOverInstances);
}

// Every record, of both chips: the fixed columns, and its formula takes exactly as many
// values as it lists counters and computes its family's value over the values 2, 3, 4, ...
template <typename Row, typename Family>
void expectRecordsWired(ScalableMetricArrays &arrays, const Row *rows, size_t count,
                        pfm::MetricFormula (*formulaOf)(Family)) {
    // Each row is fetched by its own category and type, not by its position. A fatal check ends
    // the whole loop, so the rows after it go unchecked.
    for (size_t i = 0; i < count; ++i) {
        const Row &row = rows[i];
        PfmMetric m = arrays.getMetric(row.category, row.type);
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(m.name, row.name);
        EXPECT_STREQ(m.description, row.description);
        EXPECT_STREQ(m.expression, row.expression);
        ASSERT_NE(m.unit, nullptr);
        EXPECT_STREQ(m.unit, "");
        EXPECT_EQ(m.extra[0], 0u);
        EXPECT_EQ(m.extra[1], 0u);
        EXPECT_EQ(m.formulaArg, 0u);
        EXPECT_EQ(m.sumOverInstances, row.sumOverInstances);
        EXPECT_EQ(m.counterIds, std::vector<uint32_t>(row.ids, row.ids + row.idCount));
        // Fatal, because the formula is called below.
        ASSERT_NE(m.formula, nullptr);

        pfm::CalcInput in{};
        // The interval is 4 and not zero, so a formula that divides by its length still gives a
        // usable number.
        in.start = 10;
        in.end = 14;
        for (unsigned k = 0; k < row.idCount; ++k) {
            // With three counters the values are {2, 3}, {3, 2}, {4, 1}. The first number rises
            // and the second falls but stays at 1 or more, so no two inputs are alike and a change
            // of order can show in the result.
            in.values.push_back({2.0 + k, row.idCount - k * 1.0});
        }
        // The expected number comes from the family's own formula, so this checks which formula a
        // record got, not its arithmetic.
        EXPECT_DOUBLE_EQ(m.formula(in), formulaOf(row.family)(in));
        in.values.push_back({1.0, 0.0});
        EXPECT_EQ(m.formula(in), 0.0) << "takes more inputs than it lists";
    }
}

TEST(Jd1MetricArrays, EveryRecordCarriesItsRowAndFamilyFormula) {
    pfm::jd1::MetricArrays arrays;
    pfm::jd1::MetricRowList list = pfm::jd1::metricRows();
    expectRecordsWired(arrays, list.rows, list.count, pfm::jd1::formulaOf);
}

TEST(Wb2MetricArrays, EveryRecordCarriesItsRowAndFamilyFormula) {
    pfm::wb2::MetricArrays arrays;
    pfm::wb2::MetricRowList list = pfm::wb2::metricRows();
    expectRecordsWired(arrays, list.rows, list.count, pfm::wb2::formulaOf);
}

TEST(MakeMetricArrays, OnlyWb2GetsTheWb2CatalogueAndEveryCallBuildsANewOne) {
    struct Case {
        uint32_t arch;
        bool wb2;
    };
    // Of the values tried, only 3 gives the wb2 catalogue; 0, 4, 5 and 6 all fall to jd1.
    for (Case c : {Case{3, true}, Case{4, false}, Case{5, false}, Case{0, false}, Case{6, false}}) {
        std::shared_ptr<ScalableMetricArrays> arrays = pfm::makeMetricArrays(static_cast<pfm::PfmArchType>(c.arch));
        ASSERT_NE(arrays, nullptr);
        EXPECT_EQ(dynamic_cast<pfm::wb2::MetricArrays *>(arrays.get()) != nullptr, c.wb2) << c.arch;
        EXPECT_EQ(dynamic_cast<pfm::jd1::MetricArrays *>(arrays.get()) != nullptr, !c.wb2) << c.arch;
        expectShape(*arrays, c.wb2 ? kWb2Shape : kJd1Shape);
    }
    std::shared_ptr<ScalableMetricArrays> a = pfm::makeMetricArrays(pfm::PFM_ARCH_WB2);
    std::shared_ptr<ScalableMetricArrays> b = pfm::makeMetricArrays(pfm::PFM_ARCH_WB2);
    // Both objects are still held here, so two different addresses mean two different objects.
    EXPECT_NE(a.get(), b.get());
    // A catalogue changed by its user leaves the next one as built.
    a->accCounterList().push_back(7);
    a->addCategory(9, "mine");
    EXPECT_TRUE(pfm::makeMetricArrays(pfm::PFM_ARCH_WB2)->accCounterList().empty());
    EXPECT_EQ(pfm::makeMetricArrays(pfm::PFM_ARCH_WB2)->getMaxMetricCategory(), 6u);
    for (uint16_t category = 0; category < 6; ++category) {
        // The bound comes from b, which was not changed. The category added to a under id 9 must
        // leave the records in its first six categories as they were.
        for (uint16_t type = 0; type < b->getMaxMetricType(category); ++type) {
            EXPECT_STREQ(a->getMetric(category, type).name, b->getMetric(category, type).name);
        }
    }
}

}  // namespace
