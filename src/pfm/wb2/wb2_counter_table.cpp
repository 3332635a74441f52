// Counter table of chip wb2, answered by the lookups every chip shares.
#include "src/pfm/counter_table_data.h"
#include "src/pfm/counter_tables.h"

namespace pfm::wb2 {

namespace {

using namespace table;  // the row types the data is written in

#include "src/pfm/wb2/wb2_counter_table.inc"

constexpr ChipRows kTable = chipRows(kRegions, kRows, kIdRegions, kIdRegionEntries);

}  // namespace

PFM_COUNTER_TABLE_ENTRY_POINTS(kTable)

}  // namespace pfm::wb2
