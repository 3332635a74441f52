/*
 * Fills a catalogue object when it is constructed: it copies the category names and builds the
 * metric map from the constant rows, with formulaOf supplying the formulas.
 */
#include "src/pfm/wb2/wb2_metric_arrays.h"

#include <iterator>

#include "src/pfm/metric/metric_table_rows.h"
#include "src/pfm/wb2/wb2_metric_formulas.h"
#include "src/pfm/wb2/wb2_metric_rows.h"

namespace pfm::wb2 {

MetricArrays::MetricArrays() {
    categoryNames.assign(std::begin(kMetricCategoryNames), std::end(kMetricCategoryNames));
    const MetricRowList list = metricRows();
    metricMap = metricTableFromRows(list.rows, list.count, formulaOf);
}

MetricArrays::~MetricArrays() = default;

}  // namespace pfm::wb2
