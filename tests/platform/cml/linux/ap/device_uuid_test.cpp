/*
 * Checks the chain from raw efuse bits to a device uuid, one link at a time. The SHA-1 tests pin
 * the digest and its uuid form, and the uuid tests then use sha1Uuid itself to state what they
 * expect of hashed chip keys. The efuse tests build bit windows with Fuses and pass them to
 * decodeEfuse, looking both at the overall state and at the state of single fields, since a failed
 * decode can still carry values. The last test hooks the process-wide logger and has to put it
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cml/linux/ap/device_uuid.h"
#include "sdk/log.h"

namespace {

using qzmp::EfuseData;

std::string sha1Hex(const std::string &text, size_t piece = 0) {
    qzmp::Sha1 s;
    // A piece of 0 means the whole text at once. The extra 1 keeps the step above zero for an
    // empty text, where the loop makes no update call and the digest is taken straight away.
    if (piece == 0) piece = text.size() + 1;
    for (size_t i = 0; i < text.size(); i += piece) s.update(text.data() + i, std::min(piece, text.size() - i));
    auto d = s.digest();
    std::string hex;
    char buf[3];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

TEST(Sha1, StandardVectors) {
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // These 56 bytes leave too little room in the 64-byte block for the padding and length, so the
    // digest needs a second block.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes run through many blocks. The sizes 63, 64 and 65 used below fall just under,
    // on and just over the block size, which exercises the buffering between updates.
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Fed in uneven pieces the digest is the same.
    for (size_t piece : {1, 7, 63, 64, 65})
        EXPECT_EQ(sha1Hex(std::string(1000000, 'a'), piece), "34aa973cd4c4daa4f61eeb2bdbad27316534016f") << piece;
}

// The first 32 of the 40 hex digits are grouped 8-4-4-4-12 unchanged, and the last eight,
// 9cd0d89d, are dropped.
TEST(Sha1, UuidKeepsThirtyTwoDigits) { EXPECT_EQ(qzmp::sha1Uuid("abc"), "a9993e36-4706-816a-ba3e-25717850c26c"); }

TEST(DeviceUuid, BitsKeyAndZeroUuid) {
    // The text is 64 binary digits with the highest bit first. This text, not the raw integer, is
    // what gets hashed below.
    EXPECT_EQ(qzmp::linux_::bits64(1), std::string(63, '0') + "1");
    EXPECT_EQ(qzmp::linux_::bits64(0x8000000000000000ULL), "1" + std::string(63, '0'));
    // C's halves swap; A and B overlap it and are ORed in.
    EXPECT_EQ(qzmp::linux_::efuseChipKey(0, 0, 0x0000000100000002ULL), 0x0000000200000001ULL);
    EXPECT_EQ(qzmp::linux_::efuseChipKey(1, 1, 0), (1ULL << 22) | (1ULL << 10));
    EXPECT_EQ(qzmp::linux_::zeroUuid(5), "00000000-0000-0000-0000-000000000005");
    // With a chip key of 0 nothing is hashed; the second argument is written in hex at the end of
    // a zero uuid.
    EXPECT_EQ(qzmp::linux_::chipUuid(0, 0x1a), "00000000-0000-0000-0000-00000000001a");
    EXPECT_EQ(qzmp::linux_::chipUuid(3, 0), qzmp::sha1Uuid(std::string(62, '0') + "11"));
    EXPECT_EQ(qzmp::linux_::mpcInstanceUuid(3, 0, 2, -1),
              qzmp::sha1Uuid(qzmp::linux_::bits64(3) + std::string(64, '1')));  // the sign fills the high half
    // The two instance numbers share one 64-bit word, 2 in the high half and 5 in the low half,
    // whose digits follow those of the chip key.
    EXPECT_EQ(qzmp::linux_::mpcInstanceUuid(3, 0, 2, 5),
              qzmp::sha1Uuid(qzmp::linux_::bits64(3) + qzmp::linux_::bits64(0x0000000200000005ULL)));
    // A zero chip key takes the fallback here too, and the instance numbers 2 and 5 leave no trace
    // in the result.
    EXPECT_EQ(qzmp::linux_::mpcInstanceUuid(0, 7, 2, 5), qzmp::linux_::zeroUuid(7));
}

// Efuse words with values placed at given bits.
struct Fuses {
    EfuseData d;
    Fuses(uint32_t start, uint32_t words) {
        d.startBit = start;
        d.bitCount = words * 32;
        d.words.assign(words, 0);
    }
    // Takes absolute bit numbers and subtracts startBit: with a start of 2048, bit 2512 becomes
    // 464, which is bit 16 of word 14. The range must lie inside the words allotted by the
    // constructor. Bits are only ORed in, so putting a 0 does not clear an earlier 1.
    Fuses &put(uint32_t bit, uint32_t width, uint64_t value) {
        for (uint32_t i = 0; i < width; ++i) {
            uint32_t rel = bit + i - d.startBit;
            if (value >> i & 1) d.words[rel / 32] |= 1u << (rel % 32);
        }
        return *this;
    }
};

TEST(EfuseCommand, WbDeviceIdAndCodes) {
    Fuses f(2048, 32);
    f.put(2517, 11, 0x1B).put(2512, 1, 1).put(2504, 8, 0x40).put(2496, 8, 0x77);
    f.put(2331, 5, 0x1F).put(2326, 5, 0x01).put(2314, 12, 0xABC).put(2272, 42, 0x123456789AULL);
    auto r = qzmp::decodeEfuse(qzmp::DEV_ARCH_WB2, f.d);
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.deviceId.value, 0x0340u);
    // Code A is joined from two adjacent 5-bit fields, the one at 2331 on top: 0x1F << 5 | 0x01 =
    // 0x3E1.
    EXPECT_EQ(r.value.chipCodeA.value, 0x3E1u);
    EXPECT_EQ(r.value.chipCodeB.value, 0xABCu);
    EXPECT_EQ(r.value.chipCodeC.value, 0x123456789AULL);

    f.put(2512, 1, 0);  // field 8 clear: the low byte comes from field 6
    // The bit is cleared by hand because put cannot do it. The low byte then changes from 0x40 to
    // 0x77.
    f.d.words[(2512 - 2048) / 32] &= ~(1u << ((2512 - 2048) % 32));
    EXPECT_EQ(qzmp::decodeEfuse(qzmp::DEV_ARCH_WB1, f.d).value.deviceId.value, 0x0377u);
}

TEST(EfuseCommand, LormCodes) {
    Fuses f(0, 13);
    f.put(348, 3, 7).put(340, 1, 1);  // code 15
    auto r = qzmp::decodeEfuse(qzmp::DEV_ARCH_LORM, f.d);
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.deviceId.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.deviceId.value, 0x0101u);

    Fuses zero(0, 13);  // code 0 has no device id, but the command goes on
    auto z = qzmp::decodeEfuse(qzmp::DEV_ARCH_LORM, zero.d);
    EXPECT_EQ(z.state, qzmp::QZMP_OK);
    EXPECT_EQ(z.value.deviceId.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(z.value.chipCodeC.state, qzmp::QZMP_OK);
}

TEST(EfuseCommand, PartialWindowsKeepWhatWasRead) {
    // Fields 9, 8, 7/6, 1 are inside; field 0 (2272..2313) is cut off.
    Fuses f(2314, 7);
    // Seven words hold 224 bits, but the window is cut to 214 so that it ends exactly behind the
    // 11-bit field at 2517.
    f.d.bitCount = 2528 - 2314;
    f.put(2517, 11, 0x1B).put(2314, 12, 0x123);
    auto r = qzmp::decodeEfuse(qzmp::DEV_ARCH_WB2, f.d);
    EXPECT_EQ(r.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r.value.deviceId.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.chipCodeB.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.chipCodeB.value, 0x123u);
    EXPECT_EQ(r.value.chipCodeC.state, qzmp::QZMP_NOT_SUPPORTED);
    // The bits of code A, 2326 to 2335, lie inside the window, yet A is expected to stay unread
    // once C is cut off.
    EXPECT_EQ(r.value.chipCodeA.state, qzmp::QZMP_NOT_SUPPORTED);

    // No device-id fields at all: everything at 6.
    Fuses low(2048, 8);
    auto none = qzmp::decodeEfuse(qzmp::DEV_ARCH_WB2, low.d);
    EXPECT_EQ(none.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(none.value.deviceId.state, qzmp::QZMP_NOT_SUPPORTED);
}

// The logger takes a plain function pointer, which cannot capture anything, so the lines go to a
// global that the test clears first.
std::vector<std::string> g_lines;
void collect(const char *line, uint32_t) { g_lines.emplace_back(line); }

TEST(EfuseCommand, FamilyWithoutLayout) {
    g_lines.clear();
    // The callback is set before the threshold lets lines through and removed after the threshold
    // is off again. Both are restored ahead of the ASSERT, which would otherwise return with the
    // hook still in place.
    qzsdk::logger().callback.callback.store(&collect);
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_ERROR);
    auto r = qzmp::decodeEfuse(qzmp::DEV_ARCH_JD1, Fuses(2048, 32).d);
    qzsdk::logger().callback.threshold.store(qzsdk::LOG_OFF);
    qzsdk::logger().callback.callback.store(nullptr);
    EXPECT_EQ(r.state, qzmp::QZMP_NOT_SUPPORTED);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(
        g_lines[0].find(":doExec<qzmp::QueryEfuseCmd> >> AccessPoint::doExec<QueryEfuseCmd>(): Unsupported arch =  4 "),
        std::string::npos)
        << g_lines[0];
}

}  // namespace
