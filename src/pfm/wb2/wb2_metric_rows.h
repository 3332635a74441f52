// Constant rows of the wb2 metric catalogue: what each metric is called, how it reads over
// the counters, which counters feed it and which formula computes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/pfm/metric/metric_row.h"

namespace pfm::wb2 {

// The formula families of the catalogue; every row names one.
enum class FormulaFamily : uint8_t {
    Single,                // x0
    SumOfTwo,              // x0 + x1
    Difference,            // x0 - x1
    NestedDifference,      // x0 - (x1 - x2)
    Times4,                // 4 * x0
    Times8,                // 8 * x0
    Times32,               // 32 * x0
    Times8Then4,           // (8 * x0) * 4
    SumOfTwoX32,           // 32 * x0 + 32 * x1
    SumOfFourX16,          // ((16 * x0 + 16 * x1) + 16 * x2) + 16 * x3
    ClampedByteCount,      // min(16 * x1 + 16 * x2, (x0 * 8) * 8)
    Ratio,                 // x0 / x1
    RatioOfSums,           // (x0 + x1) / (x2 + x3)
    OneMinusRatio128By16,  // 1 - (128 * x0) / (16 * x1 + 16 * x2)
    OneMinusRatio128By8,   // 1 - (128 * x0) / (8 * x1)
    OneMinusRatio32By32,   // 1 - (32 * x0) / (32 * x1)
    OneMinusRatioOfSums,   // 1 - (x0 + x1) / (x2 + x3)
    PerInterval,           // x0 / span
};

inline constexpr size_t kMaxMetricInputs = 4;

using MetricRow = pfm::MetricRow<FormulaFamily, kMaxMetricInputs>;

inline constexpr size_t kMetricCategoryCount = 6;
inline constexpr const char *kMetricCategoryNames[kMetricCategoryCount] = {
    "fe_geom", "rast_backend", "shader", "pds", "tex", "mem",
};

using MetricRowList = pfm::MetricRowList<MetricRow>;

// Every row of the catalogue.
MetricRowList metricRows();

}  // namespace pfm::wb2
