// Constant rows from which the per-chip counter tables are built on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "src/pfm/perf_counter.h"

namespace pfm::table {

// One region of a chip's table, in table order, with its slice of the descriptor rows.
struct RegionRows {
    uint32_t enclosureType;
    uint32_t group;
    uint32_t firstRow;
    uint32_t rowCount;
};

struct DescRow {
    uint32_t firstWord;
    uint32_t lastWord;
    uint32_t wordCount;
    uint32_t counterId;
    const char *name;
};

// The slice of region entries that belongs to one counter id.
struct IdRegions {
    uint32_t firstEntry;
    uint32_t count;
};

struct RegionKey {
    uint32_t enclosureType;
    uint32_t group;
};

using DescMap = std::map<PerfCounterRegion, std::vector<PerfCounterDesc>>;
using RegionTable = std::vector<std::vector<PerfCounterRegion>>;

// Inserts the regions in table order; a region met twice keeps its first list.
DescMap buildDescMap(const RegionRows *regions, size_t regionCount, const DescRow *rows);

RegionTable buildRegionTable(const IdRegions *ids, size_t idCount, const RegionKey *entries);

// The region of a descriptor list: the map's list, or the shared empty list.
const std::vector<PerfCounterDesc> &findDescList(const DescMap &map, const std::vector<PerfCounterDesc> &empty,
                                                 const PerfCounterRegion &region);

// A copy of the id's list; empty for an id past the table.  Memory running out while
// it copies throws std::bad_alloc: an empty list would say the counter has no regions.
std::vector<PerfCounterRegion> copyRegions(const RegionTable &table, unsigned int counterId);

// The constant rows of one chip.
struct ChipRows {
    const RegionRows *regions;
    size_t regionCount;
    const DescRow *rows;
    const IdRegions *ids;
    size_t idCount;
    const RegionKey *idEntries;
};

// The rows of a chip from its four arrays. Only the regions and ids are counted: the
// descriptor rows and id entries are reached through their slices.
template <size_t RegionCount, size_t IdCount>
constexpr ChipRows chipRows(const RegionRows (&regions)[RegionCount], const DescRow *rows,
                            const IdRegions (&ids)[IdCount], const RegionKey *idEntries) {
    return ChipRows{regions, RegionCount, rows, ids, IdCount, idEntries};
}

// The two lookups of one chip, each built on its first call.
template <const ChipRows &Chip>
struct Lookups {
    static const std::vector<PerfCounterDesc> &descList(const PerfCounterRegion &region) {
        // The map is made first and the empty list after it, so the empty list is destroyed
        // first at exit. A build that throws leaves its guard open and the next call retries.
        static const DescMap map = buildDescMap(Chip.regions, Chip.regionCount, Chip.rows);
        static const std::vector<PerfCounterDesc> empty;
        return findDescList(map, empty, region);
    }
    static std::vector<PerfCounterRegion> regions(unsigned int counterId) {
        static const RegionTable table = buildRegionTable(Chip.ids, Chip.idCount, Chip.idEntries);
        return copyRegions(table, counterId);
    }
};

}  // namespace pfm::table

// The counter-table entry points every chip's namespace exports (see counter_tables.h),
// answered from the chip's four arrays kRegions, kRows, kIdRegions and kIdRegionEntries.
#define PFM_COUNTER_TABLE_ENTRY_POINTS() \
    constexpr ::pfm::table::ChipRows kCounterTable = \
        ::pfm::table::chipRows(kRegions, kRows, kIdRegions, kIdRegionEntries); \
    const std::vector<PerfCounterDesc> &getCounterDescList(const PerfCounterRegion &region) { \
        return ::pfm::table::Lookups<kCounterTable>::descList(region); \
    } \
    std::vector<PerfCounterRegion> getCounterRegions(unsigned int counterId) { \
        return ::pfm::table::Lookups<kCounterTable>::regions(counterId); \
    }
