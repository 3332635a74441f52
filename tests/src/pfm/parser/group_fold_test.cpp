// The MPE bits of a cell's group: the counter-buffer parser of jd1 (type 3) and jd1s (type 2)
// drops bits 3 and up before it picks the descriptor list, so a cell of group 13 is read with
// the list of group 5. Other types, and every wb2 type, keep the whole group. Checked by
// parsing one 512-byte sample whose word i holds i + 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace pfm_test {
namespace {

using pfm::PFMCounterInfo;
using pfm::PfmInstanceCell;

constexpr uint32_t kStride = 512;
constexpr uint32_t kCycles = 0xC0FFEE;

std::vector<char> oneSample() {
    std::vector<char> out(kStride, 0);
    for (uint32_t w = 0; w < kStride / 4; ++w) {
        const uint32_t v = w + 1 == kStride / 4 ? kCycles : w + 1;
        for (int b = 0; b < 4; ++b) {
            out[w * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
        }
    }
    return out;
}

struct Probe {
    uint32_t id;
    const char *name;
    uint32_t firstWord;
    uint32_t wordCount;
    uint32_t value;  // sum of word[first + k] << k
};

struct FoldCase {
    const char *label;
    pfm::PfmArchType arch;
    PfmInstanceCell cell;
    uint32_t enclosureType;
    size_t counters;  // 0: the cell's region is not in the table and nothing is parsed
    std::vector<Probe> present;
    std::vector<uint32_t> absent;
};

void PrintTo(const FoldCase &c, std::ostream *os) { *os << c.label; }

// Counter values over words holding i + 1: one word at w gives w + 1; five words from 5 give
// 6 + 7*2 + 8*4 + 9*8 + 10*16 = 284.
const Probe kTpxRd{1859, "US_STALL_LSU_TPX_RD", 13, 1, 14};
const Probe kGroup5Last{1887, "US3_BANK_CONFLICT_NUM_RD", 112, 5, 3601};
const Probe kWave32{1655, "WM_WAVE_FILLED_ALL_WAVE32", 5, 5, 284};
const Probe kFirst{1650, "WM_NON_EMPTY_WAVE_CYCLE_ALL", 0, 1, 1};
const Probe kCdm{1797, "WM_WAVE_FILLED_CDM", 41, 5, 1400};

const FoldCase kCases[] = {
    // jd1 mpe cells (wrappers 0-3, instances 3-10).
    {"jd1_mpe_group13_reads_group5",
     pfm::PFM_ARCH_JD1,
     {0, 1, 4, 13},
     3,
     41,
     {kFirst, kWave32, kTpxRd, kGroup5Last},
     {1797, 1931}},
    {"jd1_mpe_group5", pfm::PFM_ARCH_JD1, {0, 3, 10, 5}, 3, 41, {kFirst, kWave32, kTpxRd, kGroup5Last}, {1797}},
    {"jd1_mpe_group0x1A_reads_group2", pfm::PFM_ARCH_JD1, {2, 0, 3, 0x1A}, 3, 50, {kFirst, kCdm}, {1859}},
    {"jd1_mpe_group29_reads_group5", pfm::PFM_ARCH_JD1, {0, 2, 7, 29}, 3, 41, {kTpxRd, kGroup5Last}, {}},
    // A jd1 smex cell (type 4) keeps group 13, which type 4 does not have ({4, 5} exists).
    {"jd1_smex_group13_not_folded", pfm::PFM_ARCH_JD1, {0, 0, 11, 13}, 4, 0, {}, {}},
    // jd1s mpe cells (instances 0-7, type 2): group 0x0B reads group 3.
    {"jd1s_mpe_group0x0B_reads_group3",
     pfm::PFM_ARCH_JD1S,
     {0, 0, 0, 0x0B},
     2,
     40,
     {{997, "WM_NON_EMPTY_WAVE_CYCLE_ALL", 0, 1, 1}, {1166, "MPE_SAP_INSTR_NUM", 113, 1, 114}},
     {}},
    // A jd1s type-3 cell keeps group 9 ({3, 1} exists).
    {"jd1s_type3_group9_not_folded", pfm::PFM_ARCH_JD1S, {0, 0, 8, 9}, 3, 0, {}, {}},
    // wb2 folds nothing: texas (type 4) with group 8 finds no list ({4, 0} exists).
    {"wb2_type4_group8_not_folded", pfm::PFM_ARCH_WB2, {0, 0, 0, 8}, 4, 0, {}, {}},
};

class GroupFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(GroupFold, ParsesWithTheListOfTheFoldedGroup) {
    const FoldCase &c = GetParam();
    auto parser = pfm::makePfmCounterBufferParser(c.arch);
    ASSERT_EQ(parser->getEnclosureType(c.cell.wrapper, c.cell.instance), c.enclosureType);
    ASSERT_EQ(parser->getCounterStrideBytes(c.enclosureType), kStride);
    std::vector<char> buffer = oneSample();
    std::vector<PFMCounterInfo> out;
    const bool parsed = parser->parse(c.cell, buffer.data(), kStride, out);
    if (c.counters == 0) {
        EXPECT_FALSE(parsed);
        EXPECT_TRUE(out.empty());
        return;
    }
    ASSERT_TRUE(parsed);
    ASSERT_EQ(out.size(), 1u);
    const PFMCounterInfo &info = out[0];
    // The record keeps the cell as it was configured, group bits included.
    EXPECT_EQ(info.core, c.cell.core);
    EXPECT_EQ(info.wrapper, c.cell.wrapper);
    EXPECT_EQ(info.instance, c.cell.instance);
    EXPECT_EQ(info.group, c.cell.group);
    EXPECT_EQ(info.enclosureType, c.enclosureType);
    EXPECT_EQ(info.cycles, kCycles);
    EXPECT_EQ(info.counters.size(), c.counters);
    for (const Probe &p : c.present) {
        SCOPED_TRACE(testing::Message() << "id " << p.id);
        auto it = info.counters.find(p.id);
        ASSERT_NE(it, info.counters.end());
        EXPECT_EQ(it->second.name, p.name);
        EXPECT_EQ(it->second.firstWord, p.firstWord);
        EXPECT_EQ(it->second.wordCount, p.wordCount);
        EXPECT_EQ(it->second.value, p.value);
    }
    for (uint32_t id : c.absent) {
        EXPECT_EQ(info.counters.count(id), 0u) << "id " << id;
    }
}

TEST_P(GroupFold, TextRowsUseTheSameList) {
    const FoldCase &c = GetParam();
    auto parser = pfm::makePfmCounterBufferParser(c.arch);
    std::vector<char> buffer = oneSample();
    std::ostringstream csv;
    const uint32_t rows = parser->parseToCsv(c.cell, buffer.data(), kStride, csv);
    if (c.counters == 0) {
        EXPECT_EQ(rows, 0u);
        EXPECT_TRUE(csv.str().empty());
        return;
    }
    EXPECT_EQ(rows, 1u);
    const std::string text = csv.str();
    // One value per counter, then the cycle count, each followed by ",".
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), ',')), c.counters + 1);
    EXPECT_EQ(text.rfind("1,", 0), 0u) << text.substr(0, 40);
    const std::string tail = "," + std::to_string(kCycles) + ",\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(Cells, GroupFold, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FoldCase> &info) { return info.param.label; });

// The form the performance monitor uses: only the chosen ids, still from the folded list.
TEST(GroupFold, ChosenIdsComeFromTheFoldedList) {
    auto parser = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_JD1);
    std::vector<char> buffer = oneSample();
    std::vector<PFMCounterInfo> out;
    const std::unordered_set<uint32_t> ids{kTpxRd.id, kGroup5Last.id, kCdm.id};
    ASSERT_TRUE(parser->parse({0, 1, 4, 13}, buffer.data(), kStride, out, ids));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].counters.size(), 2u);
    EXPECT_EQ(out[0].counters.at(kTpxRd.id).value, kTpxRd.value);
    EXPECT_EQ(out[0].counters.at(kGroup5Last.id).value, kGroup5Last.value);
    // An id of another group alone finds nothing in the folded list.
    out.clear();
    EXPECT_FALSE(parser->parse({0, 1, 4, 13}, buffer.data(), kStride, out, {kCdm.id}));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace pfm_test
