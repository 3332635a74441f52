/*
 * Compiles the constant row table in and returns a pointer-and-count view of it.
 */
#include "src/pfm/jd1/jd1_metric_rows.h"

#include <iterator>

namespace pfm::jd1 {

namespace {

using F = FormulaFamily;

#include "src/pfm/jd1/jd1_metric_rows.inc"

}  // namespace

MetricRowList metricRows() { return {kMetricRows, std::size(kMetricRows)}; }

}  // namespace pfm::jd1
