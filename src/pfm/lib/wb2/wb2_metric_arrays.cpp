/*
 * Builds the wb2 metric catalogue while a MetricArrays is constructed. The category names are
 * copied from their constant list, and each constant row becomes a PfmMetric whose formula is
 * looked up by the row's family.
 */
#include "src/pfm/lib/wb2/wb2_metric_arrays.h"

#include <iterator>
#include <map>
#include <vector>

#include "src/pfm/lib/wb2/wb2_metric_formulas.h"
#include "src/pfm/lib/wb2/wb2_metric_rows.h"

namespace pfm::wb2 {

namespace {

// The six category lists, each at index = type, each record with its own copy of its ids.
std::map<uint16_t, std::vector<PfmMetric>> makeMetricTable() {
    std::map<uint16_t, std::vector<PfmMetric>> table;
    const MetricRowList list = metricRows();
    for (size_t i = 0; i < list.count; ++i) {
        const MetricRow &row = list.rows[i];
        PfmMetric metric;
        metric.category = row.category;
        metric.type = row.type;
        metric.name = row.name;
        metric.description = row.description;
        metric.expression = row.expression;
        metric.unit = "";
        metric.formula = formulaOf(row.family);
        // Only the first idCount entries of the fixed-size array are counter ids.
        metric.counterIds.assign(row.ids, row.ids + row.idCount);
        metric.sumOverInstances = row.sumOverInstances;
        // Appending gives index = type only while the rows stay in type order from 0 without gaps.
        table[row.category].push_back(std::move(metric));
    }
    return table;
}

}  // namespace

MetricArrays::MetricArrays() {
    categoryNames.assign(std::begin(kMetricCategoryNames), std::end(kMetricCategoryNames));
    metricMap = makeMetricTable();
}

MetricArrays::~MetricArrays() = default;

}  // namespace pfm::wb2
