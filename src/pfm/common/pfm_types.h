// Value types that the layers of the performance-monitor engine exchange: the installed
// header declares them for the library and its users alike.
#pragma once

#include "include/qzml/pfm/types.h"
