// The formulas of the jd1 metric catalogue, one function per formula family (the engine's
// shared single-counter formula, pfm::calOneCounterValue, is declared with the catalogues).
//
// Every formula first checks that it got exactly its number of values (0.0 otherwise), adds
// left to right in input order, and forms a divisor before it divides: a divisor below 1e-9
// in magnitude (or an interval of no length) throws std::runtime_error "Division by zero",
// which the metric parser turns into the value 0.0.
#pragma once

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/jd1/jd1_metric_rows.h"
#include "src/pfm/metric/scalable_metric_arrays.h"

namespace pfm {
namespace jd1 {

// The formula of a family.
MetricFormula formulaOf(FormulaFamily family);

}  // namespace jd1

}  // namespace pfm
