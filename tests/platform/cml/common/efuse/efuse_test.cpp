/*
 * Checks that efuse fields are cut correctly out of an array of 32-bit words. Seeded random words
 * go into the classes for two chip layouts, and getField is compared with a slow reader that
 * collects the same bits one by one. Further tests cover fields that cross a word, data windows
 * that are too small, fields a layout lacks, and a field longer than 64 bits through a layout
 * defined here. One test changes the process-wide logger and puts it back before its checks.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/cml/common/efuse/efuse_base.h"
#include "sdk/log.h"

namespace {

using qzmp::EfuseData;

// startBit is the efuse bit number of bit 0 of the first word, so field positions stay absolute
// whatever window was read. The fixed seed makes a failing case repeatable.
EfuseData randomData(uint32_t startBit, uint32_t words, uint32_t seed) {
    std::mt19937 gen(seed);
    EfuseData d;
    d.startBit = startBit;
    d.bitCount = words * 32;
    for (uint32_t i = 0; i < words; ++i) d.words.push_back(static_cast<uint32_t>(gen()));
    return d;
}

// Reads the field one bit at a time, bit s as bit 0.
uint64_t referenceField(const EfuseData &d, uint32_t s, uint32_t w) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < w; ++i) {
        // Turns the absolute bit number into a position within the window. With a start of 2048,
        // efuse bit 2313 becomes 265, which is word 8, bit 9. The field must lie inside the
        // window, since nothing is checked here.
        uint32_t rel = s + i - d.startBit;
        v |= static_cast<uint64_t>((d.words[rel / 32] >> (rel % 32)) & 1u) << i;
    }
    return v;
}

TEST(Efuse, EveryWbFieldMatchesItsBits) {
    // Field 4 is left out because this layout has none. Field 0 covers bits 2272 to 2313 and so
    // crosses from word 7 into word 8, a case that a reader of single words would get wrong.
    const struct {
        uint32_t field, start, width;
    } layout[] = {{0, 2272, 42}, {1, 2314, 12}, {2, 2326, 5}, {3, 2331, 5}, {5, 2346, 1},
                  {6, 2496, 8},  {7, 2504, 8},  {8, 2512, 1}, {9, 2517, 11}};
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        EfuseData d = randomData(2048, 32, seed);
        qzmp::WbxEfuse e(d);
        EXPECT_TRUE(e.isValid());
        for (auto f : layout) {
            auto r = e.getField(f.field);
            ASSERT_EQ(r.state, qzmp::QZMP_OK) << f.field;
            EXPECT_EQ(r.value.field, f.field);
            EXPECT_EQ(r.value.width, f.width);
            ASSERT_EQ(r.value.value.size(), 1u);
            EXPECT_EQ(r.value.value[0], referenceField(d, f.start, f.width)) << "field " << f.field;
        }
    }
}

TEST(Efuse, LormFieldsFromBitZero) {
    const struct {
        uint32_t field, start, width;
    } layout[] = {{0, 256, 42}, {1, 298, 12}, {2, 310, 5}, {3, 315, 5}, {4, 348, 3}, {5, 340, 1}};
    EfuseData d = randomData(0, 13, 7);  // 416 bits: every field is inside
    qzmp::LormEfuse e(d);
    for (auto f : layout) {
        auto r = e.getField(f.field);
        ASSERT_EQ(r.state, qzmp::QZMP_OK) << f.field;
        EXPECT_EQ(r.value.value[0], referenceField(d, f.start, f.width)) << f.field;
    }
}

TEST(Efuse, KnownBitsOfFieldZero) {
    // Field 0 of WB starts at bit 224 of data from 2048: bit 0 of word 7.
    EfuseData d;
    d.startBit = 2048;
    d.bitCount = 32 * 32;
    d.words.assign(32, 0);
    d.words[7] = 0x00000001u;  // first bit of the field
    d.words[8] = 0x00000200u;  // bit 41 of the field: efuse bit 2313 = word 8 bit 9
    qzmp::WbxEfuse e(d);
    auto r = e.getField(0);
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // Word 7 supplies the low 32 bits of the field and word 8 the next ten, so bit 9 of word 8
    // lands at 32 + 9 = 41.
    EXPECT_EQ(r.value.value[0], (1ULL << 41) | 1ULL);
}

TEST(Efuse, DataWindowLimits) {
    // Field 9 ends at bit 2527: data from 2048 must hold 480 bits.
    EfuseData d = randomData(2048, 15, 3);
    d.bitCount = 480;
    EXPECT_EQ(qzmp::WbxEfuse(d).getField(9).state, qzmp::QZMP_OK);
    // The 15 words still contain the last bit, so the refusal rests on bitCount alone.
    d.bitCount = 479;
    auto r = qzmp::WbxEfuse(d).getField(9);
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    // A failed read returns this marker as field number, with width 0 and no words, so it cannot
    // be mistaken for field 0.
    EXPECT_EQ(r.value.field, 0xFFFFFFFFu);
    EXPECT_EQ(r.value.width, 0u);
    EXPECT_TRUE(r.value.value.empty());

    // A field below the window, and a window whose words stop short of its count.
    EfuseData high = randomData(2300, 32, 4);
    // Field 0 starts at 2272, below the window start of 2300; an unchecked unsigned subtraction
    // would wrap to a huge index.
    EXPECT_EQ(qzmp::WbxEfuse(high).getField(0).state, qzmp::QZMP_FAILURE);
    // Eight words reach bit 2303 while field 0 ends at 2313. bitCount claims 1024 bits, so the
    // number of words has to be checked as well.
    EfuseData shortWords = randomData(2048, 8, 5);
    shortWords.bitCount = 1024;
    EXPECT_EQ(qzmp::WbxEfuse(shortWords).getField(0).state, qzmp::QZMP_FAILURE);

    EfuseData empty;
    qzmp::WbxEfuse none(empty);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getField(1).state, qzmp::QZMP_FAILURE);
}

// Global because the log callback is a plain function pointer and cannot capture a local list.
std::vector<std::string> g_lines;
void collect(const char *line, uint32_t) { g_lines.emplace_back(line); }

TEST(Efuse, MissingFieldIsNotSupportedAndLogged) {
    g_lines.clear();
    qzsdk::logger().callback.callback.store(&collect);
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_ERROR);
    auto r = qzmp::WbxEfuse(randomData(2048, 32, 1)).getField(4);
    auto lorm = qzmp::LormEfuse(randomData(0, 13, 1)).getField(6);
    // Logging is switched off before the callback is removed, and both happen before the checks,
    // so a failing assertion cannot leave the callback installed for later tests.
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_OFF);
    qzsdk::logger().callback.callback.store(nullptr);
    EXPECT_EQ(r.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r.value.field, 0xFFFFFFFFu);
    EXPECT_EQ(lorm.state, qzmp::QZMP_NOT_SUPPORTED);
    // One line for each of the two refused fields: 4 is missing from the WB layout and 6 from the
    // Lorm layout.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find(" efuse_layout.cpp:"), std::string::npos);
    EXPECT_NE(g_lines[0].find(":getEfuseFieldAlloc >> Efuse Field [ 4 ] is NOT supported! "), std::string::npos)
        << g_lines[0];
}

// A layout with one long field shows how fields over 64 bits are arranged.
class LongLayout final : public qzmp::EfuseLayout {
public:
    const qzmp::EfuseFieldMap &getFieldMap() const override {
        // The pair is start and width, so the field covers bits 5 to 104. The map is static
        // because it is returned by reference.
        static const qzmp::EfuseFieldMap kMap = {{0, {5, 100}}};
        return kMap;
    }
};
class LongEfuse final : public qzmp::EfuseBase {
public:
    explicit LongEfuse(const EfuseData &d) : EfuseBase(d) { setLayout(std::make_unique<LongLayout>()); }
};

TEST(Efuse, LongFieldTopBitsFirst) {
    EfuseData d = randomData(0, 4, 11);
    auto r = LongEfuse(d).getField(0);
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // 100 bits need two 64-bit words: the first is full with the top 64 bits, and the second holds
    // the remaining 36.
    ASSERT_EQ(r.value.value.size(), 2u);
    // Word 0: bits 104..41 (bit 104 at bit 63); word 1: bits 40..5, right-aligned.
    EXPECT_EQ(r.value.value[0], referenceField(d, 41, 64));
    EXPECT_EQ(r.value.value[1], referenceField(d, 5, 36));
}

}  // namespace
