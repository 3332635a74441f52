// Rows that tell whether a chip's lists came through whole: known counters by id, region
// sizes and ends, the odd spellings, the stated distributions, and the lookup edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "tests/src/pfm/chip_tables.h"

namespace pfm_test {
namespace {

using pfm::PerfCounterDesc;
using pfm::PerfCounterRegion;

using TablesFn = const ChipTables &(*)();
using Regions = std::vector<std::pair<uint32_t, uint32_t>>;

// Converts regions to plain pairs so that comparisons look at both fields. PerfCounterRegion's own
// == goes by the packed key, under which {0, 65536} equals {1, 0}; as pairs the two differ.
std::vector<std::pair<uint32_t, uint32_t>> pairsOf(const std::vector<PerfCounterRegion> &regions) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const PerfCounterRegion &r : regions) {
        out.emplace_back(r.enclosureType, r.group);
    }
    return out;
}

// Returns a pointer into the caller's list, so it is good only while that list lives. An absent id
// gives nullptr, and if an id stood twice the earlier row would win.
const PerfCounterDesc *findId(const std::vector<PerfCounterDesc> &list, uint32_t id) {
    auto it = std::find_if(list.begin(), list.end(), [id](const PerfCounterDesc &d) { return d.counterId == id; });
    return it == list.end() ? nullptr : &*it;
}

// A counter by id: its name and width, its regions in order, and its first word in the first.
struct IdCase {
    // Held as a function, so building the case arrays during static initialization stores only an
    // address. The tables are fetched when a test body, a printer or a name generator calls it.
    TablesFn chip;
    uint32_t id;
    const char *name;
    uint32_t wordCount;
    // The complete list in the order regions() returns it, not a sample of it.
    Regions regions;
    // Tied to regions[0] because a counter may sit at another word in its other regions; in jd1
    // that holds for 521 counters.
    uint32_t firstWordInFirstRegion;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// IdCase. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const IdCase &c, std::ostream *os) { *os << c.chip().name << " id " << c.id; }

class CounterById : public ::testing::TestWithParam<IdCase> {};

// Checks the two lookups against each other: id to regions through regions(), then each of those
// regions back to the id through descList().
TEST_P(CounterById, HasItsNameWidthAndRegions) {
    const IdCase &c = GetParam();
    const ChipTables &t = c.chip();
    // Vector equality covers length and order, so an extra, missing or reordered region fails
    // here.
    EXPECT_EQ(pairsOf(t.regions(c.id)), c.regions);
    for (size_t i = 0; i < c.regions.size(); ++i) {
        // The pointer stays usable after this statement because descList returns a reference to a
        // stored list, not a temporary.
        const PerfCounterDesc *d = findId(t.descList({c.regions[i].first, c.regions[i].second}), c.id);
        // Has to be an ASSERT, since the lines below dereference d. It ends the test at the first
        // region that lacks the id.
        ASSERT_NE(d, nullptr) << "region " << i;
        EXPECT_EQ(d->name, c.name);
        EXPECT_EQ(d->wordCount, c.wordCount);
        // lastWord is inclusive. Counter 599 of jd1 starts at word 42 and is 12 words wide, so it
        // ends at 42 + 12 - 1 = 53, and counter 600 starts at 54 in the same region.
        EXPECT_EQ(d->lastWord, d->firstWord + c.wordCount - 1);
        if (i == 0) {
            EXPECT_EQ(d->firstWord, c.firstWordInFirstRegion);
        }
    }
}

// Names are compared letter for letter, so the odd spellings must stay as they are. The chips
// differ among themselves: jd1 has VCE_WRITE_VARYING_DW where wb2 has VCE_WRITE_VARING_DW, and
// some wb2 names end in 2x2BlOCK with a small l while others end in 2x2BLOCK.
const IdCase kIdCases[] = {
    // jd1
    {&jd1Tables, 0, "VCE_GEOM_TERMINATE", 1, {{0, 0}, {0, 2}, {0, 3}, {0, 5}, {0, 6}}, 0},
    {&jd1Tables, 7, "VDM_IFA_ACTIVE", 1, {{0, 0}, {0, 2}}, 7},
    {&jd1Tables, 81, "ISP1_INFLIGHT_TILE_NO_EMPTY", 1, {{0, 1}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}, 0},
    {&jd1Tables, 87, "MP_ISP0_PUNTCH_THROUGH_ACTIVE", 1, {{0, 1}}, 6},
    {&jd1Tables, 238, "VCE_WRITE_VARYING_DW", 3, {{0, 2}}, 46},
    {&jd1Tables, 504, "TPU_TF_TF_MP_ACTIVE", 1, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 0},
    {&jd1Tables, 599, "TCU_ORDERQ_OUTSTANDING_REQ_NUM", 12, {{1, 1}}, 42},
    {&jd1Tables, 662, "TPU_MADD_MADD_OUTSTANDING_REQ_NUM_IN_CACHE_SIDEBAND", 10, {{1, 3}}, 35},
    {&jd1Tables, 726, "L2_BIF_CMD0_ACTIVE", 1, {{2, 0}}, 0},
    {&jd1Tables,
     1398,
     "L2_AXI_DEST0_ADDR_RD_DATA_BEAT",
     5,
     {{2, 6}, {2, 9}, {2, 10}, {2, 11}, {2, 12}, {2, 13}, {2, 14}},
     0},
    {&jd1Tables, 1650, "WM_NON_EMPTY_WAVE_CYCLE_ALL", 1, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 5}, {3, 6}, {3, 7}}, 0},
    {&jd1Tables, 1653, "WM_ACTIVE_CYCLE", 1, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}}, 3},
    {&jd1Tables, 1758, "WM_WAVE_FILLED_ALL_WAVE128", 5, {{3, 1}, {3, 2}, {3, 3}}, 11},
    {&jd1Tables, 1797, "WM_WAVE_FILLED_CDM", 5, {{3, 2}}, 41},
    {&jd1Tables, 1950, "TM_TASK_FILLED_ALL", 8, {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}}, 1},
    {&jd1Tables, 2010, "MP_ACTIVE_CYCLE_TCE_ALU_ANY", 1, {{4, 0}, {4, 1}}, 96},
    {&jd1Tables, 2344, "CYCLE_FRAG_TOTAL", 1, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}}, 0},
    {&jd1Tables, 2621, "IPP_STALL_BY_SINGAL_CREDIT", 1, {{5, 2}}, 95},
    {&jd1Tables, 2789, "MTS_TRIGGER_META_CORE_TA_TEMINATE", 1, {{5, 5}}, 40},
    {&jd1Tables, 2810, "MTS_RECEIVE_COMPUT_BUFFER_STALL_IRQ_NUM", 1, {{5, 5}}, 61},
    {&jd1Tables, 2814, "MTS_RECEIVE_CE_IRQ_IRQ_NUM", 1, {{5, 5}}, 65},
    {&jd1Tables, 2828, "META_BUS_SPLIT_RECIEVE_FENCE_RESP_NUM", 1, {{5, 5}}, 79},
    {&jd1Tables, 3010, "L1_BARRIR_NUM", 1, {{6, 0}}, 12},
    {&jd1Tables, 3019, "PDS_CDM_TASK_NUM", 1, {{6, 0}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {6, 7}, {6, 8}}, 21},
    {&jd1Tables, 3367, "PDS_STM_WAVE32_TASK_SURVIVE_NUM", 9, {{6, 3}, {6, 5}}, 117},
    {&jd1Tables, 3723, "PERF_AXIMST_W", 1, {{7, 0}}, 0},
    {&jd1Tables, 3750, "PERF__BACK_PRESSURE_PLTX_TLTX", 1, {{7, 0}}, 27},
    {&jd1Tables, 3879, "PERF_PLUSE_WAW_COL", 1, {{8, 1}}, 20},
    {&jd1Tables, 4179, "PERF_M1_WRITE_HIT_SEC_CNT2", 1, {{9, 5}}, 27},
    // wb2: table order 0, 4, 3, 1, 2, so (1, 0) opens 994
    {&wb2Tables, 0, "PDS_MCU_USC_ACTIVE", 1, {{0, 0}}, 0},
    {&wb2Tables, 8, "MCU_L0_RET_USC_64BIT", 4, {{0, 0}}, 8},
    {&wb2Tables, 33, "USC_ACTIVE_CYCLES_MMA", 1, {{0, 0}}, 36},
    {&wb2Tables, 102, "USC_US_STALL_LDMA_WR", 1, {{0, 0}}, 119},
    {&wb2Tables, 103, "USC_SLOT_LAUNCHED_VERTEX", 1, {{0, 1}}, 0},
    {&wb2Tables, 110, "USC_SM_FILLED_COMPUTE", 6, {{0, 1}}, 22},
    {&wb2Tables, 223, "USC_NOISSUE_BY_LDMA_PIPEFULL", 6, {{0, 5}}, 60},
    {&wb2Tables, 224, "DCE_VDM_STARVE", 1, {{4, 0}}, 0},
    {&wb2Tables, 471, "MCU_L1_STALL_BY_BARRIR", 1, {{4, 1}}, 123},
    {&wb2Tables, 508, "VCE_WRITE_VARING_DW", 3, {{4, 2}}, 40},
    {&wb2Tables, 518, "PBE_EDGE_OFF_2x2BLOCK", 2, {{4, 2}}, 64},
    {&wb2Tables, 519, "PBE_CLEAR_2x2BLOCK", 2, {{4, 2}}, 66},
    {&wb2Tables, 521, "PBE_LE_32BPP_2x2BlOCK", 2, {{4, 2}}, 69},
    {&wb2Tables, 522, "PBE_G32BPP_LE_64BPP_2x2BlOCK", 2, {{4, 2}}, 71},
    {&wb2Tables, 523, "PBE_G64BPP_LE_128BPP_2x2BlOCK", 2, {{4, 2}}, 73},
    {&wb2Tables, 802, "PDS_IC_SM1_STM_TASK_NUM", 3, {{4, 6}}, 106},
    {&wb2Tables, 803, "IPP_ISP_STALL", 1, {{3, 0}}, 0},
    {&wb2Tables, 812, "USC_ISP_PUNTCH_THROUGH_ACTIVE", 1, {{3, 0}}, 9},
    {&wb2Tables, 993, "ZLS_DEPTHSORT_LOAD_F64Z_BYPASSING_FBCDC", 1, {{3, 4}}, 50},
    {&wb2Tables, 994, "SLC_FENCE_STALL_BY_FENCE_OUTSTANDING_MAX", 1, {{1, 0}}, 0},
    {&wb2Tables, 1447, "SLC_GEOM_REQ_WR", 6, {{1, 4}}, 118},
    {&wb2Tables, 1448, "CYCLE_GEOM_TOTAL", 1, {{2, 0}}, 0},
    {&wb2Tables, 1771, "META_BUS_SPLIT_RECIEVE_FENCE_RESP_NUM", 1, {{2, 3}}, 126},
    // jd1s
    {&jd1sTables, 0, "TPU_TF_TF_MP_ACTIVE", 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 0},
    {&jd1sTables, 3, "TPU_TAG_MP_TAG_STALL", 1, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, 3},
    {&jd1sTables, 5, "MP_BSC_ACTIVE", 1, {{0, 0}}, 5},
    {&jd1sTables, 95, "TCU_ORDERQ_OUTSTANDING_REQ_NUM", 12, {{0, 1}}, 42},
    {&jd1sTables, 779, "L2_AXI_DEST0_ADDR_RD_DATA_BEAT", 5, {{1, 5}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}}, 0},
    {&jd1sTables, 785, "L2_AXI_DEST6_ADDR_RD_DATA_BEAT", 5, {{1, 5}, {1, 10}, {1, 11}, {1, 12}, {1, 13}}, 30},
    {&jd1sTables, 963, "L2_BANK0_MEM_RET_256BIT", 1, {{1, 8}, {1, 9}}, 80},
    {&jd1sTables, 979, "L2_PERF_ALL_REQ_ATOMIC", 4, {{1, 10}}, 80},
    {&jd1sTables, 1241, "NON_EMPTY_TASK_CYCLE_ALL", 1, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}}, 0},
    {&jd1sTables, 1242, "TM_TASK_FILLED_ALL", 8, {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}}, 1},
    {&jd1sTables, 1835, "MTS_RECEIVE_COMPUT_BUFFER_STALL_IRQ_NUM", 1, {{4, 2}}, 47},
    {&jd1sTables, 1839, "MTS_RECEIVE_CE_IRQ_IRQ_NUM", 1, {{4, 2}}, 51},
    {&jd1sTables, 1848, "META_BUS_SPLIT_RECIEVE_FENCE_RESP_NUM", 1, {{4, 2}}, 60},
    {&jd1sTables, 1973, "L1_BARRIR_NUM_COHERENT_CFI", 1, {{5, 0}}, 46},
    {&jd1sTables, 2391, "TEXAS1_BIF_BIF_CREDIT_STALL_MP_L2", 1, {{5, 4}, {5, 6}}, 121},
    {&jd1sTables, 2502, "GFU_PFM_BIF_WRITE_STALL", 1, {{5, 6}}, 67},
    {&jd1sTables, 2503, "PERF_AXI_IS_AW_P0", 1, {{6, 0}}, 0},
    {&jd1sTables, 2553, "PERF_PLUSE_WAW_COL", 1, {{6, 1}}, 20},
    {&jd1sTables, 2678, "RD_LPR_LATENCY_P1_100", 1, {{6, 6}}, 20},
};

INSTANTIATE_TEST_SUITE_P(Rows, CounterById, ::testing::ValuesIn(kIdCases),
                         [](const testing::TestParamInfo<IdCase> &info) {
                             // Test names must be unique within a suite, so the same chip and id
                             // may appear only once in kIdCases. The chip's name must hold only
                             // letters, digits and underscores, as GoogleTest requires of test
                             // names.
                             return info.param.chip().name + "_" + std::to_string(info.param.id);
                         });

// A region by its size and its two ends.
struct RegionCase {
    TablesFn chip;
    std::pair<uint32_t, uint32_t> region;
    // Counts descriptors, not words. Region (2, 9) of jd1 has 70 rows, yet its last row covers
    // words 121 to 125, because wide counters take several words each.
    size_t rows;
    const char *firstName;
    uint32_t firstId;
    const char *lastName;
    // The word at which the last row starts. Together with lastWordCount it fixes where the region
    // ends: 110 and 6 put the end of jd1 (2, 14) at word 115.
    uint32_t lastFirstWord;
    uint32_t lastWordCount;
    uint32_t lastId;
};

void PrintTo(const RegionCase &c, std::ostream *os) {
    *os << c.chip().name << " (" << c.region.first << ", " << c.region.second << ")";
}

class RegionEnds : public ::testing::TestWithParam<RegionCase> {};

// A list cut short, or one with rows dropped in the middle, changes the row count; a list shifted
// by some words changes the position of its last row. Checking size and both ends therefore
// catches these without spelling out every row.
TEST_P(RegionEnds, HasItsRowCountAndEnds) {
    const RegionCase &c = GetParam();
    const auto &list = c.chip().descList({c.region.first, c.region.second});
    // Stops the test on a wrong size, which also keeps front() and back() below from being called
    // on an empty list, as each expected count is above zero.
    ASSERT_EQ(list.size(), c.rows);
    EXPECT_EQ(list.front().name, c.firstName);
    EXPECT_EQ(list.front().firstWord, 0u);
    // The first row need not hold the smallest id. Region (2, 9) of jd1 opens with 1558 and closes
    // with 1414, so rows follow word order rather than id order.
    EXPECT_EQ(list.front().counterId, c.firstId);
    EXPECT_EQ(list.back().name, c.lastName);
    EXPECT_EQ(list.back().firstWord, c.lastFirstWord);
    EXPECT_EQ(list.back().wordCount, c.lastWordCount);
    EXPECT_EQ(list.back().counterId, c.lastId);
}

// Ids within a region may jump, because a counter shared by several regions keeps one id. Region
// (0, 7) of jd1 runs from id 81 to id 503 in only 46 rows.
const RegionCase kRegionCases[] = {
    {&jd1Tables, {0, 0}, 81, "VCE_GEOM_TERMINATE", 0, "VCE_PM_PAGE_REQUEST_STALL", 80, 1, 80},
    {&jd1Tables,
     {0, 7},
     46,
     "ISP1_INFLIGHT_TILE_NO_EMPTY",
     81,
     "ISP1_ZLS_DEPTHSORT_LOAD_F64Z_BYPASSING_FBCDC",
     125,
     1,
     503},
    {&jd1Tables, {1, 1}, 44, "TPU_TF_TF_MP_ACTIVE", 504, "TCU_ORDERQ_INPUT_REQ", 54, 1, 600},
    {&jd1Tables, {2, 9}, 70, "L2_BANK0_MEM_RET_256BIT", 1558, "L2_AXI_DEST4_ADDR_WR_DATA_BEAT", 121, 5, 1414},
    {&jd1Tables, {2, 14}, 21, "L2_AXI_DEST0_ADDR_RD_DATA_BEAT", 1398, "L2_PERF_META_DMA_REQ_WR", 110, 6, 1649},
    {&jd1Tables, {6, 0}, 127, "L1_BIF0_RET_ACTIVE", 2998, "PDSRC_MP1_US_WRITE_STALL", 126, 1, 3124},
    {&jd1Tables, {7, 3}, 21, "PERF_IDLE_TLP", 3808, "PERF_LTSSM_IN_L0_STATE", 20, 1, 3828},
    {&jd1Tables, {9, 5}, 28, "PERF_M0_READ_REQ_CNT", 4152, "PERF_M1_WRITE_HIT_SEC_CNT2", 27, 1, 4179},
    {&wb2Tables, {0, 0}, 103, "PDS_MCU_USC_ACTIVE", 0, "USC_US_STALL_LDMA_WR", 119, 1, 102},
    {&wb2Tables, {4, 0}, 127, "DCE_VDM_STARVE", 224, "USC_L2_ICACHE_LINES_FILLED", 126, 1, 350},
    {&wb2Tables, {3, 0}, 63, "IPP_ISP_STALL", 803, "TF_USC_32_LOOP_WORKLOAD", 62, 1, 865},
    {&wb2Tables, {1, 0}, 87, "SLC_FENCE_STALL_BY_FENCE_OUTSTANDING_MAX", 994, "SLC_PBE_REQ_WR", 121, 6, 1080},
    {&wb2Tables, {2, 3}, 39, "TE_RTC_ENTRY", 1733, "META_BUS_SPLIT_RECIEVE_FENCE_RESP_NUM", 126, 1, 1771},
    {&jd1sTables, {0, 0}, 60, "TPU_TF_TF_MP_ACTIVE", 0, "BIF1_TCU_RET_STALL", 59, 1, 59},
    {&jd1sTables, {0, 2}, 51, "TPU_TF_TF_MP_ACTIVE", 0, "TCU_BK3_CMU_2_SAME_SET_DIFF_LINE_ALL_MISS", 62, 1, 140},
    {&jd1sTables, {0, 4}, 6, "TPU_TAG_MP_TAG_STALL", 3, "TPU_TF_TF_INPUT_CYCLES_CMPDM", 11, 1, 174},
    {&jd1sTables, {1, 0}, 103, "L2_FENCE_GLOBAL_FENCE_RECEIVED", 200, "MMU_TBU3_TTT_ACTIVE", 118, 1, 302},
    {&jd1sTables, {1, 9}, 44, "L2_BANK0_MEM_RET_256BIT", 963, "L2_AXI_DEST5_ADDR_WR_DATA_BEAT", 111, 5, 796},
    {&jd1sTables, {5, 1}, 126, "L1_BIF0_ATOMIC_BURST0_CMD", 2034, "L1_CU1_BK3_LD_BURST1", 125, 1, 2155},
    {&jd1sTables, {6, 2}, 31, "PERF_DFI_IS_WR_B0", 2561, "PERF_DFI_IS_RD_B14", 30, 1, 2591},
    {&jd1sTables, {6, 6}, 21, "WR_LATENCY_P1_0", 2658, "RD_LPR_LATENCY_P1_100", 20, 1, 2678},
};

INSTANTIATE_TEST_SUITE_P(Rows, RegionEnds, ::testing::ValuesIn(kRegionCases),
                         [](const testing::TestParamInfo<RegionCase> &info) {
                             // Type and group both go into the name, since several cases share a
                             // chip and a type. Listing one region of a chip twice would give two
                             // tests the same name.
                             return info.param.chip().name + "_" + std::to_string(info.param.region.first) + "_" +
                                    std::to_string(info.param.region.second);
                         });

// Counts over a whole chip: ids by word count and by number of regions.
std::map<uint32_t, uint32_t> idsByWidth(const ChipTables &t) {
    // Keyed by id, so a counter that stands in eight regions is still counted once. If its regions
    // disagreed on the width, the region visited last would decide.
    std::map<uint32_t, uint32_t> width;
    for (const RegionSummary &s : t.table) {
        for (const PerfCounterDesc &d : t.descList({s.enclosureType, s.group})) {
            width[d.counterId] = d.wordCount;
        }
    }
    // Turns id-to-width into width-to-number-of-ids; operator[] starts each new width at zero.
    std::map<uint32_t, uint32_t> out;
    for (const auto &[id, w] : width) {
        ++out[w];
    }
    return out;
}

std::map<uint32_t, uint32_t> idsByRegionCount(const ChipTables &t) {
    std::map<uint32_t, uint32_t> out;
    // Walks the ids rather than the regions, so an id that belongs to no region is counted under
    // key 0. The expected maps have no such key, and the comparison would fail.
    for (uint32_t id = 0; id < t.idCount; ++id) {
        ++out[t.regions(id).size()];
    }
    return out;
}

TEST(StatedCounts, Jd1) {
    const ChipTables &t = jd1Tables();
    // The widths add up to 4180, the same total as the region counts below, which matches ids 0 to
    // 4179. A change to one map normally needs a matching change to the other.
    EXPECT_EQ(
        idsByWidth(t),
        (std::map<uint32_t, uint32_t>{
            {1, 3654}, {2, 51}, {3, 195}, {4, 64}, {5, 90}, {6, 74}, {7, 9}, {8, 25}, {9, 16}, {10, 1}, {12, 1}}));
    EXPECT_EQ(idsByRegionCount(t),
              (std::map<uint32_t, uint32_t>{{1, 3631}, {2, 445}, {3, 47}, {4, 5}, {5, 6}, {6, 6}, {7, 17}, {8, 23}}));

    // Per type: descriptors, the ids it introduces, and how many ids have 1..8 regions.
    struct TypeRow {
        // firstId and lastId are both inclusive, and together they give the number of ids: 725 -
        // 504 + 1 = 222 for type 1.
        uint32_t descriptors, firstId, lastId;
        // Slot i holds the number of ids with i + 1 regions. The slots tie in with descriptors:
        // for type 0, 457*1 + 37*2 + 4*5 + 6*6 = 587.
        std::vector<uint32_t> byRegions;
    };
    // Indexed by enclosure type, so the order of the rows matters.
    const TypeRow kTypes[] = {
        {587, 0, 503, {457, 37, 0, 0, 4, 6, 0, 0}},       {245, 504, 725, {213, 2, 2, 3, 2, 0, 0, 0}},
        {1108, 726, 1649, {798, 108, 8, 0, 0, 0, 10, 0}}, {468, 1650, 1948, {191, 81, 18, 2, 0, 0, 3, 4}},
        {508, 1949, 2343, {299, 87, 7, 0, 0, 0, 2, 0}},   {816, 2344, 2997, {568, 70, 4, 0, 0, 0, 0, 12}},
        {862, 2998, 3722, {648, 60, 8, 0, 0, 0, 2, 7}},   {106, 3723, 3828, {106, 0, 0, 0, 0, 0, 0, 0}},
        {176, 3829, 4004, {176, 0, 0, 0, 0, 0, 0, 0}},    {175, 4005, 4179, {175, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (uint32_t type = 0; type < 10; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        uint32_t descriptors = 0;
        // A set, because a counter shared by several groups of the type adds a descriptor each
        // time but only one id. It is also ordered, which gives the smallest and largest id below.
        std::set<uint32_t> ids;
        for (uint32_t g = 0; g < t.groupCount(type); ++g) {
            for (const PerfCounterDesc &d : t.descList({type, g})) {
                ++descriptors;
                ids.insert(d.counterId);
            }
        }
        EXPECT_EQ(descriptors, kTypes[type].descriptors);
        EXPECT_EQ(*ids.begin(), kTypes[type].firstId);
        EXPECT_EQ(*ids.rbegin(), kTypes[type].lastId);
        // The set holds distinct ids, so a size equal to the span from first to last proves that
        // no id between them is skipped.
        EXPECT_EQ(ids.size(), kTypes[type].lastId - kTypes[type].firstId + 1);
        std::vector<uint32_t> byRegions(8, 0);
        for (uint32_t id : ids) {
            // A counter with one region goes to slot 0 and one with eight to slot 7, matching
            // TypeRow.
            ++byRegions[t.regions(id).size() - 1];
        }
        EXPECT_EQ(byRegions, kTypes[type].byRegions);
    }

    // 521 counters sit at different words in different regions.
    std::map<uint32_t, std::set<uint32_t>> words;
    // 1000 lies above the longest expected list of 127 rows, so the first region visited replaces
    // it. Both are size_t so that std::min and std::max see the same type as list.size().
    size_t shortest = 1000, longest = 0;
    for (const RegionSummary &s : t.table) {
        const auto &list = t.descList({s.enclosureType, s.group});
        shortest = std::min(shortest, list.size());
        longest = std::max(longest, list.size());
        for (const PerfCounterDesc &d : list) {
            words[d.counterId].insert(d.firstWord);
        }
    }
    // Each id has collected the distinct first words it was seen at, so a set with more than one
    // entry means the counter moves between regions.
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [](const auto &w) { return w.second.size() > 1; }), 521);
    EXPECT_EQ(shortest, 21u);
    EXPECT_EQ(longest, 127u);
    EXPECT_EQ(t.descList({6, 0}).size(), 127u);
    // Regions that hold the minimum of 21 rows found above. The first element spells out std::pair
    // so that the type of the others can be plain braces.
    for (auto r : {std::pair{2u, 14u}, {7u, 3u}, {8u, 4u}, {8u, 5u}, {8u, 6u}}) {
        EXPECT_EQ(t.descList({r.first, r.second}).size(), 21u);
    }
}

TEST(StatedCounts, Wb2) {
    const ChipTables &t = wb2Tables();
    // Every counter stands in one region, so rows and ids count alike.
    EXPECT_EQ(idsByWidth(t), (std::map<uint32_t, uint32_t>{
                                 {1, 1456}, {2, 37}, {3, 118}, {4, 57}, {5, 23}, {6, 59}, {7, 9}, {8, 1}, {9, 12}}));
    EXPECT_EQ(idsByRegionCount(t), (std::map<uint32_t, uint32_t>{{1, 1772}}));
    // Rows of more than one word per region, in table order.
    const uint32_t kWide[] = {7, 11, 12, 14, 16, 11, 0, 1, 15, 13, 19, 27, 27, 0,
                              2, 12, 4,  6,  26, 3,  0, 0, 26, 0,  0,  32, 32};
    // The loop indexes kWide by table position, so a differing length must end the test before it
    // starts.
    ASSERT_EQ(std::size(kWide), t.table.size());
    for (size_t i = 0; i < t.table.size(); ++i) {
        const auto &list = t.descList({t.table[i].enclosureType, t.table[i].group});
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const PerfCounterDesc &d) { return d.wordCount > 1; }),
                  kWide[i])
            << "position " << i;
    }
}

TEST(StatedCounts, Jd1s) {
    const ChipTables &t = jd1sTables();
    EXPECT_EQ(idsByRegionCount(t),
              (std::map<uint32_t, uint32_t>{{1, 2329}, {2, 269}, {3, 38}, {4, 18}, {5, 7}, {6, 16}, {7, 2}}));
    // The ids with more than one region take 46 forms.
    std::map<std::vector<std::pair<uint32_t, uint32_t>>, uint32_t> forms;
    uint32_t multi = 0;
    for (uint32_t id = 0; id < t.idCount; ++id) {
        const auto regions = t.regions(id);
        if (regions.size() > 1) {
            ++forms[pairsOf(regions)];
            ++multi;
        }
    }
    // Has to come before the lookups by form below: operator[] adds an entry for a form it does
    // not find, which would change the size.
    EXPECT_EQ(forms.size(), 46u);
    // Agrees with the map above: 2679 ids less the 2329 with a single region leaves 350.
    EXPECT_EQ(multi, 350u);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((forms[{{1, 8}, {1, 9}}]), 16u);
    EXPECT_EQ((forms[{{5, 1}, {5, 3}}]), 56u);
    EXPECT_EQ((forms[{{2, 0}, {2, 1}}]), 54u);
    // Ids introduced per type, and the most words a region of each type uses.
    const std::pair<uint32_t, uint32_t> kIds[] = {{0, 199},     {200, 996},   {997, 1240}, {1241, 1572},
                                                  {1573, 1926}, {1927, 2502}, {2503, 2678}};
    const uint32_t kMostWords[] = {63, 127, 122, 126, 125, 126, 31};
    for (uint32_t type = 0; type < 7; ++type) {
        std::set<uint32_t> ids;
        uint32_t most = 0;
        for (uint32_t g = 0; g < t.groupCount(type); ++g) {
            const auto &list = t.descList({type, g});
            // Takes only the last row, which relies on rows standing in word order. lastWord is
            // inclusive, hence the + 1: region (0, 2) ends at word 62, giving the 63 stated for
            // type 0.
            most = std::max(most, list.back().lastWord + 1);
            for (const PerfCounterDesc &d : list) {
                ids.insert(d.counterId);
            }
        }
        EXPECT_EQ(*ids.begin(), kIds[type].first) << type;
        EXPECT_EQ(*ids.rbegin(), kIds[type].second) << type;
        EXPECT_EQ(most, kMostWords[type]) << type;
    }
}

// Lookup edges, the same for every chip.
class LookupEdges : public ::testing::TestWithParam<TablesFn> {};

TEST_P(LookupEdges, SameRegionGivesTheSameListAndMissingRegionsShareOneEmptyList) {
    // The parameter is the accessor itself, so the second pair of parentheses calls it to get the
    // tables.
    const ChipTables &t = GetParam()();
    const PerfCounterRegion a{t.table[0].enclosureType, t.table[0].group};
    // A separate object with the same value, so the next check shows that the result depends on
    // the region's fields and not on which object is passed.
    const PerfCounterRegion b = a;
    EXPECT_EQ(&t.descList(a), &t.descList(b));
    // The number of entries in cellWords serves as a type number for which the chip has no
    // regions.
    const auto &missing = t.descList({static_cast<uint32_t>(t.cellWords.size()), 0});
    EXPECT_TRUE(missing.empty());
    // An unknown group of a known type and a type far out of range must yield the very same empty
    // list, so addresses are compared rather than contents.
    EXPECT_EQ(&t.descList({0, 99}), &missing);
    EXPECT_EQ(&t.descList({1000, 7}), &missing);
    EXPECT_EQ(&t.descList({static_cast<uint32_t>(t.cellWords.size()), 0}), &missing);
}

TEST_P(LookupEdges, IdsPastTheTableGiveAnEmptyListAndLaterCallsStillWork) {
    const ChipTables &t = GetParam()();
    const auto first = t.regions(0);
    ASSERT_FALSE(first.empty());
    // idCount is the first id past the end. The largest value is included because it wraps to 0 if
    // a bounds check adds one to it.
    for (uint32_t id : {t.idCount, t.idCount + 1, std::numeric_limits<uint32_t>::max()}) {
        // Starts with an entry in it, so that an empty result can come only from the assignment
        // below.
        std::vector<PerfCounterRegion> got{{9, 9}};
        EXPECT_NO_THROW(got = t.regions(id)) << id;
        EXPECT_TRUE(got.empty()) << id;
    }
    // Asks for a valid id again, to show that the failed lookups left nothing behind that changes
    // later answers.
    EXPECT_EQ(pairsOf(t.regions(0)), pairsOf(first));
    EXPECT_FALSE(t.regions(t.idCount - 1).empty());
}

TEST_P(LookupEdges, RegionListsAreIndependentCopies) {
    const ChipTables &t = GetParam()();
    auto first = t.regions(0);
    // Taken before the list is altered, since it is what the second lookup is measured against.
    const auto expected = pairsOf(first);
    first.clear();
    first.push_back({77, 77});
    EXPECT_EQ(pairsOf(t.regions(0)), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, LookupEdges, ::testing::Values(&jd1Tables, &wb2Tables, &jd1sTables),
                         [](const testing::TestParamInfo<TablesFn> &info) { return info.param().name; });

// A region key compares the packed (type << 16) | group, not the two fields.
TEST(RegionKey, OrdersAndMatchesByThePackedKey) {
    // The keys are 65535 and 1 << 16 = 65536, the closest that two neighbouring types come while
    // the group fits in 16 bits.
    EXPECT_TRUE((PerfCounterRegion{0, 65535} < PerfCounterRegion{1, 0}));
    // A group of 65536 spills into the type's bits: (0 << 16) | 65536 equals (1 << 16) | 0, so the
    // two regions count as the same.
    EXPECT_TRUE((PerfCounterRegion{0, 65536} == PerfCounterRegion{1, 0}));
    // Less-than must be strict, as sorted containers and binary searches require; a region is not
    // less than itself.
    EXPECT_FALSE((PerfCounterRegion{2, 1} < PerfCounterRegion{2, 1}));
    EXPECT_EQ((PerfCounterRegion{3, 2}.key()), 0x30002u);
}

// A type-3 cell's group folds to its low three bits in the parser, not in the lookup
// (the parser's fold is checked in group_fold_test.cpp).
TEST(RegionKey, Jd1TypeThreeGroupsAboveSevenAreNotInTheTable) {
    // The low three bits of 8 and 13 are 0 and 5, both of which are groups of type 3. An empty
    // list therefore shows that the lookup takes the group as it is given.
    EXPECT_TRUE(pfm::jd1::getCounterDescList({3, 8}).empty());
    EXPECT_TRUE(pfm::jd1::getCounterDescList({3, 13}).empty());
    // The jd1s case uses type 2, the type whose groups above seven select further instances on
    // that chip.
    EXPECT_TRUE(pfm::jd1s::getCounterDescList({2, 8}).empty());
}

}  // namespace
}  // namespace pfm_test
