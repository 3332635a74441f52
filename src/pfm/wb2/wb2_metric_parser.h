// The metric parser of chip wb2 (pfm::wb2::WB2PfmMetricParser), declared in the installed
// header.
#pragma once

#include "include/qzml/pfm/metric_parser.h"
