// Counter-buffer parsers: sample arithmetic over a small layout of the test's own, and the
// chips' strides, cell checks and region choice over their tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/counter_tables.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "tests/src/pfm/parser/mini_parser.h"

namespace {

using pfm::PerfCounterDesc;
using pfm::PFMCounterInfo;
using pfm::PfmInstanceCell;
using pfmtest::desc;
using pfmtest::dump;
using pfmtest::kCell;
using pfmtest::MiniParser;

// A counter is read as slices: word first + k counts shifted left by k. With words 3, 3 the sum is
// 3 + 6 = 9, while 3 | 6 is 7; the two forms agree only when the shifted slices share no bits.
TEST(CounterBufferParser, SliceArithmeticPerUse) {
    // Words 1, 1, 1 / 3, 0, 1 / 3, 3 and an empty counter: parsed values sum the shifted
    // slices, text rows OR them.
    struct Case {
        std::vector<uint32_t> words;
        uint32_t count;
        uint32_t parsed;
        std::string csv;
    };
    const Case kCases[] = {
        {{1, 1, 1}, 3, 7, "7,"},
        {{3, 0, 1}, 3, 7, "7,"},
        {{3, 3}, 2, 9, "7,"},
        {{5}, 0, 0, "0,"},
    };
    for (const Case &c : kCases) {
        MiniParser parser(256, {desc(2, c.count, 7)});
        // Two zero words ahead of the slices match the descriptor's first word of 2. A parser that
        // read from word 0 would get 4 instead of 7 for the first case.
        std::vector<uint32_t> words{0, 0};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char> data = dump(256, {{words, 50}});
        std::vector<PFMCounterInfo> out;
        ASSERT_TRUE(parser.parse(kCell, data.data(), data.size(), out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].counters.at(7).value, c.parsed) << c.csv;
        std::ostringstream csv;
        EXPECT_EQ(parser.parseToCsv(kCell, data.data(), data.size(), csv), 1u);
        EXPECT_EQ(csv.str(), c.csv + "50,\r\n");
    }
}

TEST(CounterBufferParser, ThirtyTwoSlicesWrapIn32BitsAndOrIn64) {
    MiniParser parser(256, {desc(0, 33, 7)});
    std::vector<char> data = dump(256, {{std::vector<uint32_t>(33, 1), 5}});
    std::vector<PFMCounterInfo> out;
    ASSERT_TRUE(parser.parse(kCell, data.data(), data.size(), out));
    // Slice 32 shifts by 0 again in 32 bits: 2^32 - 1 wraps, plus 1.
    EXPECT_EQ(out[0].counters.at(7).value, 0u);
    // In 64 bits slice 32 has a bit of its own, so bits 0 to 32 are all set and the text shows
    // 2^33 - 1 rather than the wrapped 0.
    std::ostringstream csv;
    parser.parseToCsv(kCell, data.data(), data.size(), csv);
    EXPECT_EQ(csv.str(), "8589934591,5,\r\n");
}

TEST(CounterBufferParser, ParseFillsOneRecordPerSample) {
    MiniParser parser(128, {desc(0, 1, 3), desc(1, 2, 9), desc(4, 1, 3)});
    // Id 9 spans words 1 and 2: 1 + (1 << 1) = 3 in the first sample, 2 + 0 = 2 in the second. The
    // number after each word list is that sample's cycle count.
    std::vector<char> data = dump(128, {{{10, 1, 1, 0, 11}, 100}, {{20, 2, 0, 0, 21}, 150}});
    std::vector<PFMCounterInfo> out(1);  // records already there stay
    ASSERT_TRUE(parser.parse(kCell, data.data(), data.size(), out));
    ASSERT_EQ(out.size(), 3u);
    for (size_t s = 1; s < 3; ++s) {
        EXPECT_EQ(out[s].core, 1u);
        EXPECT_EQ(out[s].wrapper, 2u);
        EXPECT_EQ(out[s].instance, 3u);
        EXPECT_EQ(out[s].group, 4u);
        EXPECT_EQ(out[s].enclosureType, 1u);
        ASSERT_EQ(out[s].counters.size(), 2u);
    }
    EXPECT_EQ(out[1].cycles, 100u);
    EXPECT_EQ(out[2].cycles, 150u);
    // A second descriptor with the same id replaces the first.
    EXPECT_EQ(out[1].counters.at(3).value, 11u);
    EXPECT_EQ(out[1].counters.at(3).firstWord, 4u);
    EXPECT_EQ(out[1].counters.at(9).value, 3u);
    EXPECT_EQ(out[1].counters.at(9).name, "C9");
    EXPECT_EQ(out[1].counters.at(9).lastWord, 2u);
    EXPECT_EQ(out[1].counters.at(9).wordCount, 2u);
    EXPECT_EQ(out[2].counters.at(3).value, 21u);
    EXPECT_EQ(out[2].counters.at(9).value, 2u);
}

TEST(CounterBufferParser, ParseOnlyTheChosenCounters) {
    MiniParser parser(128, {desc(0, 1, 3), desc(1, 1, 9), desc(2, 1, 5)});
    std::vector<char> data = dump(128, {{{1, 2, 3}, 9}});
    std::vector<PFMCounterInfo> out;
    // An unknown id such as 42 is ignored as long as another one matches. If none matches, or the
    // set is empty, parse returns false and appends nothing, so the record from this call stays
    // the only one.
    ASSERT_TRUE(parser.parse(kCell, data.data(), data.size(), out, {5, 3, 42}));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].counters.size(), 2u);
    EXPECT_EQ(out[0].counters.at(3).value, 1u);
    EXPECT_EQ(out[0].counters.at(5).value, 3u);
    EXPECT_FALSE(parser.parse(kCell, data.data(), data.size(), out, {42}));
    EXPECT_FALSE(parser.parse(kCell, data.data(), data.size(), out, {}));
    EXPECT_EQ(out.size(), 1u);
}

TEST(CounterBufferParser, LengthsAndRefusals) {
    MiniParser parser(512, {desc(0, 1, 3)});
    std::vector<char> data(1024, 0);
    struct Case {
        PfmInstanceCell cell;
        uint32_t len;
        bool parsed;
        uint32_t rows;
    };
    // The length must be a whole number of 512-byte strides: 1024 gives two samples, while 511 and
    // 1000 are refused. Zero is a valid length with no samples, so parse succeeds and the CSV form
    // reports 0 rows.
    const Case kCases[] = {
        {kCell, 1000, false, 0}, {kCell, 511, false, 0},         {kCell, 0, true, 0},
        {kCell, 1024, true, 2},  {{0, 99, 0, 0}, 512, false, 1},  // the CSV rows skip the cell check
    };
    for (const Case &c : kCases) {
        std::vector<PFMCounterInfo> out;
        EXPECT_EQ(parser.parse(c.cell, data.data(), c.len, out), c.parsed) << c.len;
        EXPECT_EQ(out.size(), c.parsed ? c.len / 512 : 0u) << c.len;
        std::ostringstream csv;
        EXPECT_EQ(parser.parseToCsv(c.cell, data.data(), c.len, csv), c.rows) << c.len;
        EXPECT_EQ(csv.str().empty(), c.rows == 0) << c.len;
    }
    MiniParser empty(512, {});
    std::vector<PFMCounterInfo> out;
    EXPECT_FALSE(empty.parse(kCell, data.data(), 512, out));
    std::ostringstream csv;
    EXPECT_EQ(empty.parseToCsv(kCell, data.data(), 512, csv), 0u);
    // A stride of 0 stands for a cell type without a sample layout. No length can be split into
    // samples by it, so both forms refuse.
    MiniParser noLayout(0, {desc(0, 1, 3)});
    EXPECT_FALSE(noLayout.parse(kCell, data.data(), 512, out));
    EXPECT_EQ(noLayout.parseToCsv(kCell, data.data(), 512, csv), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(csv.str().empty());
}

TEST(CounterBufferParser, CsvRowsOfTwoSamples) {
    MiniParser parser(128, {desc(0, 1, 3), desc(1, 2, 1)});
    // The second sample uses the largest 32-bit value both as a counter slice and as the cycle
    // count, so a signed conversion would show up as -1.
    std::vector<char> data = dump(128, {{{7, 1, 1}, 100}, {{0, 4294967295u, 0}, 4294967295u}});
    std::ostringstream csv;
    EXPECT_EQ(parser.parseToCsv(kCell, data.data(), data.size(), csv), 2u);
    EXPECT_EQ(csv.str(), "7,3,100,\r\n0,4294967295,4294967295,\r\n");
}

// Runs the cell check with stdout captured, since the reason for a refusal is printed there and
// not returned. googletest allows one capture of stdout at a time, so each start must be paired
// with the fetch that ends it.
std::string checkOutput(pfm::PfmCounterBufferParser &parser, const PfmInstanceCell &cell, bool &valid) {
    testing::internal::CaptureStdout();
    valid = parser.checkCellValid(cell);
    return testing::internal::GetCapturedStdout();
}

TEST(CounterBufferParser, CellChecksPerChip) {
    struct Case {
        uint32_t arch, wrapper, instance;
        std::string line;  // empty for a valid cell
    };
    // Arch 3, 4 and 5 are wb2, jd1 and jd1s. Instance limits are inclusive and depend on chip and
    // wrapper: jd1 takes instance 16 but not 17 on wrapper 4, yet takes 40 on wrapper 5 and 1000
    // on wrapper 7.
    const Case kCases[] = {
        {4, 8, 0, "invalid pfm wrapper: 8\n"},
        {4, 7, 1000, ""},
        {4, 5, 40, ""},
        {4, 4, 16, ""},
        {4, 4, 17, "invalid pfm instance: 17\n"},
        {4, 0, 4294967295u, "invalid pfm instance: 4294967295\n"},
        {3, 4, 10, ""},
        {3, 5, 0, "invalid pfm wrapper: 5\n"},
        {3, 0, 11, "invalid pfm instance: 11\n"},
        {3, 3, 11, "invalid pfm instance: 11\n"},
        {5, 6, 500, ""},
        {5, 4, 17, "invalid pfm instance: 17\n"},
        {5, 5, 17, ""},
        // jd1s qzlink and pcie cells have no sample layout.
        {5, 7, 0, "invalid pfm wrapper: 7\n"},
        {5, 8, 0, "invalid pfm wrapper: 8\n"},
        {5, 9, 0, "invalid pfm wrapper: 9\n"},
    };
    for (const Case &c : kCases) {
        auto parser = pfm::makePfmCounterBufferParser(static_cast<pfm::PfmArchType>(c.arch));
        bool valid = false;
        EXPECT_EQ(checkOutput(*parser, {0, c.wrapper, c.instance, 0}, valid), c.line)
            << c.arch << " " << c.wrapper << " " << c.instance;
        EXPECT_EQ(valid, c.line.empty()) << c.arch << " " << c.wrapper << " " << c.instance;
    }
}

TEST(CounterBufferParser, InvalidCellParsesNothing) {
    auto parser = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1);
    std::vector<char> data(512, 0);
    std::vector<PFMCounterInfo> out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parser->parseCounter({0, 8, 0, 0}, data.data(), 512, out, {desc(0, 1, 1)}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid pfm wrapper: 8\n");
    EXPECT_TRUE(out.empty());
}

TEST(CounterBufferParser, ChipStrides) {
    // The row index is the arch number minus 3, so the rows must stay in arch order. A stride of 0
    // marks a type without a sample layout, such as jd1 types 10 and 11.
    const std::vector<uint32_t> kStrides[] = {
        // wb2, jd1, jd1s for enclosure types 0-11
        {512, 512, 512, 256, 512, 512, 512, 512, 512, 512, 512, 512},
        {512, 256, 512, 512, 512, 512, 512, 128, 128, 128, 0, 0},
        {256, 512, 512, 512, 512, 512, 128, 0, 0, 0, 0, 0},
    };
    for (uint32_t arch = 3; arch <= 5; ++arch) {
        auto parser = pfm::makePfmCounterBufferParser(static_cast<pfm::PfmArchType>(arch));
        for (uint32_t type = 0; type < 12; ++type) {
            EXPECT_EQ(parser->getCounterStrideBytes(type), kStrides[arch - 3][type]) << arch << " type " << type;
        }
    }
    EXPECT_EQ(pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1)->counterCount(), 4180u);
    EXPECT_EQ(pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_WB2)->counterCount(), 1772u);
    EXPECT_EQ(pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1S)->counterCount(), 2679u);
}

TEST(CounterBufferParser, RegionOfACell) {
    auto jd1 = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1);
    // Instance 3 of an MPX wrapper is an MPE cell (type 3); the MPE bits of its group go.
    ASSERT_EQ(jd1->getEnclosureType(0, 3), 3u);
    // 0x1A is binary 11010, and its low three bits leave group 2. Comparing addresses shows that
    // the parser hands out the table's own list, not an equal copy.
    EXPECT_EQ(&jd1->getCounters({0, 0, 3, 0x1A}), &pfm::jd1::getCounterDescList({3, 2}));
    // Needed because lookups of unknown regions could share one empty list, and the address check
    // alone would then pass without a region being found.
    EXPECT_FALSE(jd1->getCounters({0, 0, 3, 0x1A}).empty());
    // Other types keep the whole group: no region has group 0x1A.
    ASSERT_EQ(jd1->getEnclosureType(0, 1), 1u);
    EXPECT_EQ(&jd1->getCounters({0, 0, 1, 0x1A}), &pfm::jd1::getCounterDescList({1, 0x1A}));
    EXPECT_EQ(&jd1->getCounters({0, 0, 1, 2}), &pfm::jd1::getCounterDescList({1, 2}));

    auto jd1s = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1S);
    const uint32_t mpe = pfm::jd1s::getEnclosureType(0, 0);
    ASSERT_EQ(mpe, 2u);
    // 0x19 is binary 11001, so the low three bits leave group 1. The type whose group is folded
    // differs by chip: 2 on jd1s, 3 on jd1.
    EXPECT_EQ(&jd1s->getCounters({0, 0, 0, 0x19}), &pfm::jd1s::getCounterDescList({2, 1}));
    EXPECT_FALSE(jd1s->getCounters({0, 0, 0, 0x19}).empty());

    auto wb2 = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_WB2);
    const uint32_t type = pfm::wb2::getEnclosureType(5);
    EXPECT_EQ(&wb2->getCounters({0, 3, 5, 1}), &pfm::wb2::getCounterDescList({type, 1}));
    // The wrapper makes no difference to the type here: even 99 gives the type of instance 5.
    EXPECT_EQ(wb2->getEnclosureType(99, 5), type);
}

// A jd1 parser whose blocks are typed differently: the region follows the override.
class RetypedJd1 : public pfm::JD1PfmCounterBufferParser {
public:
    uint32_t getEnclosureType(uint32_t, uint32_t) override { return 3; }
};

TEST(CounterBufferParser, Jd1RegionFollowsAnOverriddenType) {
    RetypedJd1 parser;
    // Shows that getCounters asks the virtual getEnclosureType rather than the table function: the
    // cell on wrapper 5 gets type 3, whose folding turns 0x0B, binary 1011, into group 3.
    EXPECT_EQ(&parser.getCounters({0, 5, 0, 0x0B}), &pfm::jd1::getCounterDescList({3, 3}));
}

TEST(CounterBufferParser, D2dClock) {
    auto jd1 = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1);
    auto wb2 = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_WB2);
    auto jd1s = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1S);
    for (uint32_t w = 0; w < 9; ++w) {
        EXPECT_EQ(jd1->needFillD2dClock(w), w == 6) << w;
        EXPECT_FALSE(wb2->needFillD2dClock(w)) << w;
        EXPECT_FALSE(jd1s->needFillD2dClock(w)) << w;
    }
    // The result is the product of both arguments divided by 100000000: 800000000 * 25600 /
    // 100000000 = 204800. In the next check the product stays below the divisor, and integer
    // division leaves 0.
    EXPECT_EQ(jd1->getD2dDeltaClock(800000000, 25600), 204800u);
    EXPECT_EQ(jd1->getD2dDeltaClock(99999999, 1), 0u);
    // The product is formed in 64 bits and the quotient cut to 32 bits.
    EXPECT_EQ(jd1->getD2dDeltaClock(4000000000ull, 4000000000u), static_cast<uint32_t>(160000000000ull));
    // The other chips return 0 for arguments that give jd1 a nonzero value, in line with
    // needFillD2dClock being false for them.
    EXPECT_EQ(wb2->getD2dDeltaClock(800000000, 25600), 0u);
    EXPECT_EQ(jd1s->getD2dDeltaClock(800000000, 25600), 0u);
}

}  // namespace
