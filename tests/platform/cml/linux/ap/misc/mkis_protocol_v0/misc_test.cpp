// Resets, virtual-GPU queries, ECC pages and mode, and the peer-to-peer
// capability over protocol 0.
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// Checks resets, virtual-GPU queries, ECC page lists and mode, and peer-to-peer status by
// comparing raw driver records with the accessor's results. A test installs a handler per request
// code, calls the accessor, and then reads the bytes that were sent. The page-list handlers act as
// a driver that writes through the buffer address in the record. Most tests end by making the same
// codes fail, to pin down what a caller gets in that case. The handlers use fixed byte offsets, so
// a change to a record layout has to be made here as well.
constexpr uint32_t kResetGpu = 0x40044DBBu;
constexpr uint32_t kResetHwErr = 0x40084DBDu;
constexpr uint32_t kResetEvents = 0x40104DE1u;
constexpr uint32_t kResetDevice = 0x40044DEAu;
constexpr uint32_t kVgpuUtil = 0x80084DD0u;
constexpr uint32_t kVgpuMem = 0x80184DD1u;
constexpr uint32_t kRetiredCount = 0x80084DE5u;
constexpr uint32_t kRetiredInfo = 0x80104DE6u;
constexpr uint32_t kPendingInfo = 0x80104DE7u;
constexpr uint32_t kEccMode = 0x80024DE8u;
constexpr uint32_t kSetEccMode = 0xC0044DE9u;
constexpr uint32_t kP2p = 0x80304DABu;

class MiscTest : public QueryFixture {};

TEST_F(MiscTest, ResetsSendTheirRecordAndPassTheOutcomeOn) {
    // The handlers do nothing, because these requests are judged by what they send and by the
    // state they return.
    for (uint32_t code : {kResetGpu, kResetHwErr, kResetEvents, kResetDevice, kSetEccMode}) reply(code, [](Bytes &) {});
    auto acc = open();
    for (bool container : {true, false}) {
        inContainer(container);
        EXPECT_EQ(acc->doResetGpuV0().state, QZMP_OK);
    }
    // The reset record holds the container flag: 1 for the first call, made inside a container,
    // and 0 for the second.
    EXPECT_EQ(sent(kResetGpu), (std::vector<Bytes>{{1, 0, 0, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(acc->doResetGpuHwErrorCountsV0({0x0102030405060708ull}).state, QZMP_OK);
    // A value with eight different bytes shows up a swapped byte order or a cut to 32 bits.
    EXPECT_EQ(get64(sent(kResetHwErr)[0], 0), 0x0102030405060708ull);
    EXPECT_EQ(acc->doResetDeviceEventMsgsV0().state, QZMP_OK);
    EXPECT_EQ(sent(kResetEvents)[0], Bytes(16, 0));
    EXPECT_EQ(acc->doResetDeviceV0().state, QZMP_OK);
    EXPECT_EQ(sent(kResetDevice)[0], Bytes(4, 0));
    EXPECT_EQ(acc->doSetEccModeV0(ECC_MODE_1).state, QZMP_OK);
    EXPECT_EQ(sent(kSetEccMode)[0], (Bytes{1, 0, 0, 0}));

    // From here on the same codes fail, and the state has to follow.
    for (uint32_t code : {kResetGpu, kResetHwErr, kResetEvents, kResetDevice, kSetEccMode}) fail(code);
    EXPECT_EQ(acc->doResetGpuV0().state, QZMP_FAILURE);
    EXPECT_EQ(acc->doResetGpuHwErrorCountsV0({}).state, QZMP_FAILURE);
    EXPECT_EQ(acc->doResetDeviceEventMsgsV0().state, QZMP_FAILURE);
    EXPECT_EQ(acc->doResetDeviceV0().state, QZMP_FAILURE);
    EXPECT_EQ(acc->doSetEccModeV0(ECC_MODE_0).state, QZMP_FAILURE);
}

TEST_F(MiscTest, VirtualGpuUtilisationAndMemory) {
    reply(kVgpuUtil, [](Bytes &r) { put32(r, 4, 63); });
    reply(kVgpuMem, [](Bytes &r) {
        // In the reply the total is at offset 8 and the used amount at 16. Their values differ, so
        // mixing up the two fields would be noticed.
        put64(r, 8, 8ull << 30);
        put64(r, 16, 1ull << 30);
    });
    auto acc = open();
    const auto util = acc->doQueryVgpuUtilV0(12);
    EXPECT_EQ(util.state, QZMP_OK);
    EXPECT_EQ(util.value, 63u);
    EXPECT_EQ(get32(sent(kVgpuUtil)[0], 0), 12u);
    const auto mem = acc->doQueryVgpuMemInfoV0(13);
    ASSERT_EQ(mem.state, QZMP_OK);
    EXPECT_EQ(mem.value.used.value, 1ull << 30);
    EXPECT_EQ(mem.value.total.value, 8ull << 30);
    EXPECT_EQ(get32(sent(kVgpuMem)[0], 0), 13u);

    fail(kVgpuUtil);
    fail(kVgpuMem);
    const auto badUtil = acc->doQueryVgpuUtilV0(12);
    EXPECT_EQ(badUtil.state, QZMP_FAILURE);
    // After a failure the value is 0, which is also a possible load, so callers have to look at
    // the state.
    EXPECT_EQ(badUtil.value, 0u);
    const auto badMem = acc->doQueryVgpuMemInfoV0(13);
    EXPECT_EQ(badMem.state, QZMP_FAILURE);
    // The outer state says that the query failed, while the fields inside are marked as not
    // supported.
    EXPECT_EQ(badMem.value.used.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(badMem.value.total.state, QZMP_NOT_SUPPORTED);
}

// The driver of the two page lists: writes min(capacity, `filled`) entries
// into the caller's buffer, and `filled` back into the count.
void retiredDriver(Bytes &r, uint32_t filled) {
    const uint32_t capacity = get32(r, 4);
    // The record carries the address of the caller's buffer as a 64-bit number, which is turned
    // back into a pointer as a driver would do.
    auto *buf = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(get64(r, 8)));
    for (uint32_t i = 0; i < filled && i < capacity; ++i) {
        // The filler makes a read from a wrong offset give an obviously wrong value.
        Bytes e(32, 0xEE);
        put64(e, 0, 0x1000 + i);
        put64(e, 8, 0x2000 + i);
        std::memcpy(buf + 32 * i, e.data(), e.size());
    }
    // The count is written back uncapped: with room for 4 and 10 filled, 4 entries are written but
    // 10 is reported. The accessor has to limit what it reads.
    put32(r, 4, filled);
}

void pendingDriver(Bytes &r, uint32_t filled) {
    // In this record the count at offset 0 is both the capacity going in and the filled number
    // coming out. Entries are 40 bytes, with a 32-bit word at 0 and 64-bit words at 8 and 16.
    const uint32_t capacity = get32(r, 0);
    auto *buf = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(get64(r, 8)));
    for (uint32_t i = 0; i < filled && i < capacity; ++i) {
        Bytes e(40, 0xEE);
        put32(e, 0, 0x30 + i);
        put64(e, 8, 0x4000 + i);
        put64(e, 16, 0x5000 + i);
        std::memcpy(buf + 40 * i, e.data(), e.size());
    }
    put32(r, 0, filled);
}

// The number of entries returned is the smaller of what was asked and what the driver reports. In
// the last case 4 asked and 10 reported must give 4, since a fifth entry would be read from beyond
// the buffer.
TEST_F(MiscTest, PageListsReadNoMoreThanTheBufferHolds) {
    struct Case {
        const char *what;
        uint32_t asked, filled;
        size_t entries;
    };
    const Case cases[] = {
        {"nothing asked", 0, 0, 0},
        {"fewer filled", 4, 2, 2},
        {"all filled", 4, 4, 4},
        {"a count beyond the buffer", 4, 10, 4},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        p0.clearLog();
        // The handlers capture a copy of the count, so they do not depend on the loop variable.
        const uint32_t filled = c.filled;
        reply(kRetiredInfo, [filled](Bytes &r) { retiredDriver(r, filled); });
        reply(kPendingInfo, [filled](Bytes &r) { pendingDriver(r, filled); });
        const auto retired = acc->doQueryEccRetiredPagesInfoV0({3, c.asked});
        ASSERT_EQ(retired.state, QZMP_OK);
        ASSERT_EQ(retired.value.pages.size(), c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(retired.value.pages[i].word0, 0x1000u + i);
            EXPECT_EQ(retired.value.pages[i].word1, 0x2000u + i);
        }
        const auto pending = acc->doQueryEccRetiredPagesPendingInfoV0({c.asked});
        ASSERT_EQ(pending.state, QZMP_OK);
        ASSERT_EQ(pending.value.entries.size(), c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            // Bytes 4 to 7 of an entry are not part of it.
            EXPECT_EQ(pending.value.entries[i].word0, 0x30u + i);
            EXPECT_EQ(pending.value.entries[i].word1, 0x4000u + i);
            EXPECT_EQ(pending.value.entries[i].word2, 0x5000u + i);
        }
        const auto r = sent(kRetiredInfo);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(get32(r[0], 0), 3u);
        // The log keeps the record as it was sent, so this is still the asked number although the
        // driver has since written its own count to the same offset.
        EXPECT_EQ(get32(r[0], 4), c.asked);
        // The buffer address is non-zero even when no entries are asked for.
        EXPECT_NE(get64(r[0], 8), 0u);
        EXPECT_EQ(get32(sent(kPendingInfo)[0], 0), c.asked);
    }
    fail(kRetiredInfo);
    fail(kPendingInfo);
    EXPECT_EQ(acc->doQueryEccRetiredPagesInfoV0({0, 4}).state, QZMP_FAILURE);
    EXPECT_TRUE(acc->doQueryEccRetiredPagesPendingInfoV0({4}).value.entries.empty());
}

TEST_F(MiscTest, EccCountsAndMode) {
    reply(kRetiredCount, [](Bytes &r) {
        put32(r, 0, 5);
        put32(r, 4, 6);
    });
    reply(kEccMode, [](Bytes &r) {
        // The mode reply is two single bytes, the current mode first and the pending flag second.
        r[0] = 1;
        r[1] = 0;
    });
    auto acc = open();
    const auto count = acc->doQueryEccRetiredPagesCountV0();
    EXPECT_EQ(count.state, QZMP_OK);
    EXPECT_EQ(count.value.pageCount0, 5u);
    EXPECT_EQ(count.value.pageCount1, 6u);
    const auto mode = acc->doQueryEccModeV0();
    EXPECT_EQ(mode.state, QZMP_OK);
    EXPECT_EQ(mode.value.currentMode, ECC_MODE_1);
    EXPECT_EQ(mode.value.pendingFlag, 0u);
    fail(kRetiredCount);
    fail(kEccMode);
    const auto badCount = acc->doQueryEccRetiredPagesCountV0();
    EXPECT_EQ(badCount.state, QZMP_FAILURE);
    EXPECT_EQ(badCount.value.pageCount0, 0u);
    const auto badMode = acc->doQueryEccModeV0();
    EXPECT_EQ(badMode.state, QZMP_FAILURE);
    // The mode after a failure equals a real mode, so the state alone tells the two apart.
    EXPECT_EQ(badMode.value.currentMode, ECC_MODE_0);
}

TEST_F(MiscTest, PeerToPeerStatusesAndTheLowBitsOfTheIds) {
    struct Case {
        uint32_t status;
        QzmpReturn state;
        P2pCapStatus cap;
    };
    // Statuses 2 and 3 share one capability, so from 4 on the numbers no longer match. Status 5 is
    // unknown: the query fails although the driver call itself succeeded.
    const Case cases[] = {{0, QZMP_OK, P2P_CAP_STATUS_0}, {1, QZMP_OK, P2P_CAP_STATUS_1},
                          {2, QZMP_OK, P2P_CAP_STATUS_2}, {3, QZMP_OK, P2P_CAP_STATUS_2},
                          {4, QZMP_OK, P2P_CAP_STATUS_3}, {5, QZMP_FAILURE, P2P_CAP_STATUS_0}};
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const uint32_t st = c.status;
        reply(kP2p, [st](Bytes &r) { put32(r, 44, st); });
        // Both device ids have bits set above the lower 32, which must not reach the record:
        // 0xAB00000001 is sent as 1 and 0xCD00000002 as 2.
        const auto p = acc->doQueryP2pStatusV0({0xAB00000001ull, 0xCD00000002ull, 7});
        EXPECT_EQ(p.state, c.state);
        EXPECT_EQ(p.value, c.cap);
        const auto e = errors();
        if (c.state == QZMP_OK)
            EXPECT_TRUE(e.empty());
        else
            EXPECT_EQ(e, std::vector<std::string>{"E doQueryP2pStatusV0 >> unsupported status type  5 "});
    }
    // The whole 48-byte record is compared, so the bytes between the three fields have to be zero,
    // and so does the status field at offset 44.
    Bytes want(48, 0);
    put32(want, 0, 1);
    put32(want, 20, 2);
    put32(want, 40, 7);
    EXPECT_EQ(sent(kP2p)[0], want);
    fail(kP2p);
    const auto bad = acc->doQueryP2pStatusV0({});
    EXPECT_EQ(bad.state, QZMP_FAILURE);
    EXPECT_EQ(bad.value, P2P_CAP_STATUS_0);
}

}  // namespace
