// The three chips' table functions behind one shape, for tests that run over every chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/pfm/counter_tables.h"

namespace pfm_test {

struct RegionSummary {
    uint32_t enclosureType;
    uint32_t group;
    uint32_t rows;
    uint32_t wordsUsed;
    uint32_t newIdFirst;
    uint32_t newIdEnd;  // == newIdFirst when the region brings no new id
    uint32_t repeatedRows;
};

struct ChipTables {
    std::string name;
    std::vector<pfm::PerfCounterRegion> (*regions)(unsigned int);
    const std::vector<pfm::PerfCounterDesc> &(*descList)(const pfm::PerfCounterRegion &);
    unsigned int (*groupCount)(unsigned int);
    // Sample cell of each enclosure type in 32-bit words, as the chip's parser strides.
    std::vector<uint32_t> cellWords;
    // The regions in table order, with what each region's head line states.
    std::vector<RegionSummary> table;
    uint32_t regionCount;
    uint32_t rowCount;
    uint32_t idCount;
};

const ChipTables &jd1Tables();
const ChipTables &wb2Tables();
const ChipTables &jd1sTables();

}  // namespace pfm_test
