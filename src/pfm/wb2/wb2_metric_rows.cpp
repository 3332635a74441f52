/*
 * Holds the constant metric rows and hands them out with their count.
 */
#include "src/pfm/wb2/wb2_metric_rows.h"

#include <iterator>

namespace pfm::wb2 {

namespace {

using F = FormulaFamily;

#include "src/pfm/wb2/wb2_metric_rows.inc"

}  // namespace

MetricRowList metricRows() { return {kMetricRows, std::size(kMetricRows)}; }

}  // namespace pfm::wb2
