// The metric catalogue of chip jd1 (also handed to chips without a catalogue of their own):
// 305 metrics in the categories "fe", "pds", "shader", "l1_l2", "d2d" and "ddr_llc", and the
// kernel start and end counters of the four compute queues as accumulated counters.
#pragma once

#include "src/pfm/metric/scalable_metric_arrays.h"

namespace pfm::jd1 {

class PFM_API MetricArrays : public ScalableMetricArrays {
public:
    // Builds a complete new catalogue; nothing is shared between catalogues but the texts.
    MetricArrays();
    ~MetricArrays() override;
};

}  // namespace pfm::jd1
