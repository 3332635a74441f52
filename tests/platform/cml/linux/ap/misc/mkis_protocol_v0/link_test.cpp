// Device links over protocol 0: version and count, state, counters, layouts and
// paths to a peer, the far device, bandwidth measurement and SerDes status.
#include <string>
#include <vector>

#include "tests/platform/cml/linux/ap/misc/mkis_protocol_v0/query_fixture.h"

namespace {

using namespace qzmp;
using namespace p0qtest;

// Checks the link queries against scripted driver answers: which words go out, how the answer is
// unpacked, and how failures reach the caller. A test registers an answer or a failure per request
// code, opens an accessor for a chip number, runs the queries and reads back the sent records.
// Failures come in two kinds that are handled differently: the request itself fails, or it
// succeeds and the record carries a status. The request codes include the record size, so they
// change when a record's layout does.
constexpr uint32_t kSpec = 0x800C4DC0u;
constexpr uint32_t kCapStatus = 0x800C4DC1u;
constexpr uint32_t kState = 0x80084DC2u;
constexpr uint32_t kErrCnt = 0x80104DC3u;
constexpr uint32_t kResetErr = 0x40044DC4u;
// The size in the code is 0x88, 136 bytes: an 8-byte head and 16 pairs of two 32-bit ids.
constexpr uint32_t kLayout = 0x80884DC5u;
constexpr uint32_t kRemote = 0x80244DC6u;
// The size in the code is 0x448, 1096 bytes: an 8-byte head and 16 lists of 68 bytes, each a hop
// count and 16 hops.
constexpr uint32_t kPaths = 0x84484DC7u;
constexpr uint32_t kPerfStart = 0xC00C4DC8u;
constexpr uint32_t kPerfRead = 0xC0304DC9u;
constexpr uint32_t kPerfStop = 0xC00C4DCAu;
// The size in the code is 0x44, 68 bytes: a count and 16 status words.
constexpr uint32_t kSerdes = 0xC0444DCBu;

class LinkTest : public QueryFixture {};

TEST_F(LinkTest, PerLinkQueriesSendTheirFieldsAndReadTheirAnswer) {
    reply(kSpec, [](Bytes &r) {
        put32(r, 0, 3);
        put32(r, 4, 400);
        put32(r, 8, 6);
    });
    reply(kCapStatus, [](Bytes &r) { put32(r, 8, 2); });
    reply(kState, [](Bytes &r) { put32(r, 4, 1); });
    // The value needs more than 32 bits, so a counter read as a single word would not match.
    reply(kErrCnt, [](Bytes &r) { put64(r, 8, 0x1122334455ull); });
    reply(kResetErr, [](Bytes &) {});
    auto acc = open(3);
    const auto spec = acc->doQueryQzlinkSpecV1();
    ASSERT_EQ(spec.state, QZMP_OK);
    EXPECT_EQ(spec.value.version.value, 3u);
    EXPECT_EQ(spec.value.bandWidth.value, 400u);
    EXPECT_EQ(spec.value.linkNum.value, 6u);
    EXPECT_EQ(spec.value.linkNum.state, QZMP_OK);
    // The two arguments go out as words 0 and 1, and the answer comes back in word 2 of the same
    // record.
    EXPECT_EQ(acc->doQueryQzlinkCapStatusV1({5, 9}).value, 2u);
    EXPECT_EQ(get32(sent(kCapStatus)[0], 0), 5u);
    EXPECT_EQ(get32(sent(kCapStatus)[0], 4), 9u);
    EXPECT_EQ(acc->doQueryQzlinkStateV1({4}).value, QZLINK_STATE_UP);
    EXPECT_EQ(get32(sent(kState)[0], 0), 4u);
    // Both counter versions send the same request and read the same answer.
    const auto c1 = acc->doQueryQzlinkErrCounterV1({2, 7});
    const auto c2 = acc->doQueryQzlinkErrCounterV2({2, 7});
    EXPECT_EQ(c1.state, QZMP_OK);
    EXPECT_EQ(c1.value, 0x1122334455ull);
    EXPECT_EQ(c2.value, c1.value);
    const auto counters = sent(kErrCnt);
    ASSERT_EQ(counters.size(), 2u);
    // The recorded requests are compared as whole byte strings, so a difference in a byte the test
    // does not name would show too.
    EXPECT_EQ(counters[0], counters[1]);
    EXPECT_EQ(get32(counters[0], 0), 2u);
    EXPECT_EQ(get32(counters[0], 4), 7u);
    EXPECT_EQ(acc->doResetQzlinkErrConfV1(3).state, QZMP_OK);
    // The link number is sent as a 32-bit little-endian word, so 3 becomes the bytes 3, 0, 0, 0.
    EXPECT_EQ(sent(kResetErr)[0], (Bytes{3, 0, 0, 0}));
}

TEST_F(LinkTest, FailedLinkSummaryAndFarDeviceCarryTheFailureInEveryField) {
    fail(kSpec);
    fail(kRemote);
    auto acc = open(3);
    const auto spec = acc->doQueryQzlinkSpecV1();
    EXPECT_EQ(spec.state, QZMP_FAILURE);
    // These two queries put the failure into the fields as well as the result, with values of 0.
    // The measurement and SerDes queries below leave their fields NOT_SUPPORTED instead.
    for (const auto *f : {&spec.value.version, &spec.value.bandWidth, &spec.value.linkNum}) {
        EXPECT_EQ(f->state, QZMP_FAILURE);
        EXPECT_EQ(f->value, 0u);
    }
    const auto far = acc->doQueryQzlinkRemoteDevV1({0});
    EXPECT_EQ(far.state, QZMP_FAILURE);
    EXPECT_EQ(far.value.sbdf.state, QZMP_FAILURE);
    EXPECT_EQ(far.value.intId.state, QZMP_FAILURE);
    EXPECT_EQ(far.value.devType.state, QZMP_FAILURE);
    EXPECT_EQ(far.value.sbdf.value, 0u);
}

TEST_F(LinkTest, FarDeviceAddressIsPackedFromItsFourFields) {
    reply(kRemote, [](Bytes &r) {
        put32(r, 4, 0x1FF);     // bus: only its low byte
        put32(r, 8, 0x03);      // device
        put32(r, 12, 0x102);    // function: only its low byte
        put32(r, 16, 0x12345);  // domain
        put32(r, 28, 2);
        put32(r, 32, 0xFFFFFFF0u);
    });
    auto acc = open(3);
    const auto far = acc->doQueryQzlinkRemoteDevV1({6});
    ASSERT_EQ(far.state, QZMP_OK);
    // Domain in the upper half, then bus, device and function in one byte each: the result is
    // 0x0001234500FF0302. Without the cut to a byte, bus 0x1FF would spill into the bits above its
    // own, and function 0x102 into the device.
    EXPECT_EQ(far.value.sbdf.value, (0x12345ull << 32) | (0xFFull << 16) | (0x03ull << 8) | 0x02ull);
    // The top bit is set, so this also shows that the id is widened without sign extension.
    EXPECT_EQ(far.value.intId.value, 0xFFFFFFF0ull);
    EXPECT_EQ(static_cast<uint32_t>(far.value.devType.value), 2u);
    EXPECT_EQ(far.value.devType.state, QZMP_OK);
    EXPECT_EQ(get32(sent(kRemote)[0], 0), 6u);
}

TEST_F(LinkTest, LayoutsAndPathsAreCutToTheRecord) {
    struct Case {
        uint32_t count, hops;
        size_t lists, pathLength;
    };
    // The counts come from the driver and may exceed the record's room: 20 lists are cut to 16 and
    // 40 hops to 16, which keeps the reader inside the record. The cases also cover none, some and
    // exactly full.
    const Case cases[] = {{0, 0, 0, 0}, {2, 0, 2, 0}, {16, 3, 16, 3}, {20, 40, 16, 16}};
    auto acc = open(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const Case k = c;
        reply(kLayout, [k](Bytes &r) {
            put32(r, 4, k.count);
            for (uint32_t i = 0; i < 16; ++i) {
                put32(r, 8 + 8 * i, i);
                put32(r, 12 + 8 * i, 100 + i);
            }
        });
        reply(kPaths, [k](Bytes &r) {
            put32(r, 4, k.count);
            for (uint32_t i = 0; i < 16; ++i) {
                put32(r, 8 + 68 * i, k.hops);
                // The number encodes list and position, so 1002 is hop 2 of list 1. A wrong
                // stride, anything but 68 bytes, would give other numbers.
                for (uint32_t h = 0; h < 16; ++h) put32(r, 12 + 68 * i + 4 * h, 1000 * i + h);
            }
        });
        const auto layouts = acc->doQueryQzlinkLayoutsV1({0x1234567800000009ull});
        ASSERT_EQ(layouts.state, QZMP_OK);
        ASSERT_EQ(layouts.value.size(), c.lists);
        // Entry 1 exists only with two or more lists; the case with none must not index into the
        // empty result.
        if (c.lists > 1) {
            EXPECT_EQ(layouts.value[1].localLinkId.value, 1u);
            EXPECT_EQ(layouts.value[1].remoteLinkId.value, 101u);
            EXPECT_EQ(layouts.value.back().remoteLinkId.value, 100u + c.lists - 1);
        }
        const auto paths = acc->doQueryQzlinkShortestPathsV1({0x1234567800000009ull});
        ASSERT_EQ(paths.state, QZMP_OK);
        ASSERT_EQ(paths.value.size(), c.lists);
        for (const auto &p : paths.value) EXPECT_EQ(p.size(), c.pathLength);
        if (c.lists > 1 && c.pathLength > 0) {
            EXPECT_EQ(paths.value[1].front(), 1000u);
            EXPECT_EQ(paths.value[1].back(), 1000u + c.pathLength - 1);
        }
    }
    // Only the low 32 bits of the peer reach the driver.
    EXPECT_EQ(get32(sent(kLayout)[0], 0), 9u);
    EXPECT_EQ(get32(sent(kPaths)[0], 0), 9u);
    // The count word belongs to the driver's answer and goes out as 0.
    EXPECT_EQ(get32(sent(kLayout)[0], 4), 0u);

    fail(kLayout);
    fail(kPaths);
    // A failed request gives no partial lists; the paths query below returns an empty one.
    EXPECT_EQ(acc->doQueryQzlinkLayoutsV1({}).state, QZMP_FAILURE);
    EXPECT_TRUE(acc->doQueryQzlinkShortestPathsV1({}).value.empty());
}

TEST_F(LinkTest, MeasurementStatusesMapToStatesWithTheirFieldsSet) {
    struct Case {
        uint32_t status;
        QzmpReturn state;
    };
    // Several statuses share a state: 2 and 4 both become FILE_READ_FAILED, and 5 and the unknown
    // 1000 both become FAILURE. The raw status stays available in the error field.
    const Case cases[] = {{0, QZMP_OK},
                          {1, QZMP_NOT_SUPPORTED},
                          {2, QZMP_FILE_READ_FAILED},
                          {3, QZMP_INVALID_ARGUMENT},
                          {4, QZMP_FILE_READ_FAILED},
                          {5, QZMP_FAILURE},
                          {1000, QZMP_FAILURE}};
    auto acc = open(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        const uint32_t st = c.status;
        reply(kPerfStart, [st](Bytes &r) {
            put32(r, 4, 77);
            put32(r, 8, st);
        });
        reply(kPerfRead, [st](Bytes &r) {
            // The four 64-bit counters fill bytes 8 to 39, so the status follows at offset 40; in
            // the start and stop records it is at offset 8.
            for (uint32_t i = 0; i < 4; ++i) put64(r, 8 + 8 * i, 10 + i);
            put32(r, 40, st);
        });
        reply(kPerfStop, [st](Bytes &r) { put32(r, 8, st); });
        const auto start = acc->doStartQzlinkPerfV0({1});
        EXPECT_EQ(start.state, c.state);
        // The request worked, so the fields are filled and marked OK whatever the status says; a
        // caller has to look at the result's state, not just at the fields.
        EXPECT_EQ(start.value.measurementId.value, 77u);
        EXPECT_EQ(start.value.measurementId.state, QZMP_OK);
        EXPECT_EQ(static_cast<uint32_t>(start.value.error.value), c.status);
        const auto read = acc->doQueryQzlinkPerfDataV0({1, 77});
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.value.counter0.value, 10u);
        EXPECT_EQ(read.value.counter3.value, 13u);
        EXPECT_EQ(static_cast<uint32_t>(read.value.error.value), c.status);
        const auto stop = acc->doStopQzlinkPerfV0({1, 77});
        EXPECT_EQ(stop.state, c.state);
        EXPECT_EQ(stop.value.error.state, QZMP_OK);
    }
    EXPECT_EQ(get32(sent(kPerfRead)[0], 0), 1u);
    EXPECT_EQ(get32(sent(kPerfRead)[0], 4), 77u);
    EXPECT_EQ(get32(sent(kPerfStop)[0], 4), 77u);
    // A status in the record is a normal answer and logs nothing, unlike a failed request.
    EXPECT_TRUE(errors().empty());
}

TEST_F(LinkTest, FailedMeasurementRequestsAreLoggedWithNoFields) {
    for (uint32_t code : {kPerfStart, kPerfRead, kPerfStop}) fail(code);
    auto acc = open(3);
    const auto start = acc->doStartQzlinkPerfV0({1});
    EXPECT_EQ(start.state, QZMP_FAILURE);
    // With no answer there is nothing to fill in, so the fields keep their default state, in
    // contrast to a bad status in a good answer.
    EXPECT_EQ(start.value.measurementId.state, QZMP_NOT_SUPPORTED);
    const auto read = acc->doQueryQzlinkPerfDataV0({1, 2});
    EXPECT_EQ(read.value.counter0.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(acc->doStopQzlinkPerfV0({1, 2}).value.error.state, QZMP_NOT_SUPPORTED);
    // The transport logs a line of its own for a failed request, recognisable by its access< text.
    // Those are dropped, leaving the one line each query adds.
    std::vector<std::string> mine;
    for (const auto &l : errors())
        if (l.find("access<") == std::string::npos) mine.push_back(l);
    const std::vector<std::string> want = {
        "E doStartQzlinkPerfV0 >> failed to start qzlink perf, access error is  1 ",
        "E doQueryQzlinkPerfDataV0 >> failed to query qzlink perf data, access error is  1 ",
        "E doStopQzlinkPerfV0 >> failed to stop qzlink perf, access error is  1 ",
    };
    EXPECT_EQ(mine, want);
}

TEST_F(LinkTest, SerdesStatusByChipAndLink) {
    struct Case {
        uint32_t arch, link;
        QzmpReturn state;
        uint32_t asked;  // 0: nothing sent
    };
    // Chip 3 accepts links up to 3 and chip 4 up to 15; the next number is an invalid argument.
    // Chips 0 to 2 do not support the query whatever the link. In these refused cases nothing is
    // sent.
    const Case cases[] = {
        {0, 0, QZMP_NOT_SUPPORTED, 0},     {1, 0, QZMP_NOT_SUPPORTED, 0},
        {2, 0, QZMP_NOT_SUPPORTED, 0},     {3, 3, QZMP_OK, 4},
        {3, 4, QZMP_INVALID_ARGUMENT, 0},  {4, 15, QZMP_OK, 16},
        {4, 16, QZMP_INVALID_ARGUMENT, 0},
    };
    reply(kSerdes, [](Bytes &r) {
        // The driver side fills only as many words as word 0 asks for, so a request with too small
        // a count would leave the wanted link's status at zero. The 0x77 above the status byte
        // must be ignored by the reader.
        const uint32_t n = get32(r, 0);
        for (uint32_t i = 0; i < n && i < 16; ++i) put32(r, 4 + 4 * i, 0x7700 | (0xA0 + i));
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "arch " << c.arch << " link " << c.link);
        // Drops the requests of earlier cases, so that the count checked below belongs to this
        // case alone.
        p0.clearLog();
        auto acc = open(c.arch);
        const auto s = acc->doQueryQzlinkSerdesStatusV0({c.link});
        EXPECT_EQ(s.state, c.state);
        const auto reqs = sent(kSerdes);
        if (c.asked == 0) {
            EXPECT_TRUE(reqs.empty());
            EXPECT_EQ(s.value.lowNibble.state, QZMP_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(get32(reqs[0], 0), c.asked);
        // Status byte 0xA0 + link: the low four bits, then the high four.
        EXPECT_EQ(s.value.lowNibble.value, c.link);
        // For link 3 the word is 0x77A3: the low four bits give 3 and the next four 0xA.
        EXPECT_EQ(s.value.highNibble.value, 0xAu);
    }
    fail(kSerdes);
    auto acc = open(3);
    // Link 0 is valid on chip 3, so the request does go out and its failure is reported as
    // FAILURE, not as one of the refusals above.
    const auto bad = acc->doQueryQzlinkSerdesStatusV0({0});
    EXPECT_EQ(bad.state, QZMP_FAILURE);
    EXPECT_EQ(bad.value.highNibble.state, QZMP_NOT_SUPPORTED);
}

}  // namespace
