/*
 * Fills the jd1 metric catalogue on construction: names and accumulated counters are copied from
 * constant tables, and the metric map is built from rows, with formulaOf supplying the function
 * for a formula family.
 */
#include "src/pfm/jd1/jd1_metric_arrays.h"

#include <iterator>

#include "src/pfm/jd1/jd1_metric_formulas.h"
#include "src/pfm/jd1/jd1_metric_rows.h"
#include "src/pfm/metric/metric_table_rows.h"

namespace pfm::jd1 {

MetricArrays::MetricArrays() {
    categoryNames.assign(std::begin(kMetricCategoryNames), std::end(kMetricCategoryNames));
    accCounters.assign(std::begin(kAccumulatedCounters), std::end(kAccumulatedCounters));
    const MetricRowList list = metricRows();
    metricMap = metricTableFromRows(list.rows, list.count, formulaOf);
}

MetricArrays::~MetricArrays() = default;

}  // namespace pfm::jd1
