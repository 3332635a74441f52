// The metric catalogue of chip wb2 (pfm::wb2::MetricArrays), declared in the installed header.
#pragma once

#include "include/qzml/pfm/metric_arrays.h"
