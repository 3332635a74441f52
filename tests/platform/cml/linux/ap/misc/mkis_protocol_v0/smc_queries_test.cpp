// Memory EDC counters, efuse words and firmware versions from the controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;
using qzsim::le::get32;
using qzsim::le::get64;
using qzsim::le::put32;

// Exercises three controller queries of the accessor: EDC counters, efuse words and firmware
// versions. Efuse and firmware data come back inside the mailbox payload, while the EDC table goes
// through a shared buffer that the accessor allocates, maps, clears, passes to the controller by
// address, sums up and releases. The tests script the replies on p0, then check results, sent
// payloads and, for the buffer, that it is released after success and failure alike.
class SmcQueriesTest : public P0Fixture {};

// Makes 24 entries of 12 bytes, 288 in all, with the four counters in the last four bytes of each.
// The filler 0xEE is not zero, so a sum that took a byte from the wrong place would be off.
qzsim::Bytes edcTable(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    qzsim::Bytes t(288, 0xEE);  // the unread bytes of each entry
    for (size_t e = 0; e < 24; ++e) {
        t[12 * e + 8] = a;
        t[12 * e + 9] = b;
        t[12 * e + 10] = c;
        t[12 * e + 11] = d;
    }
    return t;
}

TEST_F(SmcQueriesTest, EdcCountersAreColumnSumsOfTheCopiedTable) {
    struct Case {
        const char *what;
        std::optional<uint32_t> byteCount;
        uint32_t sums[4];
    };
    // Sums are per column over the entries covered by the reported byte count: 12 bytes are one
    // entry, 288 are 24, so 255 adds up to 6120, more than a byte can hold. A count of 5000 must
    // be limited to the table, or the sum would run past the mapping.
    const Case cases[] = {
        {"the whole table", std::nullopt, {24, 0, 6120, 48}},
        {"one entry", 12u, {1, 0, 255, 2}},
        {"a count above the table", 5000u, {24, 0, 6120, 48}},
        {"nothing", 0u, {0, 0, 0, 0}},
    };
    auto acc = open(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        p0.memEdcTable(edcTable(1, 0, 255, 2), c.byteCount);
        const auto r = acc->doQueryMemEdcV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value.edcCounter0.value, c.sums[0]);
        EXPECT_EQ(r.value.edcCounter1.value, c.sums[1]);
        EXPECT_EQ(r.value.edcCounter2.value, c.sums[2]);
        EXPECT_EQ(r.value.edcCounter3.value, c.sums[3]);
        EXPECT_EQ(r.value.edcCounter3.state, qzmp::QZMP_OK);
    }
    EXPECT_TRUE(p0.allReleased());
    const auto &s = p0.smcLog().back();
    EXPECT_EQ(s.id, 28);
    EXPECT_EQ(s.words, 4);
    // The controller gets the buffer's address as 64 bits at offset 8; the first two words go out
    // as zero.
    EXPECT_EQ(get64(s.payload, 8), p0.buffers().back().address);
    EXPECT_EQ(get32(s.payload, 0), 0u);
    EXPECT_EQ(get32(s.payload, 4), 0u);
    EXPECT_EQ(p0.buffers().back().asked, 288u);
}

// The mapped table is cleared before the controller is asked: what the
// controller leaves unwritten counts as zero.
TEST_F(SmcQueriesTest, EdcTableIsClearedBeforeTheCommand) {
    // Fresh memory is full of 0x7F and the scripted controller claims 288 bytes without writing to
    // the table. Without the clearing each sum would be 24 * 127 = 3048.
    p0.freshBufferByte = 0x7F;
    p0.smc(28, 4, [](qzsim::Bytes &payload) { put32(payload, 4, 288); });
    auto acc = open(3);
    const auto r = acc->doQueryMemEdcV0();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.edcCounter0.value, 0u);
    EXPECT_EQ(r.value.edcCounter3.value, 0u);
}

TEST_F(SmcQueriesTest, EdcFailures) {
    p0.memEdcTable(edcTable(1, 1, 1, 1));
    // Only WB2 has the table: nothing is allocated elsewhere.
    for (uint32_t arch : {0u, 1u, 2u, 4u}) {
        auto acc = open(arch);
        const auto r = acc->doQueryMemEdcV0();
        EXPECT_EQ(r.state, qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.edcCounter0.state, qzmp::QZMP_NOT_SUPPORTED);
    }
    // Even the allocation request must not be made for these families.
    EXPECT_TRUE(kernel->requests().empty());

    auto acc = open(3);
    // Three failures at successive depths: the command itself, then a buffer of 100 bytes instead
    // of 288, then the mapping. The short length is reset before the last one, as it would
    // otherwise fail first.
    p0.smcSteps(28, 4, {{.ret = -1, .err = 5}});
    auto failed = acc->doQueryMemEdcV0();
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(failed.value.edcCounter0.state, qzmp::QZMP_NOT_SUPPORTED);
    p0.allocLength = 100;
    failed = acc->doQueryMemEdcV0();
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    p0.allocLength.reset();
    p0.mmapFails = true;
    failed = acc->doQueryMemEdcV0();
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    // Each of the three attempts got a buffer, and each must give it back on its error path.
    ASSERT_EQ(p0.buffers().size(), 3u);
    EXPECT_TRUE(p0.allReleased());
    EXPECT_EQ(p0.smcLog().size(), 1u);  // neither the short buffer nor the failed mapping reached the controller
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "E queryMemEdcV0 >> queryMemEdcV0() shared memory is shorter than the table! length: 100 ");
    EXPECT_EQ(lines[2], "E queryMemEdcV0 >> queryMemEdcV0() failed to map memory! ");
}

// The reply has 14 words but only the first 13 are efuse data: 13 * 32 = 416 bits, ending with
// 0x100C. The start bit is reported as 0, and the payload goes out all zero although 2048 and 1024
// were asked for.
TEST_F(SmcQueriesTest, LormEfuseIgnoresTheParameter) {
    p0.smc(8, 14, [](qzsim::Bytes &payload) {
        for (uint32_t i = 0; i < 14; ++i) put32(payload, 4 * i, 0x1000 + i);
    });
    auto acc = open(1);
    const auto r = acc->doQueryEfuseDataV0({2048, 1024});
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.startBit, 0u);
    EXPECT_EQ(r.value.bitCount, 416u);
    ASSERT_EQ(r.value.words.size(), 13u);
    EXPECT_EQ(r.value.words.front(), 0x1000u);
    EXPECT_EQ(r.value.words.back(), 0x100Cu);
    EXPECT_EQ(p0.smcLog()[0].payload, qzsim::Bytes(256, 0));
}

TEST_F(SmcQueriesTest, WbEfuseFromTheStartBit) {
    // Three leading words come before the 32 data words, so the data begins at word 3. The
    // callback changes the bit count to 1000, which shows that the result takes it from the reply
    // and not from the 1024 requested; 1000 bits still need 32 words.
    p0.smc(8, 35, [](qzsim::Bytes &payload) {
        put32(payload, 4, 1000);
        put32(payload, 8, 0xDEAD);
        for (uint32_t i = 3; i < 35; ++i) put32(payload, 4 * i, i);
    });
    for (uint32_t arch : {2u, 3u}) {
        SCOPED_TRACE(arch);
        p0.clearLog();
        auto acc = open(arch);
        const auto r = acc->doQueryEfuseDataV0({2048, 1024});
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value.startBit, 2048u);
        EXPECT_EQ(r.value.bitCount, 1000u);
        ASSERT_EQ(r.value.words.size(), 32u);
        EXPECT_EQ(r.value.words.front(), 3u);
        EXPECT_EQ(r.value.words.back(), 34u);
        const auto &s = p0.smcLog().at(0);
        EXPECT_EQ(get32(s.payload, 0), 2048u);
        EXPECT_EQ(get32(s.payload, 4), 1024u);
    }
}

TEST_F(SmcQueriesTest, EfuseFailures) {
    auto jd1 = open(4);
    const auto none = jd1->doQueryEfuseDataV0({0, 32});
    EXPECT_EQ(none.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(p0.smcLog().empty());
    p0.smc(8, 35, [](qzsim::Bytes &payload) { put32(payload, 12, 99); });
    // This step fails but writes its reply all the same. Data that arrives with an error must be
    // dropped, so the result stays empty.
    p0.smcSteps(8, 35, {{.ret = -1, .err = 5, .writes = true}});
    auto wb1 = open(2);
    const auto failed = wb1->doQueryEfuseDataV0({2048, 1024});
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(failed.value.bitCount, 0u);
    EXPECT_TRUE(failed.value.words.empty());
}

// Two maps of one interface are independent and their callables reach the
// same accessor.
TEST_F(SmcQueriesTest, VersionMapsBindTheAccessor) {
    p0.smc(8, 14, [](qzsim::Bytes &) {});
    auto acc = open(1);
    auto first = acc->queryEfuseDataImpls();
    const auto second = acc->queryEfuseDataImpls();
    first.clear();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.at(0)({0, 0}).state, qzmp::QZMP_OK);
    EXPECT_EQ(acc->queryEfuseDataImpls().at(0)({0, 0}).value.bitCount, 416u);
    // Two calls gave two commands: building the maps asks the controller nothing.
    EXPECT_EQ(p0.smcLog().size(), 2u);
}

// An entry is 12 bytes: 8 for the name and 4 for the version. Clearing first pads short names with
// zeros; a name of 8 characters fills the field and has no closing zero.
void fwEntry(qzsim::Bytes &payload, size_t e, const std::string &name, uint32_t version) {
    std::memset(payload.data() + 12 * e, 0, 8);
    std::memcpy(payload.data() + 12 * e, name.data(), std::min<size_t>(name.size(), 8));
    put32(payload, 12 * e + 8, version);
}

TEST_F(SmcQueriesTest, FirmwareVersionsByName) {
    // 21 words are 84 bytes, exactly seven entries. Two repeat a name, so five remain. The empty
    // name counts as a name like the others: 41 is kept and 42 dropped.
    p0.smc(11, 21, [](qzsim::Bytes &payload) {
        fwEntry(payload, 0, "qz-bios", 10203);
        fwEntry(payload, 1, "rtos", 20000);
        fwEntry(payload, 2, "qz-bios", 99999);  // a later entry of a name is dropped
        fwEntry(payload, 3, "eightchr", 8);     // no closing zero byte
        fwEntry(payload, 4, "", 41);
        fwEntry(payload, 5, "", 42);
        fwEntry(payload, 6, "pmu", 7);
        payload[84] = 'X';  // beyond the reply: never read
    });
    for (uint32_t arch : {1u, 3u, 4u}) {
        SCOPED_TRACE(arch);
        auto acc = open(arch);
        const auto r = acc->doQuerySmcFwVersionV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        const auto &m = r.value;
        ASSERT_EQ(m.size(), 5u);
        EXPECT_EQ(m.at("qz-bios").value, 10203u);
        EXPECT_EQ(m.at("rtos").value, 20000u);
        EXPECT_EQ(m.at("eightchr").value, 8u);
        EXPECT_EQ(m.at("").value, 41u);
        EXPECT_EQ(m.at("pmu").state, qzmp::QZMP_OK);
    }
    // A positive return is a failure too, not only -1, and the map then stays empty.
    p0.smcSteps(11, 21, {{.ret = 1}});
    auto acc = open(1);
    const auto failed = acc->doQuerySmcFwVersionV0();
    EXPECT_EQ(failed.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(failed.value.empty());
}

}  // namespace
