// The metric catalogue container and the chips' catalogues, as the installed header
// declares them.
#pragma once

#include "include/qzml/pfm/metric_arrays.h"
