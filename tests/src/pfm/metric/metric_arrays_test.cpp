// The metric catalogue container: filling, reading and its edges.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "src/pfm/metric/scalable_metric_arrays.h"

namespace {

using pfm::PfmMetric;
using pfm::ScalableMetricArrays;

// The tests here store this formula without calling it; it gives a filled slot a pointer that
// differs from the null one of an empty slot.
double one(const pfm::CalcInput &in) { return in.values.size() == 1 ? in.values[0].value : 0.0; }

// The counter id repeats `type`, so a record read back shows which slot it was added for. A `type`
// of 0xFFFF makes the record an empty-slot one.
PfmMetric metric(uint16_t category, uint16_t type, const char *name) {
    PfmMetric m;
    m.category = category;
    m.type = type;
    m.name = name;
    m.description = "d";
    m.expression = "X";
    m.unit = "";
    m.formula = one;
    m.counterIds = {type};
    return m;
}

TEST(MetricArrays, AddMetricGrowsTheCategoryWithEmptySlots) {
    ScalableMetricArrays arrays;
    arrays.addMetric(metric(7, 3, "m3"));
    // The type is the index into the category's list, so type 3 needs four slots. This returns the
    // slot count, one above the highest type.
    EXPECT_EQ(arrays.getMaxMetricType(7), 4);
    EXPECT_EQ(arrays.getMetricTypes(7), (std::vector<uint16_t>{0, 1, 2, 3}));
    const std::vector<PfmMetric> &list = arrays.getMetricList(7);
    ASSERT_EQ(list.size(), 4u);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(list[t].type, 0xFFFF) << t;
        EXPECT_EQ(list[t].name, nullptr) << t;
    }
    EXPECT_STREQ(arrays.getMetric(7, 3).name, "m3");
    EXPECT_EQ(arrays.getMetric(7, 3).counterIds, (std::vector<uint32_t>{3}));
    EXPECT_THROW(arrays.getMetric(7, 9), std::out_of_range);
    // Type 4 is the first index past the four slots. Within a known category such a read throws,
    // while an unknown category gives an empty record.
    EXPECT_THROW(arrays.getMetric(7, 4), std::out_of_range);
    EXPECT_EQ(arrays.getMetricCategries(), (std::vector<uint16_t>{7}));
    // This is the number of categories, not the highest id, which is 7 here.
    EXPECT_EQ(arrays.getMaxMetricCategory(), 1u);

    // A record at a taken slot replaces it; an empty-slot record changes nothing.
    arrays.addMetric(metric(7, 1, "m1"));
    arrays.addMetric(metric(7, 1, "m1b"));
    arrays.addMetric(metric(7, 0xFFFF, "none"));
    // Category 8 does not exist yet, and an empty-slot record must not create it; the category
    // list below still holds 7 alone.
    arrays.addMetric(metric(8, 0xFFFF, "none"));
    EXPECT_STREQ(arrays.getMetric(7, 1).name, "m1b");
    EXPECT_EQ(arrays.getMaxMetricType(7), 4);
    EXPECT_EQ(arrays.getMetricCategries(), (std::vector<uint16_t>{7}));
}

TEST(MetricArrays, AbsentCategory) {
    ScalableMetricArrays arrays;
    arrays.addMetric(metric(1, 0, "a"));
    // Reading from an absent category does not throw: it gives a default record, recognised by
    // type 0xFFFF and null pointers.
    const PfmMetric m = arrays.getMetric(2, 0);
    EXPECT_EQ(m.category, 0);
    EXPECT_EQ(m.type, 0xFFFF);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(m.description, nullptr);
    EXPECT_EQ(m.formula, nullptr);
    EXPECT_TRUE(m.counterIds.empty());
    EXPECT_TRUE(arrays.getMetricList(2).empty());
    // Absent categories share one empty list, so a lookup adds no entry for them.
    EXPECT_EQ(&arrays.getMetricList(2), &arrays.getMetricList(3));
    EXPECT_EQ(arrays.getMaxMetricType(2), 0);
    EXPECT_TRUE(arrays.getMetricTypes(2).empty());
    EXPECT_TRUE(arrays.getMetricMap(2).empty());
}

TEST(MetricArrays, Categories) {
    ScalableMetricArrays arrays;
    // Naming id 2 first also creates the names 0 and 1 as "", but these two get no metric list, so
    // the category list below shows 2 alone.
    arrays.addCategory(2, "pds");
    EXPECT_EQ(arrays.getCategoryStr(0), "");
    EXPECT_EQ(arrays.getCategoryStr(1), "");
    EXPECT_EQ(arrays.getCategoryStr(2), "pds");
    EXPECT_THROW(arrays.getCategoryStr(3), std::out_of_range);
    EXPECT_EQ(arrays.getMetricCategries(), (std::vector<uint16_t>{2}));
    EXPECT_EQ(arrays.getCategory("pds"), 2u);
    // An unknown name gives 0xFFFFFFFF, while an unknown id throws.
    EXPECT_EQ(arrays.getCategory("tex"), 0xFFFFFFFFu);
    // The unnamed categories answer to "" (the first of them).
    EXPECT_EQ(arrays.getCategory(""), 0u);

    // A known id is only renamed; the metric map stays as it is.
    arrays.addCategory(0, "tex");
    EXPECT_EQ(arrays.getCategory("tex"), 0u);
    EXPECT_EQ(arrays.getMetricCategries(), (std::vector<uint16_t>{2}));
    arrays.addCategory(2, "shader");
    EXPECT_EQ(arrays.getCategoryStr(2), "shader");
    EXPECT_EQ(arrays.getCategory("pds"), 0xFFFFFFFFu);
    // A new id past the end gets its metric list; metrics of a category keep theirs.
    arrays.addMetric(metric(4, 1, "x"));
    // Category 4 already has metrics but no name yet. Naming it must keep its two slots instead of
    // starting a new list.
    arrays.addCategory(4, "cdm");
    EXPECT_EQ(arrays.getMaxMetricType(4), 2);
    EXPECT_EQ(arrays.getMetricCategries(), (std::vector<uint16_t>{2, 4}));
    EXPECT_EQ(arrays.getMaxMetricCategory(), 2u);
}

TEST(MetricArrays, MetricMapByName) {
    ScalableMetricArrays arrays;
    arrays.addMetric(metric(3, 0, "busy"));
    arrays.addMetric(metric(3, 2, "stall"));
    // The name "busy" is taken by type 0 already; slots are walked upwards, so the map ends with
    // the later type 4.
    arrays.addMetric(metric(3, 4, "busy"));
    // Slots 1 and 3 are empty: they have no name and are left out.
    const std::map<std::string, uint16_t> map = arrays.getMetricMap(3);
    EXPECT_EQ(map, (std::map<std::string, uint16_t>{{"busy", 4}, {"stall", 2}}));
}

TEST(MetricArrays, AccumulatedCounters) {
    ScalableMetricArrays arrays;
    arrays.addAccCounter(5);
    arrays.addAccCounter(5);
    arrays.addAccCounterList({9, 1, 5});
    // The list keeps order and duplicates: 5 was added three times and appears three times.
    EXPECT_EQ(arrays.accCounterList(), (std::vector<uint32_t>{5, 5, 9, 1, 5}));
    // The accessor hands out the container's own list, so clearing it through the call empties the
    // catalogue's list.
    arrays.accCounterList().clear();
    EXPECT_TRUE(arrays.accCounterList().empty());
}

}  // namespace
