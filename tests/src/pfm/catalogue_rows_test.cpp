// The constant rows of both metric catalogues: the stated counts, the families, and that
// every counter an expression names is the counter the row lists, as the chip's counter
// table names it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/pfm/counter_tables.h"
#include "src/pfm/jd1/jd1_metric_rows.h"
#include "src/pfm/wb2/wb2_metric_rows.h"

namespace {

using NameMap = std::map<std::string, uint32_t>;

// The name of every counter id, taken from the descriptors of the id's first region.
template <typename RegionsFn, typename DescFn>
NameMap namesOf(uint32_t idCount, RegionsFn regions, DescFn descList) {
    // A region's descriptor list can hold other counters too, so only descriptors with this id are
    // taken. emplace does not overwrite: if two ids shared a name, the lower one would keep it,
    // since ids are walked upwards.
    NameMap names;
    for (uint32_t id = 0; id < idCount; ++id) {
        for (const pfm::PerfCounterRegion &region : regions(id)) {
            for (const pfm::PerfCounterDesc &desc : descList(region)) {
                if (desc.counterId == id) {
                    names.emplace(desc.name, id);
                }
            }
        }
    }
    return names;
}

const NameMap &jd1Names() {
    // Built on the first call and then reused, since the walk covers ids 0 to 4179 and their
    // descriptors.
    static const NameMap names = namesOf(4180, pfm::jd1::getCounterRegions, pfm::jd1::getCounterDescList);
    return names;
}

const NameMap &wb2Names() {
    // Covers ids 0 to 1771; the wb2 rows may name only counters found in that range.
    static const NameMap names = namesOf(1772, pfm::wb2::getCounterRegions, pfm::wb2::getCounterDescList);
    return names;
}

// The counter names of an expression in the order the catalogue lists their ids: a SUM(...)
// term is written out once per index, the indices ascending, with {N} or {M} replaced.
// Words followed by "(" (SUM, ACC, min) and words with lower-case letters (time) are not
// counters. indexCount tells how many indices a name with a placeholder stands for.
std::vector<std::string> counterNames(const std::string &expr, unsigned (*indexCount)(const std::string &)) {
    // Splits text into the longest runs of letters, digits, underscores and braces, then drops the
    // runs that are not counters. Braces count as word characters so that a name such as
    // MPE{M}_TEMP_ALLOC_STALL_CDM stays whole, with its placeholder inside.
    auto words = [](const std::string &text) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < text.size()) {
            auto isWordChar = [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '{' || c == '}';
            };
            if (!isWordChar(text[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < text.size() && isWordChar(text[j])) {
                ++j;
            }
            std::string w = text.substr(i, j - i);
            // A call is recognised only when the bracket follows the word directly, without a
            // space.
            bool call = j < text.size() && text[j] == '(';
            bool lower = false;
            // Starts true and survives only if each character is a digit, so the factor 32 is
            // dropped while a name such as L2_AXI_DEST11_ADDR_WR_DATA_BEAT is kept.
            bool digits = true;
            for (char c : w) {
                lower = lower || std::islower(static_cast<unsigned char>(c));
                digits = digits && std::isdigit(static_cast<unsigned char>(c));
            }
            if (!call && !lower && !digits) {
                out.push_back(w);
            }
            i = j;
        }
        return out;
    };
    std::vector<std::string> out;
    size_t pos = 0;
    // Each pass takes the plain text up to the next SUM and then that SUM. For
    // "SUM(MPE{M}_TEMP_ALLOC_STALL_CDM) / NON_EMPTY_TASK_CYCLE_CDM / 4" the first pass yields four
    // MPE names, and the second yields NON_EMPTY_TASK_CYCLE_CDM and drops the 4.
    while (pos < expr.size()) {
        size_t sum = expr.find("SUM(", pos);
        std::vector<std::string> plain =
            words(expr.substr(pos, sum == std::string::npos ? std::string::npos : sum - pos));
        out.insert(out.end(), plain.begin(), plain.end());
        if (sum == std::string::npos) {
            break;
        }
        // sum + 3 is the opening bracket itself, so the depth becomes 1 on the first step and
        // returns to 0 at the matching close, past any nested brackets. Without a match close
        // stops at the end of the text, and the outer loop then ends.
        size_t open = sum + 3;
        int depth = 0;
        size_t close = open;
        for (; close < expr.size(); ++close) {
            depth += expr[close] == '(' ? 1 : expr[close] == ')' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        std::vector<std::string> term = words(expr.substr(open + 1, close - open - 1));
        // One count serves the whole term; if several words carry a placeholder, the last one
        // decides. The check below is not fatal, as a function that returns a value cannot use
        // ASSERT. A count of 0 adds no names, so the caller's id comparison can fail as well.
        unsigned count = 0;
        for (const std::string &w : term) {
            if (w.find('{') != std::string::npos) {
                count = indexCount(w);
            }
        }
        EXPECT_NE(count, 0u) << "a SUM without a placeholder: " << expr;
        // The index is the outer loop, so two names inside one SUM alternate: A0, B0, A1, B1. Two
        // separate SUMs give A0, A1, B0, B1 instead. The rows must list their ids in the matching
        // order.
        for (unsigned k = 0; k < count; ++k) {
            // Taken by value, because the replacement must not touch the term that the next index
            // reads again.
            for (std::string w : term) {
                size_t brace = w.find('{');
                if (brace != std::string::npos) {
                    // The placeholder is three characters long, brace to brace. Only the first one
                    // in a name is replaced.
                    w.replace(brace, 3, std::to_string(k));
                }
                out.push_back(w);
            }
        }
        pos = close + 1;
    }
    return out;
}

// jd1 decides the index count by the name: four ports, banks or MPEs, else two SMs or instances.
unsigned jd1IndexCount(const std::string &name) {
    // rfind with position 0 matches only at the start of the name, which is why "MP_CUE_" needs
    // its own entry beside "CUE_". The letter in the braces plays no part: L1_BK{N}_REQ_NUM stands
    // for four counters and PDS_IC_SM{N}_SLOT_MANAGER_NO_EMPTY_SLOTS for two.
    for (const char *four : {"CUE_", "MP_CUE_", "L1_BK", "MPE"}) {
        if (name.rfind(four, 0) == 0) {
            return 4;
        }
    }
    return 2;
}

// wb2 decides it by the placeholder: {N} two, {M} four.
unsigned wb2IndexCount(const std::string &name) { return name.find("{M}") != std::string::npos ? 4 : 2; }

// Accepts 1 to 43 characters of lower-case letters, digits and underscores. The null test has to
// come first, since the other two conditions read the string.
bool isMetricName(const char *name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > 43) {
        return false;
    }
    for (const char *p = name; *p != '\0'; ++p) {
        if (!(std::islower(static_cast<unsigned char>(*p)) || std::isdigit(static_cast<unsigned char>(*p)) ||
              *p == '_')) {
            return false;
        }
    }
    return true;
}

// The checks that hold for the rows of either chip.
template <typename Row>
void checkRowShape(const Row *rows, size_t count, const std::vector<size_t> &perCategory, size_t maxExpression,
                   const NameMap &names, unsigned (*indexCount)(const std::string &), size_t distinctIds) {
    // The sum of the category sizes must equal the row count before the loop starts, because the
    // loop indexes rows up to that sum.
    size_t total = 0;
    for (size_t n : perCategory) {
        total += n;
    }
    ASSERT_EQ(count, total);
    // One set for the whole catalogue, so a name may not repeat even in another category.
    std::set<std::string> seen;
    std::set<uint32_t> ids;
    // Runs on across categories and is not reset, which fixes the row order: by category, then by
    // type without gaps. In jd1, category 1 type 0 must be row 85, right after the 85 rows of
    // category 0.
    size_t i = 0;
    for (size_t category = 0; category < perCategory.size(); ++category) {
        for (size_t type = 0; type < perCategory[category]; ++type, ++i) {
            const Row &row = rows[i];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.category, category);
            EXPECT_EQ(row.type, type);
            EXPECT_TRUE(isMetricName(row.name));
            EXPECT_TRUE(seen.insert(row.name).second) << "name repeats";
            // The two pointer checks are fatal because strlen and the name parser read the
            // expression next.
            ASSERT_NE(row.description, nullptr);
            ASSERT_NE(row.expression, nullptr);
            EXPECT_LE(std::strlen(row.expression), maxExpression);
            ASSERT_GE(row.idCount, 1);
            std::vector<uint32_t> listed(row.ids, row.ids + row.idCount);
            std::vector<uint32_t> named;
            // The names come back in the order in which the ids should be listed, so each is
            // looked up and its id appended in turn.
            for (const std::string &counter : counterNames(row.expression, indexCount)) {
                auto it = names.find(counter);
                EXPECT_NE(it, names.end()) << counter << " is not a counter of the chip";
                // An unknown name still takes a place in the list, so the ids after it stay
                // aligned in the comparison. The filler is far above the ids in either name map,
                // so it cannot pass for one of them.
                named.push_back(it == names.end() ? 0xFFFFFFFFu : it->second);
            }
            // Order and repeats both count. For pds_inst_cache_hit_ratio the expression names the
            // request counter, the miss counter and the request counter again, so the row must
            // list 3244, 3243, 3244.
            EXPECT_EQ(named, listed) << row.expression;
            ids.insert(listed.begin(), listed.end());
        }
    }
    // Counts the different counters used by all rows together, so swapping a counter for one not
    // used elsewhere can change it even when expression and ids still agree.
    EXPECT_EQ(ids.size(), distinctIds);
}

TEST(Jd1CatalogueRows, CategoriesCountsNamesAndCountersResolve) {
    pfm::jd1::MetricRowList list = pfm::jd1::metricRows();
    // 208 is the longest expression allowed and 398 the number of different counters in use. The
    // index rule has to be the one for jd1, since the two chips expand placeholders differently.
    checkRowShape(list.rows, list.count, {85, 51, 104, 45, 4, 16}, 208, jd1Names(), jd1IndexCount, 398);
}

TEST(Wb2CatalogueRows, CategoriesCountsNamesAndCountersResolve) {
    pfm::wb2::MetricRowList list = pfm::wb2::metricRows();
    // Same checks with wb2's own limits: expressions of at most 98 characters and 315 different
    // counters.
    checkRowShape(list.rows, list.count, {10, 10, 91, 75, 11, 16}, 98, wb2Names(), wb2IndexCount, 315);
}

template <typename Row>
std::map<unsigned, size_t> familyCounts(const Row *rows, size_t count) {
    // A family without rows gets no entry, so the size of the map is the number of families in
    // use.
    std::map<unsigned, size_t> out;
    for (size_t i = 0; i < count; ++i) {
        ++out[static_cast<unsigned>(rows[i].family)];
    }
    return out;
}

TEST(Jd1CatalogueRows, FamiliesHoldTheirStatedRecordsAndInputCounts) {
    using F = pfm::jd1::FormulaFamily;
    // inputs is the length of a row's id list, with a repeated counter counted each time it is
    // listed.
    struct Family {
        F family;
        size_t records;
        unsigned inputs;
    };
    const Family families[] = {
        {F::Single, 148, 1},        {F::Scaled8, 1, 1},       {F::Scaled32, 40, 1},   {F::Scaled128, 3, 1},
        {F::Scaled16x2, 1, 1},      {F::Scaled16x4, 1, 1},    {F::Scaled8x8, 1, 1},   {F::Scaled32x4, 2, 1},
        {F::SumOfTwo, 20, 2},       {F::SumOfFour, 4, 4},     {F::SumOfTwoX32, 2, 2}, {F::SumOfFourX16, 2, 4},
        {F::Ratio1By1, 32, 2},      {F::Ratio1By2, 1, 3},     {F::Ratio1By3, 1, 4},   {F::Ratio1By4, 1, 5},
        {F::Ratio2By2, 15, 4},      {F::Ratio4By4, 5, 8},     {F::Ratio2By6, 1, 8},   {F::Ratio4By1Quarter, 1, 5},
        {F::DifferenceRatio, 1, 3}, {F::RateOverTime, 18, 1}, {F::BusyTime, 4, 2},
    };
    pfm::jd1::MetricRowList list = pfm::jd1::metricRows();
    std::map<unsigned, size_t> counts = familyCounts(list.rows, list.count);
    size_t sum = 0;
    for (const Family &f : families) {
        // operator[] adds a zero entry for a family that has no rows, so such a family is reported
        // here as a wrong count.
        EXPECT_EQ(counts[static_cast<unsigned>(f.family)], f.records) << static_cast<unsigned>(f.family);
        sum += f.records;
    }
    // After the loop each listed family has an entry, so a larger map means that some row uses a
    // family missing from the table.
    EXPECT_EQ(counts.size(), std::size(families));
    // Checks the table itself: its record counts must add up to the 305 rows that the six category
    // sizes give.
    EXPECT_EQ(sum, 305u);
    std::map<F, unsigned> inputs;
    for (const Family &f : families) {
        inputs[f.family] = f.inputs;
    }
    for (size_t i = 0; i < list.count; ++i) {
        // A family missing from the table would look up as 0 inputs here, which no row with at
        // least one counter can match.
        EXPECT_EQ(list.rows[i].idCount, inputs[list.rows[i].family]) << list.rows[i].name;
    }
}

TEST(Wb2CatalogueRows, FamiliesHoldTheirStatedRecordsAndInputCounts) {
    using F = pfm::wb2::FormulaFamily;
    struct Family {
        F family;
        size_t records;
        unsigned inputs;
    };
    // The scaled family of 16 records is split by its factor: 4 (10), 8 (2), 32 (3), 8 then 4 (1).
    const Family families[] = {
        {F::Single, 71, 1},
        {F::SumOfTwo, 45, 2},
        {F::Difference, 3, 2},
        {F::NestedDifference, 1, 3},
        {F::Times4, 10, 1},
        {F::Times8, 2, 1},
        {F::Times32, 3, 1},
        {F::Times8Then4, 1, 1},
        {F::SumOfTwoX32, 2, 2},
        {F::SumOfFourX16, 2, 4},
        {F::ClampedByteCount, 1, 3},
        {F::Ratio, 31, 2},
        {F::RatioOfSums, 28, 4},
        {F::OneMinusRatio128By16, 1, 3},
        {F::OneMinusRatio128By8, 1, 2},
        {F::OneMinusRatio32By32, 1, 2},
        {F::OneMinusRatioOfSums, 6, 4},
        {F::PerInterval, 4, 1},
    };
    pfm::wb2::MetricRowList list = pfm::wb2::metricRows();
    std::map<unsigned, size_t> counts = familyCounts(list.rows, list.count);
    size_t sum = 0;
    for (const Family &f : families) {
        // As for jd1, the lookup adds an entry for a family without rows. The size check below
        // relies on that and must stay after this loop.
        EXPECT_EQ(counts[static_cast<unsigned>(f.family)], f.records) << static_cast<unsigned>(f.family);
        sum += f.records;
    }
    EXPECT_EQ(counts.size(), std::size(families));
    // 213 is also the sum of the six wb2 category sizes, so the table accounts for the whole
    // catalogue.
    EXPECT_EQ(sum, 213u);
    std::map<F, unsigned> inputs;
    for (const Family &f : families) {
        inputs[f.family] = f.inputs;
    }
    for (size_t i = 0; i < list.count; ++i) {
        // The formula returns 0 when it gets more values than its row lists, so the length of the
        // id list has to fit the family.
        EXPECT_EQ(list.rows[i].idCount, inputs[list.rows[i].family]) << list.rows[i].name;
    }
}

TEST(Jd1CatalogueRows, OnlyTheFiveNamedRecordsRepeatACounterAndNoneSumsOverInstances) {
    const std::set<std::string> repeating = {"pds_inst_cache_hit_ratio", "mp_inst_l2_hit_ratio",
                                             "mp_tme_desc_cache_hit_ratio", "mp_inst_l0_fetch_hit_ratio",
                                             "mp_inst_l0_prefetch_hit_ratio"};
    pfm::jd1::MetricRowList list = pfm::jd1::metricRows();
    std::set<std::string> found;
    for (size_t i = 0; i < list.count; ++i) {
        const pfm::jd1::MetricRow &row = list.rows[i];
        EXPECT_FALSE(row.sumOverInstances) << row.name;
        EXPECT_STRNE(row.description, "") << row.name;
        // A set drops repeats, so it is smaller than the list when a counter occurs twice: 3244,
        // 3243, 3244 leaves two entries against an idCount of three.
        std::set<uint32_t> distinct(row.ids, row.ids + row.idCount);
        if (distinct.size() != row.idCount) {
            found.insert(row.name);
        }
    }
    // Equality works both ways: a further row that repeats a counter fails, and so does one of the
    // five that no longer does.
    EXPECT_EQ(found, repeating);
}

TEST(Wb2CatalogueRows, NineteenRecordsSumOverInstancesAndNoneRepeatsACounter) {
    // fe_geom whole, pds 55-60, tex 10, mem 7 and 8.
    std::set<std::pair<unsigned, unsigned>> expected;
    for (unsigned t = 0; t < 10; ++t) {
        expected.insert({0, t});
    }
    // Both ends are included, which gives six types. With the ten of category 0, one of category 4
    // and two of category 5 that makes 19.
    for (unsigned t = 55; t <= 60; ++t) {
        expected.insert({3, t});
    }
    expected.insert({4, 10});
    expected.insert({5, 7});
    expected.insert({5, 8});
    // A pair entered twice above would vanish silently in the set, so the expected list is checked
    // before it is used.
    ASSERT_EQ(expected.size(), 19u);
    pfm::wb2::MetricRowList list = pfm::wb2::metricRows();
    std::set<std::pair<unsigned, unsigned>> summing;
    for (size_t i = 0; i < list.count; ++i) {
        const pfm::wb2::MetricRow &row = list.rows[i];
        if (row.sumOverInstances) {
            summing.insert({row.category, row.type});
        }
        std::set<uint32_t> distinct(row.ids, row.ids + row.idCount);
        EXPECT_EQ(distinct.size(), row.idCount) << row.name;
    }
    // Compares whole sets of category and type, so a flag that moved to a neighbouring row fails
    // even though the number stays 19.
    EXPECT_EQ(summing, expected);
}

TEST(Wb2CatalogueRows, DescriptionsAreEmptyOnlyForTheFourActiveCycleRecords) {
    pfm::wb2::MetricRowList list = pfm::wb2::metricRows();
    std::set<std::string> empty;
    for (size_t i = 0; i < list.count; ++i) {
        const pfm::wb2::MetricRow &row = list.rows[i];
        // Reads the first character, so the description must not be null; an empty text is how a
        // row without a description is stored.
        if (*row.description == '\0') {
            empty.insert(row.name);
        }
        // Types 20 to 42 of the shader category, both ends included, are 23 rows whose
        // descriptions must begin with the same phrase. rfind from position 0 tests the start only
        // and does not search further.
        if (row.category == 2 && row.type >= 20 && row.type <= 42) {
            EXPECT_EQ(std::string(row.description).rfind("Cycles slot unable to issue", 0), 0u) << row.name;
        }
    }
    EXPECT_EQ(empty, (std::set<std::string>{"geom_active_cycle", "frag_active_cycle", "cdm_active_cycle",
                                            "tdm_active_cycle"}));
}

// Rows whose every field is known, one or two of each way the lists were built.
struct KnownRow {
    // category and type are the key that finds the row; the remaining fields are what it must
    // hold, with ids in listed order.
    unsigned category;
    unsigned type;
    const char *name;
    const char *expression;
    std::vector<uint32_t> ids;
};

template <typename List>
void expectKnownRow(const List &list, const KnownRow &k) {
    // Searches by key and not by index, so a row that has moved is still compared with the right
    // expectation. The first match ends the search, and reaching the end without one is reported
    // as a failure.
    for (size_t i = 0; i < list.count; ++i) {
        if (list.rows[i].category == k.category && list.rows[i].type == k.type) {
            EXPECT_STREQ(list.rows[i].name, k.name);
            EXPECT_STREQ(list.rows[i].expression, k.expression);
            EXPECT_EQ(std::vector<uint32_t>(list.rows[i].ids, list.rows[i].ids + list.rows[i].idCount), k.ids);
            return;
        }
    }
    ADD_FAILURE() << "no row " << k.category << "/" << k.type;
}

TEST(Jd1CatalogueRows, KnownRows) {
    // Written out as literals, so they also catch an error that the name table and the rows share.
    // Separate SUMs stay in separate groups: l1_prefetch_cmd_num_ratio lists its four prefetch
    // counters, 3185 to 3188, before the four request counters, 3181 to 3184. Ids therefore need
    // not ascend.
    const KnownRow rows[] = {
        {0, 0, "cdm_queue0_starve_cycle", "CDM_QUEUE0_BUFF_STALL_CYCLE", {2701}},
        {0, 47, "cdm_queue3_kernel_num_linear", "CDM_QUEUE3_LINEAR_KERNEL_NUM", {2660}},
        {0, 79, "cdm_queue3_kick_times", "CDM_QUEUE3_KICK_TIMES", {2606}},
        {0, 80, "host_irq_num", "HOST_IRQ_NUM", {2773}},
        {0,
         84,
         "cycle_comp_queue3",
         "ACC(CDM_QUEUE3_KERNEL_START_NUM) > ACC(CDM_QUEUE3_KERNEL_END_NUM) ? Time : 0",
         {2610, 2614}},
        {1,
         0,
         "pds_inst_cache_hit_ratio",
         "(PDS_INSTR_CACHE_REQ_NUM - PDS_INSTR_CACHE_MISS_NUM) / (PDS_INSTR_CACHE_REQ_NUM)",
         {3244, 3243, 3244}},
        {1,
         9,
         "pds_concurrent_slot",
         "SUM(PDS_IC_SM{N}_SLOT_MANAGER_NO_EMPTY_SLOTS) / SUM(PDS_IC_SM{N}_SLOT_MANAGER_NO_EMPTY_CYCLE)",
         {3247, 3248, 3045, 3046}},
        {2,
         10,
         "warp_alloc_cdm_stall_by_temp",
         "SUM(MPE{M}_TEMP_ALLOC_STALL_CDM) / NON_EMPTY_TASK_CYCLE_CDM / 4",
         {2049, 2050, 2051, 2052, 2194}},
        {2, 64, "warp_inst_num_log2", "CPX_ACTIVE_LOG2", {1714}},
        {2, 103, "noissue_by_mutex_lock", "WM_NOISSUE_BY_MUTEX_LOCK / WM_WAVE_FILLED_ALL_WAVE32", {1777, 1655}},
        {3,
         13,
         "l1_prefetch_cmd_num_ratio",
         "SUM(L1_BK{N}_PREFETCH_CMD_NUM) / SUM(L1_BK{N}_REQ_NUM)",
         {3185, 3186, 3187, 3188, 3181, 3182, 3183, 3184}},
        {3, 44, "l2_write_byte_num_to_dest11", "L2_AXI_DEST11_ADDR_WR_DATA_BEAT * 32", {1421}},
        {5, 15, "m1_write_llc_bytes_2", "PERF_M1_WRITE_SEC_CNT2 * 32", {4176}},
    };
    for (const KnownRow &k : rows) {
        expectKnownRow(pfm::jd1::metricRows(), k);
    }
}

TEST(Wb2CatalogueRows, KnownRows) {
    // Expressions are compared character by character, so the double space in the first one and
    // the spelling MCU_L1_BARRIR_NUM have to stay as they are. The ids behind one placeholder need
    // not be neighbours: PDS_IC_SM{N}_CDM_COEFF_SYNC_NUM stands for 722 and 777.
    const KnownRow rows[] = {
        {0,
         5,
         "primitive_generated_from_clipping",
         "CLIPPER_C_PRIMITIVES - ( PPP_C_INVOCATIONS -  PPP_CULL_KILL_PRIM_NUM)",
         {246, 243, 625}},
        {1, 8, "fbcdc_byte_written_from_cbuff_to_offchip", "SUM(FBM{M}_SLC_WR_PBE * 16)", {1721, 1722, 1723, 1724}},
        {2, 31, "warp_noissue_by_sched", "USC_NOISSUE_BY_SCHED / USC_SM_FILLED_ALL", {150, 107}},
        {2, 50, "warp_alloc_cdm_stall_by_attr", "SUM(PDS_ALLOC_CDM{N}_STALL_BY_US)", {422, 423}},
        {2, 80, "warp_inst_num_dma_barrier", "MCU_L1_BARRIR_NUM", {557}},
        {2, 90, "warp_inst_num_ap", "USC_ISSUE_AP", {67}},
        {3,
         29,
         "pds_ic_sm_cdm_coeff_sync_latency",
         "SUM(PDS_IC_SM{N}_CDM_COEFF_SYNC_NUM) / SUM(PDS_IC_SM{N}_CDM_COEFF_SYNC_INPUT_TASK)",
         {722, 777, 695, 750}},
        {3, 60, "pds_ic_sm_issue_stm_inst_num", "SUM(PDS_IC_SM{N}_ISSUE_STM_INSTR)", {660, 661}},
        {3, 74, "pds_task_alloc_vdm_stall_by_pdss", "PDS_ALLOC_VDM_STALL_BY_PDSS", {451}},
        {4,
         9,
         "total_texel_byte_read",
         "min(TF_INPUT_CYCLES_ALL * 8 * 8, MADD_L0_BANK0_INPUT_CNT * 16 + MADD_L0_BANK1_INPUT_CNT * 16)",
         {847, 926, 928}},
        {5,
         15,
         "ds_write_fbcdc_compression_ratio",
         "1 - (SUM(FBM{N}_MEM_WR_ZLS) / SUM(FBM{N}_SLC_WR_ZLS) )",
         {1766, 1767, 1758, 1759}},
    };
    for (const KnownRow &k : rows) {
        expectKnownRow(pfm::wb2::metricRows(), k);
    }
}

}  // namespace
