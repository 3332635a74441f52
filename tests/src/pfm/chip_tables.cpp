/*
 * Builds one constant record per chip, pairing that chip's region, descriptor and group-count
 * functions with figures to hold them against: cell sizes, one summary per region and three
 * totals. Each record is a function-local static, so the first call builds it and later calls
 * return the same object. The initialisers are positional and must follow the field order of
 * ChipTables; the region rows are pasted in by an include inside the braces.
 */
#include "tests/src/pfm/chip_tables.h"

namespace pfm_test {

const ChipTables &jd1Tables() {
    static const ChipTables t{"jd1",
                              pfm::jd1::getCounterRegions,
                              pfm::jd1::getCounterDescList,
                              pfm::jd1::getGroupCount,
                              {128, 64, 128, 128, 128, 128, 128, 32, 32, 32},
                              {
#include "tests/src/pfm/jd1_regions.inc"
                              },
                              80,
                              5051,
                              4180};
    return t;
}

const ChipTables &wb2Tables() {
    // Rows and ids both total 1772 here, while the other two chips have more rows than ids, such
    // as 5051 against 4180.
    static const ChipTables t{"wb2",
                              pfm::wb2::getCounterRegions,
                              pfm::wb2::getCounterDescList,
                              pfm::wb2::getGroupCount,
                              {128, 128, 128, 64, 128},
                              {
#include "tests/src/pfm/wb2_regions.inc"
                              },
                              27,
                              1772,
                              1772};
    return t;
}

const ChipTables &jd1sTables() {
    static const ChipTables t{"jd1s",
                              pfm::jd1s::getCounterRegions,
                              pfm::jd1s::getCounterDescList,
                              pfm::jd1s::getGroupCount,
                              {64, 128, 128, 128, 128, 128, 32},
                              {
#include "tests/src/pfm/jd1s_regions.inc"
                              },
                              51,
                              3198,
                              2679};
    return t;
}

}  // namespace pfm_test
