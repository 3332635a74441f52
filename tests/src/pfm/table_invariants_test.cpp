// Rules that every row of a chip's built tables obeys, checked over the whole table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/src/pfm/chip_tables.h"

namespace pfm_test {
namespace {

using pfm::PerfCounterDesc;
using pfm::PerfCounterRegion;

using TablesFn = const ChipTables &(*)();

// Checks the counter tables of every chip against each other, with one set of tests run per chip.
// The parameter is a function returning the chip's tables; each test walks the region summaries in
// table order and looks up the descriptor list of every region. Summaries, descriptor lists, the
// id-to-region lookup and the totals describe the same data from different sides, so a change to
// one has to be matched in the others. Table order matters, because counter ids are handed out by
// first appearance.
class TableInvariants : public ::testing::TestWithParam<TablesFn> {
protected:
    const ChipTables &chip() const { return GetParam()(); }
    static PerfCounterRegion region(const RegionSummary &s) { return {s.enclosureType, s.group}; }
};

TEST_P(TableInvariants, RegionsMatchTheirHeadLinesAndTotals) {
    const ChipTables &c = chip();
    ASSERT_EQ(c.table.size(), c.regionCount);
    uint32_t rows = 0;
    std::set<uint32_t> seen;
    for (const RegionSummary &s : c.table) {
        SCOPED_TRACE(testing::Message() << "region (" << s.enclosureType << ", " << s.group << ")");
        const auto &list = c.descList(region(s));
        ASSERT_EQ(list.size(), s.rows);
        // lastWord is inclusive, so the number of words used is one more than the last row's.
        EXPECT_EQ(list.back().lastWord + 1, s.wordsUsed);
        uint32_t repeated = 0;
        std::vector<uint32_t> fresh;
        for (const PerfCounterDesc &d : list) {
            if (seen.count(d.counterId)) {
                ++repeated;
            } else {
                fresh.push_back(d.counterId);
            }
        }
        // Ids join the set only after the whole list has been compared. Adding them in the loop
        // above would count an id that occurs twice in this region as a repeat from an earlier
        // one.
        for (const PerfCounterDesc &d : list) {
            seen.insert(d.counterId);
        }
        EXPECT_EQ(repeated, s.repeatedRows);
        // newIdEnd is exclusive: a region whose new ids run from 10 to 14 has newIdFirst 10 and
        // newIdEnd 15. Regions that only repeat known ids have both equal.
        ASSERT_EQ(fresh.size(), s.newIdEnd - s.newIdFirst);
        for (size_t i = 0; i < fresh.size(); ++i) {
            EXPECT_EQ(fresh[i], s.newIdFirst + i);
        }
        rows += list.size();
    }
    EXPECT_EQ(rows, c.rowCount);
    EXPECT_EQ(seen.size(), c.idCount);
}

TEST_P(TableInvariants, IdsFollowFirstAppearanceWithOneNameAndWidthEach) {
    const ChipTables &c = chip();
    std::map<std::string, uint32_t> idOfName;
    std::vector<std::string> nameOfId;
    std::vector<uint32_t> widthOfId;
    for (const RegionSummary &s : c.table) {
        std::set<std::string> inList;
        for (const PerfCounterDesc &d : c.descList(region(s))) {
            SCOPED_TRACE(testing::Message() << "(" << s.enclosureType << ", " << s.group << ") " << d.name);
            EXPECT_TRUE(inList.insert(d.name).second) << "counter listed twice in one region";
            auto it = idOfName.find(d.name);
            if (it == idOfName.end()) {
                // Ids are dense and start at 0, so the number of names seen so far is the next id.
                // This has to be fatal, since widthOfId is indexed by id further down.
                ASSERT_EQ(d.counterId, nameOfId.size()) << "a new name takes the next id";
                idOfName.emplace(d.name, d.counterId);
                nameOfId.push_back(d.name);
                widthOfId.push_back(d.wordCount);
            } else {
                EXPECT_EQ(d.counterId, it->second);
                EXPECT_EQ(d.wordCount, widthOfId[it->second]);
            }
        }
    }
    EXPECT_EQ(nameOfId.size(), c.idCount);
}

TEST_P(TableInvariants, RowsArePackedFromWordZeroAndFitTheCellWithTheLastWordFree) {
    const ChipTables &c = chip();
    for (const RegionSummary &s : c.table) {
        SCOPED_TRACE(testing::Message() << "region (" << s.enclosureType << ", " << s.group << ")");
        const auto &list = c.descList(region(s));
        ASSERT_FALSE(list.empty());
        // The first word the next row must start at. A two-word counter at word 0 has lastWord 1,
        // so its successor begins at 2; a gap and an overlap both fail.
        uint32_t next = 0;
        for (const PerfCounterDesc &d : list) {
            EXPECT_EQ(d.firstWord, next) << d.name;
            EXPECT_GE(d.wordCount, 1u) << d.name;
            EXPECT_EQ(d.lastWord, d.firstWord + d.wordCount - 1) << d.name;
            next = d.lastWord + 1;
        }
        ASSERT_LT(s.enclosureType, c.cellWords.size());
        // The last word of a cell holds the cycle count. In a cell of 16 words, counters may reach
        // word 14 but not 15.
        EXPECT_LT(list.back().lastWord, c.cellWords[s.enclosureType] - 1) << "the cycle word is a counter's";
    }
}

TEST_P(TableInvariants, RegionTableIsTheInverseOfTheDescriptorTableInTableOrder) {
    const ChipTables &c = chip();
    // The inverse is rebuilt here from the descriptor lists, indexed by counter id. Regions are
    // appended in table order, and the comparison below is position by position, so the lookup
    // must keep that order too.
    std::vector<std::vector<PerfCounterRegion>> expected(c.idCount);
    for (const RegionSummary &s : c.table) {
        for (const PerfCounterDesc &d : c.descList(region(s))) {
            ASSERT_LT(d.counterId, c.idCount);
            expected[d.counterId].push_back(region(s));
        }
    }
    size_t entries = 0;
    for (uint32_t id = 0; id < c.idCount; ++id) {
        const std::vector<PerfCounterRegion> got = c.regions(id);
        ASSERT_EQ(got.size(), expected[id].size()) << "id " << id;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].enclosureType, expected[id][i].enclosureType) << "id " << id;
            EXPECT_EQ(got[i].group, expected[id][i].group) << "id " << id;
            // A counter may appear in several groups, but all of them belong to one enclosure
            // type.
            EXPECT_EQ(got[i].enclosureType, got[0].enclosureType) << "id " << id << " crosses types";
        }
        entries += got.size();
    }
    EXPECT_EQ(entries, c.rowCount);
    // The first id past the end is answered with an empty list.
    EXPECT_TRUE(c.regions(c.idCount).empty());
}

TEST_P(TableInvariants, NoRegionOutsideTheTableHasRows) {
    const ChipTables &c = chip();
    std::set<uint32_t> inTable;
    for (const RegionSummary &s : c.table) {
        inTable.insert(region(s).key());
    }
    // A region that surely has no rows supplies the shared empty list. Comparing addresses below
    // shows that every unknown region gets this same object, which is stricter than merely being
    // empty.
    const auto &empty = c.descList({0xFFFFu, 0});
    ASSERT_TRUE(empty.empty());
    // Runs two types past the last known one, so the lookup is also tried beyond the end of its
    // table.
    for (uint32_t t = 0; t <= c.cellWords.size() + 1; ++t) {
        for (uint32_t g = 0; g < 40; ++g) {
            const auto &list = c.descList({t, g});
            if (inTable.count(PerfCounterRegion{t, g}.key())) {
                EXPECT_FALSE(list.empty()) << t << ", " << g;
            } else {
                EXPECT_EQ(&list, &empty) << t << ", " << g;
            }
        }
    }
}

// A new chip is covered by adding its table function here. Its name becomes part of the test
// names, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Chips, TableInvariants, ::testing::Values(&jd1Tables, &wb2Tables, &jd1sTables),
                         [](const testing::TestParamInfo<TablesFn> &info) { return info.param().name; });

// Group counts equal the number of regions of each type in the table for jd1 and jd1s.
// (wb2's block table gives other counts; see the topology tests.)
TEST(TableGroupCounts, MatchTheRegionsOfEachTypeForJd1AndJd1s) {
    for (TablesFn fn : {&jd1Tables, &jd1sTables}) {
        const ChipTables &c = fn();
        std::vector<uint32_t> perType(c.cellWords.size(), 0);
        for (const RegionSummary &s : c.table) {
            // perType holds how many regions of this type came before, which is also the group
            // number expected next. Groups of a type must therefore appear in ascending order.
            EXPECT_EQ(s.group, perType[s.enclosureType]) << c.name << ": groups run from 0 without a gap";
            ++perType[s.enclosureType];
        }
        for (uint32_t t = 0; t < perType.size(); ++t) {
            EXPECT_EQ(c.groupCount(t), perType[t]) << c.name << " type " << t;
        }
        // One past the last type has no groups and must give 0.
        EXPECT_EQ(c.groupCount(perType.size()), 0u) << c.name;
    }
}

}  // namespace
}  // namespace pfm_test
