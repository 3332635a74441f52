// The metric parser of chip jd1 (pfm::jd1::JD1PfmMetricParser), declared in the installed
// header.
#pragma once

#include "include/qzml/pfm/metric_parser.h"
