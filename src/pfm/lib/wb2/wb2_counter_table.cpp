#include <iterator>

#include "src/pfm/lib/counter_table_data.h"
#include "src/pfm/lib/counter_tables.h"

namespace pfm::wb2 {

namespace {

using table::DescRow;
using table::IdRegions;
using table::RegionKey;
using table::RegionRows;

#include "src/pfm/lib/wb2/wb2_counter_table.inc"

}  // namespace

const std::vector<PerfCounterDesc> &getCounterDescList(const PerfCounterRegion &region) {
    // The map is made first and the empty list after it, so the empty list is destroyed
    // first at exit. A build that throws leaves its guard open and the next call retries.
    static const table::DescMap map = table::buildDescMap(kRegions, std::size(kRegions), kRows);
    static const std::vector<PerfCounterDesc> empty;
    return table::findDescList(map, empty, region);
}

std::vector<PerfCounterRegion> getCounterRegions(unsigned int counterId) {
    static const table::RegionTable regions =
        table::buildRegionTable(kIdRegions, std::size(kIdRegions), kIdRegionEntries);
    return table::copyRegions(regions, counterId);
}

}  // namespace pfm::wb2
