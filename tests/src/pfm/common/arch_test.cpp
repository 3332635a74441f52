// Chip dispatch and the ordering of instance cells.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/counter_tables.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace {

using pfm::PfmArchType;
using pfm::PfmInstanceCell;

// The cast lets the tests pass numbers that select no chip, such as 6, to the dispatch functions.
PfmArchType arch(uint32_t n) { return static_cast<PfmArchType>(n); }

TEST(ChipDispatch, CounterBufferParserPerChip) {
    // The temporary smart pointer lives until the whole expression ends, so the pointer from get()
    // is still valid in the comparison. A null parser fails too, as dynamic_cast keeps null.
    EXPECT_NE(dynamic_cast<pfm::WB2PfmCounterBufferParser *>(pfm::makePfmCounterBufferParser(arch(3)).get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::JD1PfmCounterBufferParser *>(pfm::makePfmCounterBufferParser(arch(4)).get()), nullptr);
    EXPECT_NE(dynamic_cast<pfm::JD1SPfmCounterBufferParser *>(pfm::makePfmCounterBufferParser(arch(5)).get()), nullptr);
    for (uint32_t n : {0u, 1u, 2u, 6u, 0xFFFFFFFFu}) {
        EXPECT_EQ(pfm::makePfmCounterBufferParser(arch(n)), nullptr) << n;
    }
}

TEST(ChipDispatch, NamesAndGroupCounts) {
    EXPECT_EQ(pfm::getWrapperStr(arch(4), 6), "d2d");
    // A wrapper without a name and a chip number without tables both give an empty string.
    EXPECT_EQ(pfm::getWrapperStr(arch(4), 8), "");
    EXPECT_EQ(pfm::getWrapperStr(arch(1), 0), "");
    EXPECT_EQ(pfm::getWrapperStr(arch(3), 4), pfm::wb2::getWrapperStr(4));
    EXPECT_EQ(pfm::getWrapperStr(arch(5), 8), pfm::jd1s::getWrapperStr(8));
    EXPECT_EQ(pfm::getInstanceStr(arch(4), 3), "mp0_mpe0");
    EXPECT_EQ(pfm::getInstanceStr(arch(3), 10), pfm::wb2::getInstanceStr(10));
    EXPECT_EQ(pfm::getInstanceStr(arch(5), 11), pfm::jd1s::getInstanceStr(11));
    EXPECT_EQ(pfm::getInstanceStr(arch(6), 0), "");
    for (uint32_t type = 0; type < 11; ++type) {
        EXPECT_EQ(pfm::getGroupCount(arch(3), type), pfm::wb2::getGroupCount(type)) << type;
        EXPECT_EQ(pfm::getGroupCount(arch(4), type), pfm::jd1::getGroupCount(type)) << type;
        EXPECT_EQ(pfm::getGroupCount(arch(5), type), pfm::jd1s::getGroupCount(type)) << type;
        EXPECT_EQ(pfm::getGroupCount(arch(0), type), 0u) << type;
    }
}

TEST(InstanceCell, OrderedByCoreWrapperInstanceNotGroup) {
    // The two cells differ only in the last value, the group. Neither is less than the other, so a
    // std::map treats them as one key.
    const PfmInstanceCell a{0, 2, 5, 1};
    const PfmInstanceCell b{0, 2, 5, 7};
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);

    std::map<PfmInstanceCell, int> cells;
    cells[{1, 0, 0, 0}] = 1;
    cells[{0, 7, 255, 0}] = 2;
    cells[{0, 3, 16, 0}] = 3;
    cells[{0, 3, 2, 9}] = 4;
    cells[{0, 3, 2, 1}] = 5;  // same cell as the one before
    std::vector<int> order;
    for (const auto &[cell, v] : cells) {
        order.push_back(v);
    }
    // Core sorts first, then wrapper, then instance, so the cell of core 1 comes last. Value 5 has
    // replaced 4, because both were stored under the same key.
    EXPECT_EQ(order, (std::vector<int>{5, 3, 2, 1}));
    // Worked out, (32 + 2) * 256 + 3 = 8707; the group, 4, leaves no trace in the key.
    EXPECT_EQ((PfmInstanceCell{1, 2, 3, 4}.key()), ((1u << 5) + 2) << 8 | 3u);
}

}  // namespace
