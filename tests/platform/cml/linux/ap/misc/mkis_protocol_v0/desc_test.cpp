// The device description and the information ROM under protocol 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/p0_fixture.h"

namespace {

using namespace qzmp::linux_;
using p0test::P0Fixture;
using qzsim::le::put16;
using qzsim::le::put64;

// Checks how the accessor turns the raw description and ROM records into text, paths and field
// states. DescReply holds the raw fields a test cares about, descAnswer and romAnswer turn such
// values into a scripted driver answer, and the tests query an accessor and compare the result. An
// answer has to be scripted before the query that uses it. The default ion value 0xFFFF means
// there is no ion node, while 0 is a real node number.
struct DescReply {
    uint16_t misc = 0, cores = 0, card = 0, render = 0, mpcId = 0, ion = 0xFFFF;
    uint64_t memory = 0, sbdf = 0;
    uint8_t flags = 0;
};

// Writes the fields at the record's fixed offsets, which are packed: the 64-bit memory size starts
// at byte 10. The reply is captured by value because the filler runs when the request arrives,
// after the caller's temporary is gone.
qzsim::P0Answer descAnswer(const DescReply &d) {
    return {.fill = [d](qzsim::Bytes &rec) {
        put16(rec, 0, d.misc);
        put16(rec, 2, d.cores);
        put64(rec, 10, d.memory);
        rec[19] = d.flags;
        put16(rec, 26, d.card);
        put16(rec, 28, d.render);
        put16(rec, 30, d.mpcId);
        put64(rec, 32, d.sbdf);
        put16(rec, 40, d.ion);
    }};
}

class DescTest : public P0Fixture {};

TEST_F(DescTest, MpcParentWithEveryPath) {
    p0.answer(qzsim::kP0DescCode, descAnswer({.misc = 12,
                                              .cores = 48,
                                              .card = 1,
                                              .render = 129,
                                              .mpcId = 7,
                                              .ion = 0,
                                              .memory = 0x0000000400000001ull,
                                              .sbdf = 0x0000000A003B0201ull,
                                              .flags = 0x1A}));
    auto acc = open();
    const auto r = acc->doQueryDevDescV0();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    const auto &d = r.value;
    // The upper 32 bits are the domain, then come bus, device and function, a byte each:
    // 0x0000000A003B0201 gives 000a, 3b, 02 and 1.
    EXPECT_EQ(d.sbdf, "000a:3b:02.1");
    EXPECT_EQ(d.mpcInstanceId, 7u);
    EXPECT_EQ(d.mpcCapable.value, true);
    EXPECT_EQ(d.linkCapable.value, true);
    EXPECT_EQ(d.coreCount.value, 48u);
    // The value has bits in both halves, so a size cut to 32 bits would show up as 1.
    EXPECT_EQ(d.memorySize.value, 0x0000000400000001ull);
    EXPECT_EQ(d.gpuPath.value, "/dev/qzgpu.12");
    EXPECT_EQ(d.primaryPath.value, "/dev/dri/card1");
    EXPECT_EQ(d.renderPath.value, "/dev/dri/renderD129");
    EXPECT_EQ(d.ionPath.value, "/dev/ion0");
    for (auto s : {d.mpcCapable.state, d.linkCapable.state, d.coreCount.state, d.memorySize.state, d.gpuPath.state,
                   d.primaryPath.state, d.renderPath.state, d.ionPath.state})
        EXPECT_EQ(s, qzmp::QZMP_OK);
    // This request does not supply the uuid and the adapter name, so they stay at their defaults
    // even on success.
    EXPECT_TRUE(d.uuid.empty());
    EXPECT_EQ(d.adapterName.state, qzmp::QZMP_NOT_SUPPORTED);
    const auto sent = p0.requests(qzsim::kP0DescCode);
    ASSERT_EQ(sent.size(), 1u);
    // The request goes out as 42 zero bytes; the last field, the ion number at offset 40, ends the
    // record.
    EXPECT_EQ(sent[0].sent, qzsim::Bytes(42, 0));
}

TEST_F(DescTest, KindDecidesTheNodePathsAndTheInstanceId) {
    struct Case {
        uint8_t flags;
        uint32_t mpcId;
        bool nodePaths;
    };
    // Kinds 0 and 2 have card and render nodes; only kind 2 an instance id.
    const Case cases[] = {{0x00, 0, true},  {0x01, 0, false}, {0x02, 9, true},
                          {0x03, 0, false}, {0x04, 0, false}, {0x0A, 9, true}};
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        // The raw record carries instance id 9 in all the cases, so an expected 0 shows that the
        // kind suppresses it. Leaving ion out keeps 0xFFFF, hence no ion path.
        p0.answer(qzsim::kP0DescCode, descAnswer({.misc = 3, .card = 3, .render = 131, .mpcId = 9, .flags = c.flags}));
        const auto r = acc->doQueryDevDescV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value.mpcInstanceId, c.mpcId);
        EXPECT_EQ(r.value.primaryPath.state, c.nodePaths ? qzmp::QZMP_OK : qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.renderPath.state, c.nodePaths ? qzmp::QZMP_OK : qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.primaryPath.value, c.nodePaths ? "/dev/dri/card3" : "");
        EXPECT_EQ(r.value.gpuPath.value, "/dev/qzgpu.3");
        EXPECT_EQ(r.value.ionPath.state, qzmp::QZMP_NOT_SUPPORTED);
        EXPECT_EQ(r.value.mpcCapable.value, (c.flags & 8) != 0);
    }
}

TEST_F(DescTest, FailedAccessGivesTheDefaultDescription) {
    p0.answer(qzsim::kP0DescCode, {.ret = -1, .err = 5});
    auto acc = open();
    const auto r = acc->doQueryDevDescV0();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(r.value.sbdf.empty());
    EXPECT_EQ(r.value.coreCount.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r.value.gpuPath.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(r.value.mpcCapable.state, qzmp::QZMP_NOT_SUPPORTED);
}

// The record is two 64-byte text fields, the serial number and then the memory vendor. Capping the
// copy at 64 keeps a long serial out of the vendor field. Going by the string's size copies
// embedded zero bytes as well and adds no terminator.
qzsim::P0Answer romAnswer(std::string serial, std::string vendor) {
    return {.fill = [serial, vendor](qzsim::Bytes &rec) {
        std::memcpy(rec.data(), serial.data(), std::min<size_t>(serial.size(), 64));
        std::memcpy(rec.data() + 64, vendor.data(), std::min<size_t>(vendor.size(), 64));
    }};
}

TEST_F(DescTest, InformationRomTexts) {
    struct Case {
        const char *what;
        std::string raw;
        qzmp::QzmpReturn state;
        std::string text;
    };
    // A first byte of zero means the field is absent, whereas a field of blanks is present and
    // trims to empty text. The strings with embedded zeros need an explicit length, since building
    // them from a plain literal would stop at the first zero.
    const Case cases[] = {
        {"trimmed", "  ABC123 \n", qzmp::QZMP_OK, "ABC123"},
        {"blanks only", " \t\r\v\f ", qzmp::QZMP_OK, ""},
        {"starts with a zero byte", std::string("\0XYZ", 4), qzmp::QZMP_NOT_SUPPORTED, ""},
        {"ends at its zero byte", std::string("SN-1\0tail", 9), qzmp::QZMP_OK, "SN-1"},
        {"no zero byte: the whole field", std::string(64, 'Q'), qzmp::QZMP_OK, std::string(64, 'Q')},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        p0.answer(qzsim::kP0RomCode, romAnswer(c.raw, "Vendor X"));
        const auto r = acc->doQueryInfoRomV0();
        ASSERT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value.serialNumber.state, c.state);
        EXPECT_EQ(r.value.serialNumber.value, c.text);
        // Checked beside every serial: with 64 characters and no zero byte, reading the serial
        // must still stop at its field's end and not run on into the vendor.
        EXPECT_EQ(r.value.memoryVendor.value, "Vendor X");
    }
}

TEST_F(DescTest, FailedInformationRomMarksBothFieldsFailed) {
    p0.answer(qzsim::kP0RomCode, {.ret = -1, .err = 19});
    auto acc = open();
    const auto r = acc->doQueryInfoRomV0();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    // Unlike a failed description, whose fields stay NOT_SUPPORTED, a failed ROM read puts FAILURE
    // into the fields themselves.
    EXPECT_EQ(r.value.serialNumber.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(r.value.memoryVendor.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(r.value.serialNumber.value.empty());
}

}  // namespace
