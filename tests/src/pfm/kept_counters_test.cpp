// The library's own parse of a sample's cells: the counters of a request kept once per
// cell and read out of its dumps as bare numbers, beside what the parsers' records give.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "tests/src/pfm/parser/mini_parser.h"

namespace {

using pfm::PFMCounterInfo;
using pfmtest::desc;
using pfmtest::dump;
using pfmtest::kCell;
using pfmtest::MiniParser;

TEST(KeptCounters, ParseIntoTheEntriesOfTheRequest) {
    // Ids 9, 42 and 3: 9 from words 1-2, none for 42, 3 from word 0 and then word 4, the
    // later descriptor winning as in the records.
    MiniParser parser(128, {desc(0, 1, 3), desc(1, 2, 9), desc(4, 1, 3), desc(5, 1, 7)});
    pfm::KeptCounters kept;
    ASSERT_TRUE(pfm::keepCounters(parser, kCell, {9, 42, 3}, kept));
    EXPECT_EQ(kept.stride, 128u);
    std::vector<char> data = dump(128, {{{10, 1, 1, 0, 11, 5}, 100}, {{20, 2, 0, 0, 21, 6}, 150}});
    std::vector<uint32_t> out{77};  // what is already there stays
    ASSERT_TRUE(pfm::parseKept(kept, data.data(), data.size(), 3, out));
    EXPECT_EQ(out, (std::vector<uint32_t>{77, 3, 0, 11, 100, 2, 0, 21, 150}));
    // The records' values, for the same dump.
    std::vector<PFMCounterInfo> records;
    ASSERT_TRUE(parser.parse(kCell, data.data(), data.size(), records, {9, 42, 3}));
    EXPECT_EQ(records[1].counters.at(3).value, out[7]);
    EXPECT_EQ(records[1].counters.at(9).value, out[5]);

    // Lengths that are no whole number of samples append nothing; no samples is a parse.
    for (uint32_t len : {100u, 129u}) {
        EXPECT_FALSE(pfm::parseKept(kept, data.data(), len, 3, out)) << len;
        EXPECT_EQ(out.size(), 9u) << len;
    }
    EXPECT_TRUE(pfm::parseKept(kept, data.data(), 0, 3, out));
    EXPECT_EQ(out.size(), 9u);
}

TEST(KeptCounters, KeepingRefusesWhatWouldNotParse) {
    MiniParser parser(128, {desc(0, 1, 3)});
    const pfm::KeptCounters before{64, {{5, 1, 0}}};
    pfm::KeptCounters kept = before;
    // No counter of the request: refused before the cell is checked.
    EXPECT_FALSE(pfm::keepCounters(parser, kCell, {42}, kept));
    EXPECT_FALSE(pfm::keepCounters(parser, kCell, {}, kept));
    EXPECT_EQ(parser.checks, 0);
    // An invalid cell is checked (and by a chip, printed) at every try.
    EXPECT_FALSE(pfm::keepCounters(parser, {0, 99, 0, 0}, {3}, kept));
    EXPECT_FALSE(pfm::keepCounters(parser, {0, 99, 0, 0}, {3}, kept));
    EXPECT_EQ(parser.checks, 2);
    MiniParser noLayout(0, {desc(0, 1, 3)});
    EXPECT_FALSE(pfm::keepCounters(noLayout, kCell, {3}, kept));
    EXPECT_EQ(kept.stride, before.stride);
    ASSERT_EQ(kept.slices.size(), 1u);
    EXPECT_EQ(kept.slices[0].firstWord, 5u);

    auto chip = pfm::makePfmCounterBufferParser(pfm::PFM_ARCH_WB2);
    const uint32_t id = chip->getCounters({0, 0, 5, 1}).front().counterId;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pfm::keepCounters(*chip, {0, 5, 5, 1}, {id}, kept));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid pfm wrapper: 5\n");
}

}  // namespace
