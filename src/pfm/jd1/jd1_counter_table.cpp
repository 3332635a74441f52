// Counter table of chip jd1, answered by the lookups every chip shares.
#include "src/pfm/counter_table_data.h"
#include "src/pfm/counter_tables.h"

namespace pfm::jd1 {

namespace {

using namespace table;  // the row types the data is written in

#include "src/pfm/jd1/jd1_counter_table.inc"

constexpr ChipRows kTable = chipRows(kRegions, kRows, kIdRegions, kIdRegionEntries);

}  // namespace

PFM_COUNTER_TABLE_ENTRY_POINTS(kTable)

}  // namespace pfm::jd1
