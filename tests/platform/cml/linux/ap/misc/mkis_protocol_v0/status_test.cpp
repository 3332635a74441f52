// GPU status, memory usage and the per-process queries over protocol 0.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// The codes select which simulated answer reply() and fail() set and which requests sent()
// returns. Bits 16 to 29 of each hold the record length in bytes: 0x48 is 72 for the first and
// 0x58 is 88 for the second, the sizes asserted below, so a layout change also changes the code.
constexpr uint32_t kStatusV0 = 0xC0484D05u;
constexpr uint32_t kStatusV1 = 0xC0584D05u;
constexpr uint32_t kMemUsage = 0xC0A04DA6u;
constexpr uint32_t kProcUtil = 0x8CB04DBCu;

class StatusTest : public QueryFixture {};

// An empty buffer also counts as all zero, so the callers check the length separately.
bool allZero(const Bytes &b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

TEST_F(StatusTest, GpuStatusHealthyRepliesFillTheFieldsOfTheirVersion) {
    reply(kStatusV0, [](Bytes &r) {
        put32(r, 12, 1);
        put32(r, 40, 5);
        put32(r, 68, 37);
    });
    reply(kStatusV1, [](Bytes &r) {
        put32(r, 12, 1);
        put32(r, 40, 6);
        // Writes 10, 20, 30, 40 and 50 at 68, 72, 76, 80 and 84; the last word ends at 88, the
        // length of the record.
        for (uint32_t i = 0; i < 5; ++i) put32(r, 68 + 4 * i, 10 * (i + 1));
    });
    auto acc = open();
    const auto v0 = acc->doQueryGpuStatusV0();
    ASSERT_EQ(v0.state, QZMP_OK);
    EXPECT_FLOAT_EQ(v0.value.gpuUtil.value, 37.0f);
    EXPECT_EQ(v0.value.gpuUtil.state, QZMP_OK);
    // The shorter record carries a single utilization word, so these fields must stay unsupported
    // with value 0 instead of copying gpuUtil.
    for (const auto *f : {&v0.value.engineUtil0, &v0.value.engineUtil1, &v0.value.engineUtil2, &v0.value.engineUtil3,
                          &v0.value.engineUtil1Copy, &v0.value.extraUtil}) {
        EXPECT_EQ(f->state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(f->value, 0.0f);
    }
    EXPECT_EQ(v0.value.hwrEventCounter.value, 5u);

    const auto v1 = acc->doQueryGpuStatusV1();
    ASSERT_EQ(v1.state, QZMP_OK);
    // Words 10..50 at 68..84: fields 1 to 6 read 68, 72, 84, 76, 80, 84.
    const float want[6] = {10, 20, 50, 30, 40, 50};
    // The order must match want: engineUtil1 and engineUtil1Copy both expect 50, because the word
    // at 84 feeds two fields.
    const Sv<float> *got[6] = {&v1.value.gpuUtil,     &v1.value.engineUtil0, &v1.value.engineUtil1,
                               &v1.value.engineUtil2, &v1.value.engineUtil3, &v1.value.engineUtil1Copy};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i]->state, QZMP_OK) << i;
        EXPECT_FLOAT_EQ(got[i]->value, want[i]) << i;
    }
    EXPECT_EQ(v1.value.extraUtil.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(v1.value.hwrEventCounter.value, 6u);

    // Both records go out zeroed.
    ASSERT_EQ(sent(kStatusV0).size(), 1u);
    EXPECT_EQ(sent(kStatusV0)[0].size(), 72u);
    EXPECT_TRUE(allZero(sent(kStatusV0)[0]));
    EXPECT_EQ(sent(kStatusV1)[0].size(), 88u);
    EXPECT_TRUE(allZero(sent(kStatusV1)[0]));
    EXPECT_TRUE(errors().empty());
}

// Health values on both sides of the accepted 1 must fail the whole query, as must a failed
// request. The two kinds differ only in the logged line.
TEST_F(StatusTest, GpuStatusUnhealthyOrFailedGivesNoFields) {
    struct Case {
        const char *what;
        bool v1;
        int health;  // -1: the request fails
        const char *line;
    };
    // The doubled and trailing spaces belong to the expected text, since the lines are compared in
    // full.
    const Case cases[] = {
        {"V0 health 0", false, 0, "E doQueryGpuStatusV0 >> health status value is  0 "},
        {"V1 health 2", true, 2, "E doQueryGpuStatusV1 >> health status value is  2 "},
        {"V0 transport", false, -1, nullptr},
        {"V1 transport", true, -1, nullptr},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t code = c.v1 ? kStatusV1 : kStatusV0;
        if (c.health < 0) {
            fail(code);
        } else {
            const uint32_t h = static_cast<uint32_t>(c.health);
            // h is captured by value because it goes out of scope before the query below makes the
            // fill function run.
            reply(code, [h](Bytes &r) {
                put32(r, 12, h);
                // The counter and utilization are nonzero on purpose: if they were copied despite
                // the bad health, the zero checks below would catch it.
                put32(r, 40, 9);
                put32(r, 68, 50);
            });
        }
        const auto s = c.v1 ? acc->doQueryGpuStatusV1() : acc->doQueryGpuStatusV0();
        EXPECT_EQ(s.state, QZMP_FAILURE);
        for (const auto *f : {&s.value.gpuUtil, &s.value.engineUtil0, &s.value.engineUtil1, &s.value.engineUtil2,
                              &s.value.engineUtil3, &s.value.engineUtil1Copy, &s.value.extraUtil}) {
            EXPECT_EQ(f->state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(f->value, 0.0f);
        }
        EXPECT_EQ(s.value.hwrEventCounter.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(s.value.hwrEventCounter.value, 0u);
        const auto e = errors();
        ASSERT_EQ(e.size(), 1u);
        if (c.line)
            EXPECT_EQ(e[0], c.line);
        else
            EXPECT_NE(e[0].find("access<"), std::string::npos);
    }
}

TEST_F(StatusTest, MemoryUsageRegionsAndTheirSum) {
    reply(kMemUsage, [](Bytes &r) {
        // Each region gets a different value, so swapped offsets show up: 0 feeds usedKind4, 32
        // usedKind3, 64 usedKind1 and 80 usedKind2. The total is 1 + 2 + 3 + 4 = 10; counting the
        // word at 8 as well would give 1010.
        put64(r, 0, 1);
        put64(r, 32, 2);
        put64(r, 64, 3);
        put64(r, 80, 4);
        put64(r, 8, 1000);  // not a region
    });
    auto acc = open();
    const auto m = acc->doQueryMemoryUsageV0();
    ASSERT_EQ(m.state, QZMP_OK);
    EXPECT_EQ(m.value.usedTotal.value, 10u);
    EXPECT_EQ(m.value.usedKind1.value, 3u);
    EXPECT_EQ(m.value.usedKind2.value, 4u);
    EXPECT_EQ(m.value.usedKind3.value, 2u);
    EXPECT_EQ(m.value.usedKind4.value, 1u);
    EXPECT_EQ(m.value.usedKind4.state, QZMP_OK);

    // The accessor has already succeeded once here, so this also shows that a later failure does
    // not return the earlier figures.
    fail(kMemUsage);
    const auto f = acc->doQueryMemoryUsageV0();
    EXPECT_EQ(f.state, QZMP_FAILURE);
    EXPECT_EQ(f.value.usedTotal.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(f.value.usedKind1.state, QZMP_NOT_SUPPORTED);
}

// The driver's layout of each per-process memory version, as the node writes it.
struct ProcMemWire {
    int version;
    uint32_t code;
    // Each size is entriesAt plus 80 entries: 8 + 80 * 184 = 14728 for version 0 and 16 + 80 * 112
    // = 8976 for version 2.
    size_t size, countAt, entriesAt, entryBytes;
    // True when the counters are 64 bits wide, false when they are 32.
    bool wide;
    // Offsets inside an entry; index k holds the counter that ends up in usedKind(k + 1), so the
    // order here matters, not the ascending offset.
    size_t counters[4];
};
const ProcMemWire kProcMemWire[] = {
    {0, 0xB9884DA7u, 14728, 4, 8, 184, false, {124, 132, 108, 92}},
    {1, 0xBC084DA7u, 15368, 4, 8, 192, false, {124, 132, 108, 92}},
    {2, 0xA3104DA7u, 8976, 8, 16, 112, true, {48, 64, 32, 16}},
};

// Writes counter k of one entry at its absolute offset. For version 0, entry 2 and k = 1 that is 8
// + 184 * 2 + 132 = 508. Narrow layouts keep only the low 32 bits of v.
void putCounter(Bytes &r, const ProcMemWire &w, size_t entry, int k, uint64_t v) {
    const size_t at = w.entriesAt + w.entryBytes * entry + w.counters[k];
    if (w.wide)
        put64(r, at, v);
    else
        put32(r, at, static_cast<uint32_t>(v));
}

TEST_F(StatusTest, ProcessMemoryBoundsEntriesSkipsEmptyAndRepeatedProcesses) {
    inContainer(true);
    auto acc = open();
    for (const auto &w : kProcMemWire) {
        SCOPED_TRACE(w.version);
        reply(w.code, [&w](Bytes &r) {
            // The driver claims 85 entries, but the record has room for 80; reading on would run
            // past its end.
            put32(r, w.countAt, 85);
            for (size_t i = 0; i < 80; ++i)
                put32(r, w.entriesAt + w.entryBytes * i + 8, static_cast<uint32_t>(100 + i));
            put32(r, w.entriesAt + w.entryBytes * 1 + 8, 0);    // empty entry
            put32(r, w.entriesAt + w.entryBytes * 3 + 8, 102);  // repeats entry 2
            for (int k = 0; k < 4; ++k) {
                // Entry 0 gets 11, 22, 33 and 44, which sum to 110. Entry 3 repeats a process with
                // 7s, so a total of 28 would mean it replaced entry 2, and 32 that the two were
                // added. Entry 4 holds the 32-bit maximum four times, so its total of 17179869180
                // only fits if the sum is made in 64 bits.
                putCounter(r, w, 0, k, 11u * static_cast<unsigned>(k + 1));
                putCounter(r, w, 2, k, 1);
                putCounter(r, w, 3, k, 7);
                putCounter(r, w, 4, k, 0xFFFFFFFFu);
            }
        });
        const auto r = w.version == 0   ? acc->doQueryProcessMemoryV0()
                       : w.version == 1 ? acc->doQueryProcessMemoryV1()
                                        : acc->doQueryProcessMemoryV2();
        ASSERT_EQ(r.state, QZMP_OK);
        EXPECT_EQ(r.value.size(), 78u);  // 80 slots, one empty, one repeat
        EXPECT_EQ(r.value.count(0), 0u);
        // Process 101 was in slot 1 before the zero overwrote it.
        EXPECT_EQ(r.value.count(101), 0u);
        const auto &first = r.value.at(100);
        EXPECT_EQ(first.pid.value, 100u);
        EXPECT_EQ(first.usedKind1.value, 11u);
        EXPECT_EQ(first.usedKind2.value, 22u);
        EXPECT_EQ(first.usedKind3.value, 33u);
        EXPECT_EQ(first.usedKind4.value, 44u);
        EXPECT_EQ(first.usedTotal.value, 110u);
        EXPECT_EQ(r.value.at(102).usedTotal.value, 4u);  // the first of the two
        EXPECT_EQ(r.value.at(104).usedTotal.value, 17179869180ull);
        const auto s = sent(w.code);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].size(), w.size);
        EXPECT_EQ(s[0][0], 1);  // inside a container
        EXPECT_TRUE(std::all_of(s[0].begin() + 1, s[0].end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(StatusTest, ProcessMemoryEmptyFailedAndOutsideAContainer) {
    inContainer(false);
    const auto &w = kProcMemWire[2];
    auto acc = open();
    // The untouched reply has a count of 0, which is a success with an empty map; only the state
    // separates it from the failure below.
    reply(w.code, [](Bytes &) {});
    const auto empty = acc->doQueryProcessMemoryV2();
    EXPECT_EQ(empty.state, QZMP_OK);
    EXPECT_TRUE(empty.value.empty());
    EXPECT_EQ(sent(w.code)[0][0], 0);
    fail(w.code);
    const auto failed = acc->doQueryProcessMemoryV2();
    EXPECT_EQ(failed.state, QZMP_FAILURE);
    EXPECT_TRUE(failed.value.empty());
}

// The per-process GPU-time exchange: connect answers for phase 0, entries for
// phase 2.
void procUtilDriver(Bytes &r, uint32_t entries) {
    if (get32(r, 0) == 0) {
        put32(r, 32, 1);
        return;
    }
    put32(r, 44, entries);
    for (uint32_t i = 0; i < 80; ++i) {
        const size_t e = 48 + 40 * i;
        put32(r, e, 500 + i);
        // Pairs of offset in the entry and value. Values 1 to 6 must reach util1 to util6 in that
        // order, while 99 and 98 mark bytes that must not appear in them.
        const uint8_t bytes[][2] = {{32, 1}, {26, 2}, {25, 3}, {27, 4}, {28, 5}, {31, 6}, {29, 99}, {33, 98}};
        for (const auto &b : bytes) r[e + b[0]] = b[1];
    }
}

TEST_F(StatusTest, ProcessGpuTimeConnectsThenReadsWithTheSameRecord) {
    inContainer(true);
    // Queued answers are used up before the standing reply: two leave the connect word at 0, the
    // third connects, and the fourth request reads. That makes the four requests checked below.
    p0.next(kProcUtil, {});  // not connected yet
    p0.next(kProcUtil, {});
    reply(kProcUtil, [](Bytes &r) { procUtilDriver(r, 85); });
    auto acc = open();
    QueryProcGpuUtilParam param;
    param.selector = 0x1122334455667788ull;
    const auto r = acc->doQueryProcGpuUtilV0(param);
    ASSERT_EQ(r.state, QZMP_OK);
    EXPECT_EQ(r.value.size(), 80u);
    const auto &u = r.value.at(500);
    const Sv<float> *vals[6] = {&u.util1, &u.util2, &u.util3, &u.util4, &u.util5, &u.util6};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(vals[k]->state, QZMP_OK);
        EXPECT_FLOAT_EQ(vals[k]->value, static_cast<float>(k + 1));
    }
    EXPECT_EQ(u.util7.state, QZMP_NOT_SUPPORTED);

    const auto s = sent(kProcUtil);
    ASSERT_EQ(s.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(get32(s[i], 0), i < 3 ? 0u : 2u);
        EXPECT_EQ(get32(s[i], 4), 1u);
        EXPECT_EQ(get64(s[i], 24), param.selector);
    }
    // The read goes out on the record the connect reply left.
    EXPECT_EQ(get32(s[3], 32), 1u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(StatusTest, ProcessGpuTimeFailures) {
    struct Case {
        const char *what;
        // Number of queued successful replies that come before the failing one.
        int connectRepliesBeforeFailure;  // -1: the driver never fails
        bool connects;
        // Expected total of connect and read requests: connecting stops after five attempts, while
        // a connect followed by a failing read makes two.
        size_t requests;
        const char *line;
    };
    const Case cases[] = {
        {"never connected", -1, false, 5, "E doQueryProcGpuUtilV0 >> accessError value is  0  connect status is  0 "},
        {"the fifth attempt fails", 4, false, 5,
         "E doQueryProcGpuUtilV0 >> accessError value is  1  connect status is  0 "},
        {"the read fails", 1, true, 2,
         "E doQueryProcGpuUtilV0 >> failed to query process gpu utilization, access error is  1 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests of the previous case, so that the count below covers this one alone.
        p0.clearLog();
        if (c.connectRepliesBeforeFailure < 0) {
            reply(kProcUtil, [](Bytes &) {});
        } else {
            for (int i = 0; i < c.connectRepliesBeforeFailure; ++i) {
                qzsim::P0Answer a;
                if (c.connects) a.fill = [](Bytes &r) { put32(r, 32, 1); };
                p0.next(kProcUtil, std::move(a));
            }
            fail(kProcUtil);
        }
        auto acc = open();
        const auto r = acc->doQueryProcGpuUtilV0({});
        EXPECT_EQ(r.state, QZMP_FAILURE);
        EXPECT_TRUE(r.value.empty());
        EXPECT_EQ(sent(kProcUtil).size(), c.requests);
        const auto e = errors();
        ASSERT_FALSE(e.empty());
        // Only the last line is compared, as earlier attempts may have logged lines of their own.
        EXPECT_EQ(e.back(), c.line);
    }
}

}  // namespace
