/*
 * Turns a chip's constant rows into the two containers behind the lookups and answers from them.
 * Descriptor lists go into an ordered map keyed by region, region lists into a vector indexed by
 * counter id. Both builders follow slices (first index and count) into one shared array without
 * checking bounds, so each slice must lie within its array.
 */
#include "src/pfm/counter_table_data.h"

#include <exception>
#include <utility>

namespace pfm::table {

DescMap buildDescMap(const RegionRows *regions, size_t regionCount, const DescRow *rows) {
    DescMap map;
    for (size_t r = 0; r < regionCount; ++r) {
        const RegionRows &region = regions[r];
        std::vector<PerfCounterDesc> list;
        list.reserve(region.rowCount);
        for (uint32_t i = 0; i < region.rowCount; ++i) {
            const DescRow &row = rows[region.firstRow + i];
            // A region with firstRow 10 and rowCount 3 takes rows 10, 11 and 12.
            list.push_back(PerfCounterDesc{row.firstWord, row.lastWord, row.wordCount, row.counterId, row.name});
        }
        map.emplace(PerfCounterRegion{region.enclosureType, region.group}, std::move(list));
    }
    return map;
}

RegionTable buildRegionTable(const IdRegions *ids, size_t idCount, const RegionKey *entries) {
    RegionTable table;
    table.reserve(idCount);
    for (size_t id = 0; id < idCount; ++id) {
        std::vector<PerfCounterRegion> list;
        list.reserve(ids[id].count);
        for (uint32_t i = 0; i < ids[id].count; ++i) {
            const RegionKey &entry = entries[ids[id].firstEntry + i];
            list.push_back(PerfCounterRegion{entry.enclosureType, entry.group});
        }
        // Pushed even when empty: the position in the table is the counter id.
        table.push_back(std::move(list));
    }
    return table;
}

const std::vector<PerfCounterDesc> &findDescList(const DescMap &map, const std::vector<PerfCounterDesc> &empty,
                                                 const PerfCounterRegion &region) {
    auto it = map.lower_bound(region);
    // lower_bound stops at the first key not less than region, so this one comparison settles
    // equality using operator< alone.
    if (it != map.end() && !(region < it->first)) {
        return it->second;
    }
    return empty;
}

std::vector<PerfCounterRegion> copyRegions(const RegionTable &table, unsigned int counterId) {
    // An id past the table has no regions; memory running out on the copy is
    // no "no regions" and goes on to the caller.
    if (counterId >= table.size()) return {};
    return table[counterId];
}

}  // namespace pfm::table
