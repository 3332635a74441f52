#include <iterator>

#include "src/pfm/counter_table_data.h"
#include "src/pfm/counter_tables.h"

namespace pfm::wb2 {

namespace {

using table::DescRow;
using table::IdRegions;
using table::RegionKey;
using table::RegionRows;

#include "src/pfm/wb2/wb2_counter_table.inc"

constexpr table::ChipRows kChip{kRegions, std::size(kRegions), kRows, kIdRegions, std::size(kIdRegions), kIdRegionEntries};

}  // namespace

const std::vector<PerfCounterDesc> &getCounterDescList(const PerfCounterRegion &region) {
    return table::Lookups<kChip>::descList(region);
}

std::vector<PerfCounterRegion> getCounterRegions(unsigned int counterId) {
    return table::Lookups<kChip>::regions(counterId);
}

}  // namespace pfm::wb2
