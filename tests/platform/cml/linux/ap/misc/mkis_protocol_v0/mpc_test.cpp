// MPC partitioning over protocol 0: profiles, configurations, instances, the
// parent, the configuration in force and the two settings.
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// Checks the MPC queries and settings against hand-built driver records. Handlers place ids,
// names, counts and sizes at fixed byte offsets, and the tests compare the decoded values. Much of
// the data is chosen to sit on a limit: names without a terminator, counts larger than their
// slots, 16-bit values with the top bit set. Settings are checked by the bytes they send, and an
// id that does not fit must be refused before a request is made.
constexpr uint32_t kProfileList = 0x86444DB3u;
constexpr uint32_t kConfList = 0x8CC44DB4u;
constexpr uint32_t kInstList = 0x80464DB5u;
constexpr uint32_t kSetConf = 0x40024DB6u;
constexpr uint32_t kParent = 0x80024DB7u;
constexpr uint32_t kProfile = 0x80324DB8u;
constexpr uint32_t kSetSwitch = 0x40014DB9u;
constexpr uint32_t kConf = 0x80024DBAu;

class MpcTest : public QueryFixture {};

// A 50-byte profile entry at `at`.
void putProfile(Bytes &r, size_t at, uint16_t id, const std::string &name, uint16_t cores, uint64_t memory) {
    put16(r, at, id);
    // No terminator is written. The name field is 32 bytes, from offset 2 to 34, so a full-length
    // name runs right up to the core count.
    std::copy(name.begin(), name.end(), r.begin() + static_cast<long>(at + 2));
    put16(r, at + 34, cores);
    put32(r, at + 36, 0xCCCCCCCCu);  // not read
    put64(r, at + 42, memory);
}

TEST_F(MpcTest, ProfileMemoryInWholeMebibytesAndNamesUpToThirtyTwoBytes) {
    struct Case {
        uint64_t bytes;
        uint32_t mib;
        std::string name;
    };
    // Sizes are divided by 1048576 and rounded down: one byte less than 1024 MiB gives 1023, and
    // 1572864, which is one and a half MiB, gives 1. The last case, 2 to the 44th, gives 2 to the
    // 24th and needs the full 64-bit size.
    const Case cases[] = {
        {1073741824ull, 1024, "1c.4g"},
        {1073741823ull, 1023, "odd"},
        {1572864ull, 1, std::string(32, 'p')},  // no NUL: the core count that follows is not part of it
        {0x0000100000000000ull, 0x01000000, ""},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const Case k = c;
        // The core count 0x4142 has no zero byte, so a name read past its 32 bytes would pick up
        // extra characters and fail the comparison.
        reply(kProfile, [k](Bytes &r) { putProfile(r, 0, 9, k.name, 0x4142, k.bytes); });
        const auto p = acc->doQueryMpcProfileV0();
        ASSERT_EQ(p.state, QZMP_OK);
        EXPECT_EQ(p.value.id.value, 9u);
        EXPECT_EQ(p.value.coreCount.value, 0x4142u);
        EXPECT_EQ(p.value.memorySizeMB.value, c.mib);
        EXPECT_EQ(p.value.name.value, c.name);
        // An empty name is still a valid value, not an unsupported one.
        EXPECT_EQ(p.value.name.state, QZMP_OK);
    }
    fail(kProfile);
    const auto f = acc->doQueryMpcProfileV0();
    EXPECT_EQ(f.state, QZMP_FAILURE);
    EXPECT_EQ(f.value.id.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(f.value.name.state, QZMP_NOT_SUPPORTED);
}

TEST_F(MpcTest, ListCountsAreBoundedByTheirSlots) {
    struct Case {
        uint32_t count;
        size_t profiles;
    };
    // A count of 40 is cut to the 32 slots that the record has.
    const Case cases[] = {{0, 0}, {3, 3}, {32, 32}, {40, 32}};
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const uint32_t n = c.count;
        reply(kProfileList, [n](Bytes &r) {
            put32(r, 0, n);
            // The 32 slots are filled whatever the count says, so the count alone decides how many
            // profiles come back.
            for (uint16_t i = 0; i < 32; ++i) putProfile(r, 4 + 50u * i, i, "p" + std::to_string(i), i, 1ull << 30);
        });
        reply(kConfList, [n](Bytes &r) {
            put32(r, 0, n);
            for (uint16_t i = 0; i < 32; ++i) {
                // A configuration entry takes 102 bytes: a 2-byte id, a 32-byte name, a 4-byte
                // count and 32 profile ids of 2 bytes. Entry 2 therefore starts at 4 + 204 = 208.
                const size_t e = 4 + 102u * i;
                put16(r, e, static_cast<uint16_t>(100 + i));
                const std::string name = "c" + std::to_string(i);
                std::copy(name.begin(), name.end(), r.begin() + static_cast<long>(e + 2));
                put32(r, e + 34, i == 1 ? 50 : 3);  // entry 1 claims more ids than fit
                for (uint16_t k = 0; k < 32; ++k) put16(r, e + 38 + 2u * k, static_cast<uint16_t>(4 + k));
            }
        });
        const auto profiles = acc->doQueryMpcProfileListV0();
        ASSERT_EQ(profiles.state, QZMP_OK);
        ASSERT_EQ(profiles.value.size(), c.profiles);
        const auto confs = acc->doQueryMpcConfListV0();
        ASSERT_EQ(confs.state, QZMP_OK);
        ASSERT_EQ(confs.value.size(), c.profiles);
        // With a count of 0 there are no elements to look at.
        if (c.profiles > 2) {
            EXPECT_EQ(profiles.value[2].id.value, 2u);
            EXPECT_EQ(profiles.value[2].name.value, "p2");
            EXPECT_EQ(profiles.value[2].memorySizeMB.value, 1024u);
            EXPECT_EQ(confs.value[0].id.value, 100u);
            EXPECT_EQ(confs.value[0].name.value, "c0");
            EXPECT_EQ(confs.value[0].profileIds.value, (std::vector<uint32_t>{4, 5, 6}));
            EXPECT_EQ(confs.value[1].profileIds.value.size(), 32u);
            // Entry 1 claims 50 ids but is cut to 32. They start at 4, so the last one is 4 + 31 =
            // 35.
            EXPECT_EQ(confs.value[1].profileIds.value.back(), 35u);
        }
        if (c.profiles == 32) {
            EXPECT_EQ(profiles.value[31].name.value, "p31");
        }
    }
}

TEST_F(MpcTest, InstanceListParentAndConfigurationInForce) {
    reply(kInstList, [](Bytes &r) {
        put16(r, 0, 0xBEEF);
        // The 32-bit count sits at offset 2, straight after the 16-bit head, and the 16-bit ids
        // start at offset 6.
        put32(r, 2, 2);
        put16(r, 6, 7);
        put16(r, 8, 9);
        put16(r, 10, 11);  // beyond the count
    });
    // With the top bit set, this value and the next would come back wrong if they were read as
    // signed numbers.
    reply(kParent, [](Bytes &r) { put16(r, 0, 0xFFFE); });
    reply(kConf, [](Bytes &r) { put16(r, 0, 0x8001); });
    auto acc = open();
    const auto inst = acc->doQueryMpcInstListV0();
    ASSERT_EQ(inst.state, QZMP_OK);
    EXPECT_EQ(inst.value.listHead.value, 0xBEEFu);
    EXPECT_EQ(inst.value.instanceIds.value, (std::vector<uint64_t>{7, 9}));
    const auto parent = acc->doQueryMpcParentV0();
    EXPECT_EQ(parent.state, QZMP_OK);
    EXPECT_EQ(parent.value, 0xFFFEu);
    const auto conf = acc->doQueryMpcConfV0();
    EXPECT_EQ(conf.state, QZMP_OK);
    EXPECT_EQ(conf.value, 0x8001u);

    // A count of 1000 must not lead the reader beyond the 32 id slots.
    reply(kInstList, [](Bytes &r) { put32(r, 2, 1000); });
    EXPECT_EQ(acc->doQueryMpcInstListV0().value.instanceIds.value.size(), 32u);

    for (uint32_t code : {kInstList, kParent, kConf}) fail(code);
    const auto badInst = acc->doQueryMpcInstListV0();
    EXPECT_EQ(badInst.state, QZMP_FAILURE);
    EXPECT_EQ(badInst.value.listHead.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(badInst.value.instanceIds.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doQueryMpcParentV0().state, QZMP_FAILURE);
    const auto badConf = acc->doQueryMpcConfV0();
    EXPECT_EQ(badConf.state, QZMP_FAILURE);
    EXPECT_EQ(badConf.value, 0u);
}

TEST_F(MpcTest, SettingsSendTheirValueAndRefuseIdsBeyondSixteenBits) {
    reply(kSetConf, [](Bytes &) {});
    reply(kSetSwitch, [](Bytes &) {});
    auto acc = open();
    EXPECT_EQ(acc->doSetMpcConfV0({0x2345}).state, QZMP_OK);
    EXPECT_EQ(acc->doSetMpcConfV0({0xFFFF}).state, QZMP_OK);
    // Cut to 16 bits, 0x12345 would become 0x2345, the valid id sent above, and silently select
    // another configuration. It is refused instead.
    const auto refused = acc->doSetMpcConfV0({0x12345});
    EXPECT_EQ(refused.state, QZMP_INVALID_ARGUMENT);
    const auto s = sent(kSetConf);
    ASSERT_EQ(s.size(), 2u);  // nothing for 0x12345
    // The id travels as two bytes, low byte first.
    EXPECT_EQ(s[0], (Bytes{0x45, 0x23}));
    EXPECT_EQ(s[1], (Bytes{0xFF, 0xFF}));

    EXPECT_EQ(acc->doSetMpcSwitchV0({1}).state, QZMP_OK);
    EXPECT_EQ(acc->doSetMpcSwitchV0({0}).state, QZMP_OK);
    // The switch record is a single byte.
    EXPECT_EQ(sent(kSetSwitch), (std::vector<Bytes>{{1}, {0}}));

    // Now the driver refuses, which gives a failure and not the invalid-argument state kept for
    // ids that do not fit.
    fail(kSetConf);
    fail(kSetSwitch);
    EXPECT_EQ(acc->doSetMpcConfV0({1}).state, QZMP_FAILURE);
    EXPECT_EQ(acc->doSetMpcSwitchV0({1}).state, QZMP_FAILURE);
}

}  // namespace
