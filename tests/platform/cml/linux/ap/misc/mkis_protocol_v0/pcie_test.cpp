// PCIe over protocol 0: the configuration space and its link fields, the
// replay counter, bandwidth measurement and the slot.
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// Exercises the PCIe queries of the protocol-0 accessor against scripted ioctl answers. A test
// registers a reply or a failure for a request code, opens an accessor for a chip family and calls
// the query, so the answer must be in place before the call. Replies are raw byte records filled
// at fixed offsets. The checks look at the returned states and values, at the bytes that were sent
// and at the log. Taking a log level empties it, so a check sees only the lines written since the
// last take.
constexpr uint32_t kConfigSpace = 0x81084DA9u;
constexpr uint32_t kReplay = 0x80204DE0u;
// As in other Linux ioctl numbers, bits 16 to 29 hold the record size: 0xC0084DC0 goes with 8
// bytes and 0xC00C4DC0 with 12. The two forms of one request thus have separate codes and must be
// scripted separately.
constexpr uint32_t kStartV0 = 0xC0084DC0u;
constexpr uint32_t kStartV1 = 0xC00C4DC0u;
constexpr uint32_t kReadV0 = 0xC0404DC1u;
constexpr uint32_t kReadV1 = 0xC0684DC1u;
constexpr uint32_t kStop = 0xC0084DC2u;
constexpr uint32_t kSlot = 0x80404DAAu;

class PcieTest : public QueryFixture {};

// A capability in the configuration space: id, next pointer and, for the PCI
// Express capability, Link Capabilities at +0x0C and Link Status at +0x12.
struct Cap {
    uint8_t at, id, next;
    // Used only when id is 0x10; for another id these two stay out of the record.
    uint32_t linkCap = 0;
    uint16_t linkStatus = 0;
};

// Builds the whole 264-byte record of kConfigSpace: 256 bytes of configuration space and 8 bytes
// after it. Capabilities are written where the caller puts them, whether or not capPointer or a
// next pointer leads there, so a test can plant one that the walk must not find.
Bytes configSpace(uint8_t capPointer, const std::vector<Cap> &caps) {
    Bytes cfg(264, 0);
    put16(cfg, 0x00, 0x1EE0);
    put16(cfg, 0x02, 0x0101);
    cfg[0x08] = 0x05;
    cfg[0x09] = 0x01;  // class code: not part of the revision
    cfg[0x0A] = 0x02;
    cfg[0x0B] = 0x03;
    put16(cfg, 0x2C, 0x1EE1);
    put16(cfg, 0x2E, 0x0042);
    cfg[0x34] = capPointer;
    for (const auto &c : caps) {
        cfg[c.at] = c.id;
        cfg[c.at + 1u] = c.next;
        // Link registers are written only if the capability fits in the space. At 0xFC the end
        // would be 0xFC + 0x14 = 272, past 256, so just the id and next bytes are set.
        if (c.id == 0x10 && c.at + 0x14u <= 256u) {
            put32(cfg, c.at + 0x0Cu, c.linkCap);
            put16(cfg, c.at + 0x12u, c.linkStatus);
        }
    }
    cfg[256] = 0xAB;  // beyond the space: never read
    return cfg;
}

TEST_F(PcieTest, CapabilityWalkFindsTheLinkFieldsOrEndsWithout) {
    struct Case {
        const char *what;
        uint8_t capPointer;
        std::vector<Cap> caps;
        uint32_t maxWidth, curWidth, maxGen, curGen;
        float maxSpeed, curSpeed;
    };
    // In the first case 0x40 leads to 0x70. Link Capabilities 0x104 hold speed code 4 in the low
    // four bits and width 16 in the six bits above; Link Status 0x1043 gives speed code 3 and
    // width 4, its bit 12 lying outside both fields. With reserved bits set, 0x43 and 0x73 must be
    // masked to 0x40 and 0x70. The cycle 0x40, 0x50, 0x40 must still end. At 0xFC, Link
    // Capabilities would start at 0x108, beyond the space.
    const Case cases[] = {
        {"two steps", 0x40, {{0x40, 0x01, 0x70}, {0x70, 0x10, 0x00, 0x104, 0x1043}}, 16, 4, 4, 3, 16.0f, 8.0f},
        {"reserved pointer bits",
         0x43,
         {{0x40, 0x01, 0x73}, {0x70, 0x10, 0x00, 0x104, 0x1043}},
         16,
         4,
         4,
         3,
         16.0f,
         8.0f},
        {"no capability list", 0x00, {{0x40, 0x10, 0x00, 0x104, 0x1043}}, 0, 0, 0, 0, 0.0f, 0.0f},
        {"list ends first", 0x40, {{0x40, 0x01, 0x00}, {0x70, 0x10, 0x00, 0x104, 0x1043}}, 0, 0, 0, 0, 0.0f, 0.0f},
        {"a cycle", 0x40, {{0x40, 0x01, 0x50}, {0x50, 0x05, 0x40}}, 0, 0, 0, 0, 0.0f, 0.0f},
        {"registers past the space", 0xFC, {{0xFC, 0x10, 0x00}}, 0, 0, 0, 0, 0.0f, 0.0f},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes cfg = configSpace(c.capPointer, c.caps);
        // The callback holds its own copy of the record and replaces the accessor's buffer with it
        // as a whole.
        reply(kConfigSpace, [cfg](Bytes &r) { r = cfg; });
        const auto p = acc->doQueryPcieInfoV0();
        ASSERT_EQ(p.state, QZMP_OK);
        const auto &v = p.value;
        EXPECT_EQ(v.vendorId.value, 0x1EE0u);
        EXPECT_EQ(v.deviceId.value, 0x0101u);
        EXPECT_EQ(v.subsystemVendorId.value, 0x1EE1u);
        EXPECT_EQ(v.subsystemId.value, 0x0042u);
        // The revision is the single byte at 0x08; reading wider would pull in the class code
        // bytes that configSpace sets next to it.
        EXPECT_EQ(v.revisionId.value, 0x05u);
        EXPECT_EQ(v.maxWidth.value, c.maxWidth);
        EXPECT_EQ(v.curWidth.value, c.curWidth);
        EXPECT_EQ(v.maxGen.value, c.maxGen);
        EXPECT_EQ(v.curGen.value, c.curGen);
        EXPECT_FLOAT_EQ(v.maxSpeed.value, c.maxSpeed);
        EXPECT_FLOAT_EQ(v.curSpeed.value, c.curSpeed);
        // A walk that finds no link fields is no error: the fields read 0 but their state is still
        // QZMP_OK, so a caller can't tell the case from the state.
        for (const auto *f : {&v.vendorId, &v.revisionId, &v.maxWidth, &v.curWidth, &v.maxGen, &v.curGen})
            EXPECT_EQ(f->state, QZMP_OK);
        EXPECT_EQ(v.curSpeed.state, QZMP_OK);
        EXPECT_TRUE(errors().empty());
    }
}

// Codes without a known meaning turn into 0 with a log line, while the field state stays QZMP_OK.
// The generation is treated differently: code 7 is passed through as generation 7 without a line,
// and only code 0 is reported.
TEST_F(PcieTest, UnknownLinkCodesAreLoggedMaximumFirst) {
    // Link Capabilities: width code 12, speed code 7; Link Status: width code
    // 32, speed code 0.
    const Bytes cfg = configSpace(0x40, {{0x40, 0x10, 0x00, (12u << 4) | 7u, (32u << 4) | 0u}});
    reply(kConfigSpace, [cfg](Bytes &r) { r = cfg; });
    auto acc = open();
    const auto p = acc->doQueryPcieInfoV0();
    ASSERT_EQ(p.state, QZMP_OK);
    EXPECT_EQ(p.value.maxWidth.value, 0u);
    EXPECT_FLOAT_EQ(p.value.maxSpeed.value, 0.0f);
    EXPECT_EQ(p.value.maxGen.value, 7u);
    EXPECT_EQ(p.value.curWidth.value, 0u);
    EXPECT_EQ(p.value.curGen.value, 0u);
    EXPECT_EQ(p.value.curWidth.state, QZMP_OK);
    // The comparison is exact, so order counts too: width and speed of the maximum, then width,
    // speed and generation of the current link. Reordering the parsing changes this list.
    const std::vector<std::string> want = {
        "E bitValueToWidth >> PcieConfigSpace paser width, not support case:  12 ",
        "E bitValueToSpeed >> PcieConfigSpace paser speed, not support case:  7 ",
        "E bitValueToWidth >> PcieConfigSpace paser width, not support case:  32 ",
        "E bitValueToSpeed >> PcieConfigSpace paser speed, paser bit Value err:  0 ",
        "E bitValueToGen >> PcieConfigSpace paser gen bit Value err:  0 ",
    };
    EXPECT_EQ(errors(), want);
}

// When the ioctl itself fails, the fields keep QZMP_NOT_SUPPORTED, unlike a successful read
// without a link capability, where they are QZMP_OK with 0.
TEST_F(PcieTest, ConfigSpaceFailureLeavesEveryFieldUnfilled) {
    fail(kConfigSpace);
    auto acc = open();
    const auto p = acc->doQueryPcieInfoV0();
    EXPECT_EQ(p.state, QZMP_FAILURE);
    EXPECT_EQ(p.value.vendorId.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(p.value.curSpeed.state, QZMP_NOT_SUPPORTED);
}

TEST_F(PcieTest, ReplayCounterLogsItsOutcomeEveryTime) {
    // The value needs more than 32 bits, so a counter cut to a 32-bit word would not match.
    reply(kReplay, [](Bytes &r) { put64(r, 0, 0x1234567890ull); });
    auto acc = open();
    const auto ok = acc->doQueryPcieReplayCounterV0();
    EXPECT_EQ(ok.state, QZMP_OK);
    EXPECT_EQ(ok.value, 0x1234567890ull);
    EXPECT_EQ(log.take('I'),
              std::vector<std::string>{"I doQueryPcieReplayCounterV0 >> query pcie replay counter error code is  0 "});
    // The new answer takes over from the one above for the same accessor. The value must then be
    // 0, not the count of the earlier call.
    fail(kReplay);
    const auto bad = acc->doQueryPcieReplayCounterV0();
    EXPECT_EQ(bad.state, QZMP_FAILURE);
    EXPECT_EQ(bad.value, 0u);
    EXPECT_EQ(log.take('I'),
              std::vector<std::string>{"I doQueryPcieReplayCounterV0 >> query pcie replay counter error code is  1 "});
}

// Here the ioctl succeeds and the driver reports its verdict inside the record. Codes 0 to 4 have
// a state each; 5 and 0xFFFFFFFF both end as QZMP_FAILURE.
TEST_F(PcieTest, MeasurementStatusesMapToStatesWithTheIdKept) {
    struct Case {
        uint32_t status;
        QzmpReturn state;
    };
    const Case cases[] = {
        {0, QZMP_OK},     {1, QZMP_NOT_SUPPORTED}, {2, QZMP_INSUFFICIENT_MEMORY}, {3, QZMP_INVALID_ARGUMENT},
        {4, QZMP_IN_USE}, {5, QZMP_FAILURE},       {0xFFFFFFFFu, QZMP_FAILURE}};
    auto acc = open(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const uint32_t st = c.status;
        // The first form of start has the id at 0 and the status at 4. The second begins with the
        // configuration word, which moves them to 4 and 8; the ids 41 and 42 differ so that a
        // mix-up shows.
        reply(kStartV0, [st](Bytes &r) {
            put32(r, 0, 41);
            put32(r, 4, st);
        });
        reply(kStartV1, [st](Bytes &r) {
            put32(r, 4, 42);
            put32(r, 8, st);
        });
        reply(kStop, [st](Bytes &r) { put32(r, 4, st); });
        reply(kReadV0, [st](Bytes &r) { put32(r, 56, st); });
        reply(kReadV1, [st](Bytes &r) { put32(r, 96, st); });
        const auto s0 = acc->doStartPciePerfV0({7, 3});
        // The id is returned even with a status other than 0, so callers must look at the state
        // before using it.
        EXPECT_EQ(s0.state, c.state);
        EXPECT_EQ(s0.value, 41u);
        const auto s1 = acc->doStartPciePerfV1({7, 3});
        EXPECT_EQ(s1.state, c.state);
        EXPECT_EQ(s1.value, 42u);
        EXPECT_EQ(acc->doStopPciePerfV0({42}).state, c.state);
        EXPECT_EQ(acc->doQueryPciePerfDataV0({0, 0, 42}).state, c.state);
        EXPECT_EQ(acc->doQueryPciePerfDataV1({0, 0, 42}).state, c.state);
    }
    // A bad status inside a record is not logged; only a failed ioctl is, as
    // FailedMeasurementRequestsAreLogged shows.
    EXPECT_TRUE(errors().empty());
}

TEST_F(PcieTest, MeasurementRequestsCarryTheConfigurationWordAndId) {
    for (uint32_t code : {kStartV0, kStartV1, kReadV0, kReadV1, kStop}) reply(code, [](Bytes &) {});
    auto acc = open(3);
    // Both selectors have bits beyond their fields, so the masks are tested as well: 0xF & 7 = 7
    // and 0x7 & 3 = 3, giving 0x37. For the later 0x9 and 0x6 they leave 1 and 2, giving 0x21.
    acc->doStartPciePerfV0({0xF, 0x7});
    acc->doStartPciePerfV1({0xF, 0x7});
    acc->doQueryPciePerfDataV0({0xF, 0x7, 0x55});
    acc->doQueryPciePerfDataV1({0x9, 0x6, 0x66});
    acc->doStopPciePerfV0({0x77});
    // Version 0 start sends nothing of the parameter; the word packs the first
    // selector's 3 low bits and the second's 2 low bits at bit 4.
    EXPECT_EQ(sent(kStartV0)[0], Bytes(8, 0));
    EXPECT_EQ(get32(sent(kStartV1)[0], 0), 0x37u);
    // Id and status are outputs of start and go out as zero.
    EXPECT_EQ(get64(sent(kStartV1)[0], 4), 0u);
    // The first form of read sends the id at offset 0 and no configuration word; the second puts
    // the word there and the id at 4.
    EXPECT_EQ(get32(sent(kReadV0)[0], 0), 0x55u);
    EXPECT_EQ(get32(sent(kReadV1)[0], 0), 0x21u);
    EXPECT_EQ(get32(sent(kReadV1)[0], 4), 0x66u);
    EXPECT_EQ(get32(sent(kStop)[0], 0), 0x77u);
    EXPECT_EQ(get32(sent(kStop)[0], 4), 0u);
}

// Fills the measured values for either read layout. Both have four 64-bit counters from offset 8;
// the longer one then adds a 32-bit value at 40, a 64-bit counter at 48 and six 32-bit credits up
// to 80, which moves the totals from 40 to 80. The status, at 56 or 96, is not written here.
void bandwidthReply(Bytes &r, bool v1) {
    for (uint32_t i = 0; i < 4; ++i) put64(r, 8 + 8 * i, 100 + i);
    if (v1) {
        put32(r, 40, 7);
        put64(r, 48, 8);
        for (uint32_t i = 0; i < 6; ++i) put32(r, 56 + 4 * i, 20 + i);
        put64(r, 80, 30);
        put64(r, 88, 31);
    } else {
        put64(r, 40, 30);
        put64(r, 48, 31);
    }
}

TEST_F(PcieTest, BandwidthReadsByVersionAndChip) {
    reply(kReadV0, [](Bytes &r) { bandwidthReply(r, false); });
    reply(kReadV1, [](Bytes &r) { bandwidthReply(r, true); });
    // The same bytes are answered for both chips, so the difference in masterSlave comes from the
    // accessor: for 2 it drops the counters, value 0 instead of 103. The shorter form below
    // reports them on both.
    for (uint32_t arch : {2u, 3u}) {
        SCOPED_TRACE(arch);
        auto acc = open(arch);
        const auto v1 = acc->doQueryPciePerfDataV1({});
        ASSERT_EQ(v1.state, QZMP_OK);
        const auto &d = v1.value;
        // Only WB2 (3) counts master and slave traffic.
        EXPECT_EQ(d.masterSlave.state, arch == 3 ? QZMP_OK : QZMP_NOT_SUPPORTED);
        EXPECT_EQ(d.masterSlave.value.counter3.state, arch == 3 ? QZMP_OK : QZMP_NOT_SUPPORTED);
        EXPECT_EQ(d.masterSlave.value.counter3.value, arch == 3 ? 103u : 0u);
        EXPECT_EQ(d.perfDes.state, QZMP_OK);
        EXPECT_EQ(d.perfDes.value.desValue.value, 7u);
        EXPECT_EQ(d.perfDes.value.desCounter.value, 8u);
        EXPECT_EQ(d.fcCredit.value.credit0.value, 20u);
        EXPECT_EQ(d.fcCredit.value.credit5.value, 25u);
        EXPECT_EQ(d.total0.value, 30u);
        EXPECT_EQ(d.total1.value, 31u);

        const auto v0 = acc->doQueryPciePerfDataV0({});
        ASSERT_EQ(v0.state, QZMP_OK);
        EXPECT_EQ(v0.value.masterSlave.state, QZMP_OK);
        EXPECT_EQ(v0.value.masterSlave.value.counter0.value, 100u);
        EXPECT_EQ(v0.value.masterSlave.value.counter3.value, 103u);
        // The shorter record has no room for these two groups, so they are unsupported whatever
        // the chip.
        EXPECT_EQ(v0.value.perfDes.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v0.value.fcCredit.state, QZMP_NOT_SUPPORTED);
        EXPECT_EQ(v0.value.total0.value, 30u);
        EXPECT_EQ(v0.value.total1.value, 31u);
    }
}

TEST_F(PcieTest, FailedMeasurementRequestsAreLogged) {
    for (uint32_t code : {kStartV0, kStartV1, kReadV0, kReadV1, kStop}) fail(code);
    auto acc = open(3);
    EXPECT_EQ(acc->doStartPciePerfV0({}).state, QZMP_FAILURE);
    EXPECT_EQ(acc->doStartPciePerfV1({}).state, QZMP_FAILURE);
    const auto r0 = acc->doQueryPciePerfDataV0({});
    EXPECT_EQ(r0.state, QZMP_FAILURE);
    EXPECT_EQ(r0.value.masterSlave.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r0.value.total0.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doQueryPciePerfDataV1({}).value.perfDes.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doStopPciePerfV0({}).state, QZMP_FAILURE);
    std::vector<std::string> mine;
    // The access layer logs lines of its own for a failed ioctl. They are filtered out, leaving
    // one line per query in call order.
    for (const auto &l : errors())
        if (l.find("access<") == std::string::npos) mine.push_back(l);
    const std::vector<std::string> want = {
        "E doStartPciePerfV0 >> failed to start pcie perf, access error is  1 ",
        "E doStartPciePerfV1 >> failed to start pcie perf, access error is  1 ",
        "E doQueryPciePerfDataV0 >> failed to query pcie perf data, access error is  1 ",
        "E doQueryPciePerfDataV1 >> failed to query pcie perf data, access error is  1 ",
        "E doStopPciePerfV0 >> failed to stop pcie perf, access error is  1 ",
    };
    EXPECT_EQ(mine, want);
}

// Id 0 alone does not mean an empty slot: it is QZMP_NOT_FOUND only together with an empty name.
TEST_F(PcieTest, SlotNameAndTheSlotThatIsNotThere) {
    struct Case {
        const char *what;
        uint32_t id;
        std::string name;
        QzmpReturn state;
        std::string want;
    };
    const Case cases[] = {
        {"no slot", 0, "", QZMP_NOT_FOUND, ""},
        {"slot 0 with a name", 0, "SLOT0", QZMP_OK, "SLOT0"},
        {"a whole field of name", 12, std::string(48, 'n'), QZMP_OK, std::string(48, 'n')},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The callback gets a copy of the case, so it owns the name it writes.
        const Case k = c;
        reply(kSlot, [k](Bytes &r) {
            put32(r, 0, k.id);
            put32(r, 4, 0x51515151);  // not part of the name
            // The name starts at 16 and may take all 48 bytes up to the end of the 64-byte record.
            // Then no zero byte closes it, and the reader has to stop by length.
            std::copy(k.name.begin(), k.name.end(), r.begin() + 16);
        });
        const auto s = acc->doQueryPcieSlotInfoV0();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.value.slotName.value, c.want);
        EXPECT_EQ(s.value.slotId.value, c.id);
        EXPECT_EQ(s.value.slotName.state, c.state == QZMP_OK ? QZMP_OK : QZMP_NOT_SUPPORTED);
    }
    EXPECT_TRUE(errors().empty());
}

}  // namespace
