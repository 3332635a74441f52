// The per-chip counter tables and block topology that the engine reads, as the installed
// header declares them.
#pragma once

#include "include/qzml/pfm/counter_tables.h"
