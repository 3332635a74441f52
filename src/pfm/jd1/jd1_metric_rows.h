// Constant rows of the jd1 metric catalogue: what each metric is called, how it reads over
// the counters, which counters feed it and which formula computes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/pfm/metric/metric_row.h"

namespace pfm::jd1 {

// The formula families of the catalogue; every row names one.
enum class FormulaFamily : uint8_t {
    Single,            // x0
    Scaled8,           // x0 * 8
    Scaled32,          // x0 * 32
    Scaled128,         // x0 * 128
    Scaled16x2,        // x0 * 16 * 2
    Scaled16x4,        // x0 * 16 * 4
    Scaled8x8,         // x0 * 8 * 8
    Scaled32x4,        // x0 * 32 * 4
    SumOfTwo,          // x0 + x1
    SumOfFour,         // x0 + x1 + x2 + x3
    SumOfTwoX32,       // (x0 + x1) * 32
    SumOfFourX16,      // (x0 + x1 + x2 + x3) * 16
    Ratio1By1,         // x0 / x1
    Ratio1By2,         // x0 / (x1 + x2)
    Ratio1By3,         // x0 / (x1 + x2 + x3)
    Ratio1By4,         // x0 / (x1 + x2 + x3 + x4)
    Ratio2By2,         // (x0 + x1) / (x2 + x3)
    Ratio4By4,         // (x0 + x1 + x2 + x3) / (x4 + x5 + x6 + x7)
    Ratio2By6,         // (x0 + x1) / (x2 + ... + x7)
    Ratio4By1Quarter,  // ((x0 + x1 + x2 + x3) / x4) * 0.25
    DifferenceRatio,   // (x0 - x1) / x2
    RateOverTime,      // x0 / span
    BusyTime,          // span while acc0 > acc1, else 0
};

inline constexpr size_t kMaxMetricInputs = 8;

using MetricRow = pfm::MetricRow<FormulaFamily, kMaxMetricInputs>;

inline constexpr size_t kMetricCategoryCount = 6;
inline constexpr const char *kMetricCategoryNames[kMetricCategoryCount] = {
    "fe", "pds", "shader", "l1_l2", "d2d", "ddr_llc",
};

// The kernel start and end counters of the four compute queues, whose running totals the
// busy-time metrics read.
inline constexpr uint32_t kAccumulatedCounters[] = {2611, 2607, 2612, 2608, 2613, 2609, 2614, 2610};

using MetricRowList = pfm::MetricRowList<MetricRow>;

// Every row of the catalogue.
MetricRowList metricRows();

}  // namespace pfm::jd1
