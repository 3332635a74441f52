/*
 * Checks how a device identity is compared, hashed and printed, and how PCI addresses and UUID
 * texts are packed, printed and parsed. The parsing tests are tables that pin down which odd
 * inputs are accepted, because splitting into fields and converting numbers follow separate rules.
 * A round trip ties printing and parsing of addresses together. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/cml/common/dev_cuid.h"

namespace {

using qzmp::DevCuid;

TEST(DevCuid, EqualityAndHash) {
    DevCuid a{qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB2, qzmp::makeSbdf(0, 1, 0, 0), 0};
    DevCuid b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qzmp::hashDevCuid(a), qzmp::hashDevCuid(b));
    DevCuid c = a;
    c.intId = 1;
    EXPECT_NE(a, c);
    // The hash is a plain sum of the four parts, so identities that differ in one part alone hash
    // differently, while other combinations may collide.
    EXPECT_NE(qzmp::hashDevCuid(a), qzmp::hashDevCuid(c));
    std::unordered_set<DevCuid> set{a, b, c};
    // a and b are equal, so three insertions leave two elements.
    EXPECT_EQ(set.size(), 2u);
}

TEST(DevCuid, HashAddsTypeAndArchAsSigned32) {
    // Sign extension turns the type into 2^64 - 1; adding 10 and 5 then wraps around to 14.
    // Without it the sum would be 0xFFFFFFFF + 15.
    DevCuid c{static_cast<qzmp::DevType>(0xFFFFFFFFu), static_cast<qzmp::DevArch>(0), 10, 5};
    // -1 widened with its sign, plus 10 and 5.
    EXPECT_EQ(qzmp::hashDevCuid(c), 14u);
    DevCuid d{qzmp::DEV_TYPE_MPCI, qzmp::DEV_ARCH_JD1, 0x100000000ULL, 7};
    EXPECT_EQ(qzmp::hashDevCuid(d), 3u + 4u + 0x100000000ULL + 7u);
}

TEST(Sbdf, PackAndPrint) {
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0, 1, 0, 0)), "0000:01:00.0");
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0x12345, 0xaf, 0x1f, 7)), "12345:af:1f.7");
    // The domain takes four digits at least, the function one at least.
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0xabc, 0x0a, 0, 0x10)), "0abc:0a:00.10");
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0x1000, 0, 0xc0, 0xf)), "1000:00:c0.f");
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0xffffffffu, 0xff, 0xff, 0xff)), "ffffffff:ff:ff.ff");
    EXPECT_EQ(qzmp::sbdfToString(qzmp::makeSbdf(0x80000000u, 0x10, 0x01, 0)), "80000000:10:01.0");
    // Bus and device are cut to eight bits, so the extra bit of 0x1ff does not spill into the
    // neighbouring field.
    EXPECT_EQ(qzmp::makeSbdf(0, 0x1ff, 0, 0), 0xff0000u);
    EXPECT_EQ(qzmp::makeSbdf(0, 0, 0x1ff, 0), 0xff00u);
}

TEST(Sbdf, Parse) {
    // The domain sits above bit 32, the bus at bit 16, the device at bit 8 and the function at bit
    // 0, so 1:af:1f.7 gives 0x100AF1F07. The domain may be empty or have up to eight characters,
    // whereas bus and device need exactly two and the function one. Refused texts must return the
    // value 0.
    const struct {
        const char *text;
        bool ok;
        uint64_t sbdf;
    } cases[] = {
        {"0000:01:00.0", true, 0x10000},
        {"1:af:1f.7", true, 0x100AF1F07ULL},
        {":01:00.0", true, 0x10000},
        {"0000:01:00.0:", true, 0x10000},  // a trailing separator adds no field
        {"0000:0g:00.0", true, 0},         // the conversion stops at g
        {"0000:1:00.0", false, 0},
        {"000000000:01:00.0", false, 0},
        {"0000:01:00", false, 0},
        {"01:00.0", false, 0},
        {"0000::00.0", false, 0},
        {"0000:01:00.00", false, 0},
        {"0000:01:00.0.", true, 0x10000},  // nor a trailing point
        {"0000:01:00..0", false, 0},       // an empty field between two points counts
        {"0000:01::", false, 0},           // an empty last field before a final separator counts
        {"0000:01:+1.0", true, 0x10100},   // the conversion takes a sign
        {" 0x1:01:00.0", true, 0x100010000ULL},
        {"", false, 0},
    };
    for (auto c : cases) {
        auto r = qzmp::parseSbdf(c.text);
        EXPECT_EQ(r.state, c.ok ? qzmp::QZMP_OK : qzmp::QZMP_FAILURE) << c.text;
        EXPECT_EQ(r.value, c.sbdf) << c.text;
    }
}

TEST(Sbdf, PrintedTextParsesBack) {
    for (uint32_t domain : {0u, 1u, 0xffffu, 0x10000u, 0xabcdef12u, 0xffffffffu})
        for (uint32_t fn = 0; fn < 16; ++fn) {
            uint64_t s = qzmp::makeSbdf(domain, 0x3b, 0x1f, static_cast<uint8_t>(fn));
            auto r = qzmp::parseSbdf(qzmp::sbdfToString(s));
            ASSERT_EQ(r.state, qzmp::QZMP_OK);
            EXPECT_EQ(r.value, s);
        }
}

TEST(Texts, UuidAndIdentity) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(qzmp::uuidToString(bytes), "00010203-0405-0607-0809-0a0b0c0d0e0f");

    DevCuid a{qzmp::DEV_TYPE_PHY, qzmp::DEV_ARCH_WB2, qzmp::makeSbdf(0, 1, 0, 0), 0};
    EXPECT_EQ(qzmp::devCuidToString(a), "0000:01:00.0-WB2-PHY-int0");
    // Type and arch values without a name print as UNKN instead of failing, so any identity can be
    // logged.
    DevCuid odd{static_cast<qzmp::DevType>(9), static_cast<qzmp::DevArch>(7), 0, 12};
    EXPECT_EQ(qzmp::devCuidToString(odd), "0000:00:00.0-UNKN-UNKN-int12");
}

TEST(Texts, U64Pair) {
    // The first three fields join into the first number and the last two into the second, 16 hex
    // digits each.
    auto r = qzmp::parseU64Pair("00010203-0405-0607-0809-0a0b0c0d0e0f");
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.first, 0x0001020304050607ULL);
    EXPECT_EQ(r.value.second, 0x08090a0b0c0d0e0fULL);
    // Only the joined lengths count.
    EXPECT_EQ(qzmp::parseU64Pair("0001020304-05-0607-08090a0b0c0d-0e0f").state, qzmp::QZMP_OK);
    // The first row lacks the fifth field and the second has 15 digits in its last half. A doubled
    // separator in the middle creates an empty field, which shifts the others and is refused,
    // unlike a separator at the very end.
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"00010203-0405-0607-0809", false},
        {"00010203-0405-0607-0809-0a0b0c0d0e0", false},
        {"", false},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f-", true},  // a trailing separator adds no field
        {"00010203-0405-0607-0809--0a0b0c0d0e0f", false},
    };
    for (auto c : cases)
        EXPECT_EQ(qzmp::parseU64Pair(c.text).state, c.ok ? qzmp::QZMP_OK : qzmp::QZMP_FAILURE) << c.text;
}

}  // namespace
