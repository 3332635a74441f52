// The metric catalogue of chip wb2: 213 metrics in the categories "fe_geom",
// "rast_backend", "shader", "pds", "tex" and "mem"; no accumulated counters.
#pragma once

#include "src/pfm/metric/scalable_metric_arrays.h"

namespace pfm::wb2 {

class PFM_API MetricArrays : public ScalableMetricArrays {
public:
    // Builds a complete new catalogue; nothing is shared between catalogues but the texts.
    MetricArrays();
    ~MetricArrays() override;
};

}  // namespace pfm::wb2
