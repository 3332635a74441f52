// The C++ class interface of libqzml.so's performance-monitor engine (namespace pfm), all of
// it: value types, chip dispatch, the counter tables of jd1, wb2 and jd1s, counter-buffer
// parsers, metric catalogues, metric parsers and the counter dumper. Build with
// `pkg-config --cflags --libs qzml-pfm` at C++17 or later (types.h says what the ABI rests on).
//
// What these headers declare is what a program may use. libqzml.so exports more in namespace
// pfm (the driver protocol and platform classes, the dumper's implementation, its
// configuration buffers and buffer manager, the type convertors, the engine's host hooks):
// that is the library's own, declared nowhere here, and changes without notice.
#pragma once

#include "pfm/arch.h"
#include "pfm/counter_buffer_parser.h"
#include "pfm/counter_dumper.h"
#include "pfm/counter_tables.h"
#include "pfm/metric_arrays.h"
#include "pfm/metric_parser.h"
#include "pfm/types.h"
