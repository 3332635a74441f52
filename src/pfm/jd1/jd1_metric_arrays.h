// The metric catalogue of chip jd1 (pfm::jd1::MetricArrays), declared in the installed header.
#pragma once

#include "include/qzml/pfm/metric_arrays.h"
