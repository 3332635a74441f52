// The formulas of the wb2 metric catalogue, one function per formula family; the single
// family is the engine's shared calOneCounterValue.
//
// Every formula first checks that it got exactly its number of values (0.0 otherwise) and
// forms its denominator before it divides: a denominator below 1e-9 in magnitude (or an
// interval of no length) throws std::runtime_error "Division by zero", which the metric
// parser turns into the value 0.0. No formula reads the running totals.
#pragma once

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/metric/scalable_metric_arrays.h"
#include "src/pfm/wb2/wb2_metric_rows.h"

namespace pfm::wb2 {

// The formula of a family.
MetricFormula formulaOf(FormulaFamily family);

}  // namespace pfm::wb2
