// The counter table of every chip: each chip's data, answered by the lookups
// every chip shares.
#include "src/pfm/counter_table_data.h"
#include "src/pfm/counter_tables.h"

namespace pfm {

namespace jd1 {
using namespace table;  // the row types the data is written in
#include "src/pfm/jd1/jd1_counter_table.inc"
PFM_COUNTER_TABLE_ENTRY_POINTS()
}  // namespace jd1

namespace jd1s {
using namespace table;
#include "src/pfm/jd1s/jd1s_counter_table.inc"
PFM_COUNTER_TABLE_ENTRY_POINTS()
}  // namespace jd1s

namespace wb2 {
using namespace table;
#include "src/pfm/wb2/wb2_counter_table.inc"
PFM_COUNTER_TABLE_ENTRY_POINTS()
}  // namespace wb2

}  // namespace pfm
