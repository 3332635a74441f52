// The C++ class interface of libqzml.so's performance-monitor engine (namespace pfm), all of
// it: value types, chip dispatch, the counter tables of jd1, wb2 and jd1s, counter-buffer
// parsers, metric catalogues, metric parsers and the counter dumper. Build with
// `pkg-config --cflags --libs qzml-pfm` at C++17 or later (types.h says what the ABI rests on).
#pragma once

#include "pfm/arch.h"
#include "pfm/counter_buffer_parser.h"
#include "pfm/counter_dumper.h"
#include "pfm/counter_tables.h"
#include "pfm/metric_arrays.h"
#include "pfm/metric_parser.h"
#include "pfm/types.h"
