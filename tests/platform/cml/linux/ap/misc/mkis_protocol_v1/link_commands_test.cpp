// The link commands of the protocol-1 accessor against the link model of the
// simulated misc node: what goes on the wire and how the replies decode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sim/misc/link_model.h"
#include "tests/support/misc_fixture.h"

namespace {

using namespace qzmp;
using qzsim::LinkModel;
using qzsim::le::get16;
using qzsim::le::get32;

// Drives the accessor's link commands over a simulated device and compares the raw request bytes,
// the decoded replies and the log lines with fixed expectations. The fixture hooks a four-link
// model to GPU 0; a test fills that model, calls open() for an accessor with a chosen chip, issues
// commands and reads the captured frames back, mostly through only(). Because open() wipes both
// the frames and the log, whatever was gathered before it is gone. The model stays shared with the
// simulated GPU, so edits made after open() still shape later replies.
class LinkCommandsTest : public mkistest::MiscFixture {
protected:
    LinkCommandsTest() {
        // The specification query reports this size as its link number, so
        // PerLinkRepliesDecodeUnchanged depends on the 4, and the tests index links 0 to 3
        // directly without growing the vector.
        links->links.resize(4);
        links->attach(kernel->gpu(0));
    }

    // Sets the chip before clearing the frames and the log, so nothing that setup produces is
    // counted by only() or by the checks that no request was sent. The default WB2 is a chip for
    // which the SerDes query is sent, which lets tests that run through all the commands call this
    // without an argument.
    std::unique_ptr<linux_::MiscKernelAccessorV1> open(uint32_t arch = DEV_ARCH_WB2) {
        const int fd = kernel->open("/dev/qzgpu.0", 0);
        EXPECT_GE(fd, 0);
        auto acc = std::make_unique<linux_::MiscKernelAccessorV1>(fd, kernel);
        acc->setDevArch(arch);
        kernel->clearLog();
        log.clear();
        return acc;
    }

    // The one command frame of interface `id` sent so far.
    qzsim::Request only(uint16_t id) {
        // Exactly one frame must be there, so a command sent twice fails just like one never sent.
        // With no frame an empty Request comes back, because back() on an empty vector is
        // undefined.
        const auto frames = kernel->commands(id);
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? qzsim::Request{} : frames.back();
    }

    std::shared_ptr<LinkModel> links = std::make_shared<LinkModel>();
};

// ---- frames ------------------------------------------------------------------

struct WireCase {
    uint16_t id;
    uint8_t version;
    // Counts the bytes behind the 40-byte header. A value of 28 means a 68-byte frame whose length
    // word at offset 12 holds 16 + 28 = 44.
    uint32_t dataLength;
    std::function<QzmpReturn(linux_::MiscKernelAccessorV1 &)> run;
    // (offset, value) of the u32 request fields in the data
    std::vector<std::pair<size_t, uint32_t>> fields;
};

TEST_F(LinkCommandsTest, EveryCommandFramesItsInterfaceVersionAndRequestFields) {
    links->layouts[9] = {{0, 1}};
    const WireCase cases[] = {
        {17, 2, 28, [](auto &a) { return a.doQueryQzlinkSpecV2().state; }, {}},
        {18,
         2,
         28,
         [](auto &a) {
             return a.doQueryQzlinkCapStatusV2({3, 1}).state;
         },
         {{0, 3}, {4, 1}}},
        {19, 2, 24, [](auto &a) { return a.doQueryQzlinkStateV2({2}).state; }, {{0, 2}}},
        {20,
         3,
         32,
         [](auto &a) {
             return a.doQueryQzlinkErrCounterV3({1, 5}).state;
         },
         {{0, 1}, {4, 5}}},
        {21, 2, 20, [](auto &a) { return a.doResetQzlinkErrCounterV2(3).state; }, {{0, 3}}},
        {22, 2, 406, [](auto &a) { return a.doQueryQzlinkLayoutsV2({9}).state; }, {}},
        {23, 2, 34, [](auto &a) { return a.doQueryQzlinkRemoteDevV2({1}).state; }, {{0, 1}}},
        {24, 2, 854, [](auto &a) { return a.doQueryQzlinkShortestPathsV2({9}).state; }, {}},
        {36, 1, 28, [](auto &a) { return a.doStartQzlinkPerfV1({2}).state; }, {{0, 2}}},
        {37,
         1,
         60,
         [](auto &a) {
             return a.doQueryQzlinkPerfDataV1({2, 7}).state;
         },
         {{0, 2}, {4, 7}}},
        {38,
         1,
         28,
         [](auto &a) {
             return a.doStopQzlinkPerfV1({2, 7}).state;
         },
         {{0, 2}, {4, 7}}},
        {39, 1, 84, [](auto &a) { return a.doQueryQzlinkSerdesStatusV1({0}).state; }, {{0, 4}}},
    };
    auto acc = open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // One accessor serves all the cases, so the frames of the previous case have to go before
        // only() counts those of this one.
        kernel->clearLog();
        EXPECT_EQ(c.run(*acc), QZMP_OK);
        const auto f = only(c.id);
        EXPECT_EQ(f.sent.size(), 40u + c.dataLength);
        EXPECT_EQ(get32(f.sent, 4), 13u);  // status preset
        EXPECT_EQ(get32(f.sent, 8), 2u);   // command
        EXPECT_EQ(get32(f.sent, 12), 16u + c.dataLength);
        EXPECT_EQ(f.version(), c.version);
        EXPECT_EQ(f.dataLength(), c.dataLength);
        // Starts from all zeros and writes in just the request fields, so the comparison below
        // also catches stray bytes in the part of the buffer that the reply will fill.
        qzsim::Bytes expected(c.dataLength, 0);
        for (const auto &[off, v] : c.fields) qzsim::le::put32(expected, off, v);
        // These two commands carry the peer id as a 16-bit field, which the table of u32 fields
        // cannot describe; their lists are empty and the id 9 is written here.
        if (c.id == 22 || c.id == 24) qzsim::le::put16(expected, 0, 9);
        EXPECT_EQ(qzsim::Bytes(f.sent.begin() + 40, f.sent.end()), expected) << "every other data byte is 0";
    }
}

// ---- decoding ----------------------------------------------------------------

TEST_F(LinkCommandsTest, PerLinkRepliesDecodeUnchanged) {
    links->version = 3;
    links->bandWidth = 400;
    links->links[2].state = 5;
    // The second number of the request picks the entry within the link: {3, 1} must return entry 1
    // of link 3, so 0 would show that the wrong entry was read.
    links->links[3].capStatus = {0, 0xABCD};
    // Needs more than 32 bits, so a counter narrowed on the way would come back as 0x23456789.
    links->links[1].errors[4] = 0x123456789ull;
    links->links[0].far = {6619136, 2, 5};
    auto acc = open();

    const auto spec = acc->doQueryQzlinkSpecV2();
    ASSERT_EQ(spec.state, QZMP_OK);
    EXPECT_EQ(spec.value.version.value, 3u);
    EXPECT_EQ(spec.value.bandWidth.value, 400u);
    EXPECT_EQ(spec.value.linkNum.value, 4u);
    EXPECT_EQ(spec.value.linkNum.state, QZMP_OK);
    EXPECT_EQ(acc->doQueryQzlinkStateV2({2}).value, 5u);
    EXPECT_EQ(acc->doQueryQzlinkCapStatusV2({3, 1}).value, 0xABCDu);
    EXPECT_EQ(acc->doQueryQzlinkErrCounterV3({1, 4}).value, 0x123456789ull);
    EXPECT_EQ(acc->doResetQzlinkErrCounterV2(1).state, QZMP_OK);
    EXPECT_EQ(links->resets, std::vector<uint32_t>{1});

    const auto far = acc->doQueryQzlinkRemoteDevV2({0});
    ASSERT_EQ(far.state, QZMP_OK);
    EXPECT_EQ(far.value.sbdf.value, 6619136u);
    EXPECT_EQ(far.value.devType.value, 2u);
    EXPECT_EQ(far.value.intId.value, 5u);
    EXPECT_EQ(far.value.intId.state, QZMP_OK);
}

TEST_F(LinkCommandsTest, LayoutsAreCutToSixteenAndAnEmptyListIsAnAnswer) {
    // The model holds 20 pairs but 16 come back. The last one kept is index 15, whose remote id is
    // 100 + 15 = 115, so the cut drops the tail and keeps the order.
    for (uint32_t i = 0; i < 20; ++i) links->layouts[1].push_back({i, 100 + i});
    auto acc = open();
    const auto many = acc->doQueryQzlinkLayoutsV2({1});
    ASSERT_EQ(many.state, QZMP_OK);
    ASSERT_EQ(many.value.size(), 16u);
    EXPECT_EQ(many.value[15].localLinkId.value, 15u);
    EXPECT_EQ(many.value[15].remoteLinkId.value, 115u);

    // Peer 2 has no layout in the model. That must read as success with an empty list, which
    // callers can tell from a failed access by the state alone.
    const auto none = acc->doQueryQzlinkLayoutsV2({2});
    EXPECT_EQ(none.state, QZMP_OK);
    EXPECT_TRUE(none.value.empty());
}

TEST_F(LinkCommandsTest, PathsKeepTheirHopsUpToSixteen) {
    std::vector<uint16_t> long17(17);
    for (uint16_t i = 0; i < 17; ++i) long17[i] = static_cast<uint16_t>(i + 1);
    // Three edge cases in one reply: a hop of 0xFFFF is an ordinary value and does not end its
    // path, a path without hops still takes its place in the result, and 17 hops are cut to 16,
    // leaving 16 as the last.
    links->paths[1] = {{4, 0xFFFF, 6}, {}, long17};
    auto acc = open();
    const auto r = acc->doQueryQzlinkShortestPathsV2({1});
    ASSERT_EQ(r.state, QZMP_OK);
    ASSERT_EQ(r.value.size(), 3u);
    EXPECT_EQ(r.value[0], (QzlinkPath{4, 0xFFFF, 6}));
    EXPECT_TRUE(r.value[1].empty());
    ASSERT_EQ(r.value[2].size(), 16u);
    EXPECT_EQ(r.value[2].back(), 16u);
}

// A peer id travels as 16 bits: a larger one would name another device.
TEST_F(LinkCommandsTest, PeerIdsAboveSixteenBitsAreRefusedUnsent) {
    auto acc = open();
    // Cut to 16 bits, 70000 would become 4464 and 0x10000 would become 0, both of them valid ids
    // of other peers. The check on the requests below shows that the refusal comes before any
    // traffic, and 0xFFFF is then the largest id let through.
    EXPECT_EQ(acc->doQueryQzlinkLayoutsV2({70000}).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(acc->doQueryQzlinkShortestPathsV2({0x10000}).state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(kernel->requests().empty());
    EXPECT_EQ(acc->doQueryQzlinkLayoutsV2({0xFFFF}).state, QZMP_OK);
    EXPECT_EQ(get16(only(22).sent, 40), 0xFFFFu);
}

// ---- bandwidth measurement -----------------------------------------------------

TEST_F(LinkCommandsTest, MeasurementStatusBecomesTheStateAndStaysInTheRecord) {
    // Pairs the status word inside the reply with the state the caller gets. The 9 stands for a
    // status without a mapping of its own, which falls back to QZMP_FAILURE.
    const std::pair<uint32_t, QzmpReturn> statuses[] = {
        {0, QZMP_OK},     {1, QZMP_NOT_SUPPORTED}, {2, QZMP_INSUFFICIENT_MEMORY}, {3, QZMP_INVALID_ARGUMENT},
        {4, QZMP_IN_USE}, {9, QZMP_FAILURE}};
    links->counters = {11, 22, 33, 44};
    auto acc = open();
    for (const auto &[status, state] : statuses) {
        SCOPED_TRACE(status);
        // All three commands get the same status, so one pass checks that start, read and stop
        // share a single mapping.
        links->startStatus = links->readStatus = links->stopStatus = status;
        const auto start = acc->doStartQzlinkPerfV1({1});
        EXPECT_EQ(start.state, state);
        // The transport worked even when the status is a refusal, so the record is still decoded:
        // its fields are set and the raw status stays readable next to the mapped state.
        EXPECT_EQ(start.value.measurementId.state, QZMP_OK);
        EXPECT_EQ(start.value.error.state, QZMP_OK);
        EXPECT_EQ(start.value.error.value, status);
        const uint32_t id = start.value.measurementId.value;
        // The model has moved its counter on by one after handing out the id, also when the start
        // was refused, so the id just issued is the counter minus 1.
        EXPECT_EQ(id, links->nextMeasurementId - 1);

        const auto read = acc->doQueryQzlinkPerfDataV1({1, id});
        EXPECT_EQ(read.state, state);
        EXPECT_EQ(read.value.counter0.value, 11u);
        EXPECT_EQ(read.value.counter3.value, 44u);
        EXPECT_EQ(read.value.counter3.state, QZMP_OK);
        EXPECT_EQ(read.value.error.value, status);

        const auto stop = acc->doStopQzlinkPerfV1({1, id});
        EXPECT_EQ(stop.state, state);
        EXPECT_EQ(stop.value.error.value, status);
        EXPECT_TRUE(links->measurements[id].stopped);
    }
    // A refusal is no access failure: nothing is logged.
    EXPECT_EQ(log.size(), 0u);
}

// ---- SerDes --------------------------------------------------------------------

TEST_F(LinkCommandsTest, SerdesRequestWordFollowsTheChipAndTheStatusByteSplits) {
    // Only the low byte 0x5A is to be split, into 0xA = 10 and 5. The 0xFF above it would show up
    // in the nibbles if the wrong byte were taken.
    links->links[2].serdes = 0xFF5A;
    // The word expected at data offset 0 for each chip; nullopt marks a chip for which the query
    // is answered as unsupported without sending a frame.
    const std::pair<uint32_t, std::optional<uint32_t>> chips[] = {{DEV_ARCH_WB2, 4u},
                                                                  {DEV_ARCH_JD1, 14u},
                                                                  {DEV_ARCH_WB1, std::nullopt},
                                                                  {DEV_ARCH_LORM, std::nullopt},
                                                                  {DEV_ARCH_UNKN, std::nullopt}};
    for (const auto &[arch, word] : chips) {
        SCOPED_TRACE(arch);
        auto acc = open(arch);
        const auto r = acc->doQueryQzlinkSerdesStatusV1({2});
        if (!word) {
            EXPECT_EQ(r.state, QZMP_NOT_SUPPORTED);
            EXPECT_EQ(r.value.lowNibble.state, QZMP_NOT_SUPPORTED);
            EXPECT_TRUE(kernel->requests().empty());
            continue;
        }
        ASSERT_EQ(r.state, QZMP_OK);
        // The word depends on the chip alone and is not the link id 2 passed in; the link instead
        // selects which entry of the reply is decoded.
        EXPECT_EQ(only(39).data32(0), *word);
        EXPECT_EQ(r.value.lowNibble.value, 10u);
        EXPECT_EQ(r.value.highNibble.value, 5u);
    }
}

TEST_F(LinkCommandsTest, SerdesLinkBeyondTheReplyIsRefusedUnsent) {
    auto acc = open(DEV_ARCH_JD1);
    // Link 15 succeeds although the model has four links, so the bound tested here is the 16
    // entries of the reply and not the number of links present.
    EXPECT_EQ(acc->doQueryQzlinkSerdesStatusV1({15}).state, QZMP_OK);
    kernel->clearLog();
    EXPECT_EQ(acc->doQueryQzlinkSerdesStatusV1({16}).state, QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(kernel->requests().empty());
}

// ---- failed transport -----------------------------------------------------------

struct FailureCase {
    uint16_t id;
    const char *message;
    // Runs the command and returns its state; some of the cases also check inside the call that
    // the decoded fields were left unset.
    std::function<QzmpReturn(linux_::MiscKernelAccessorV1 &)> run;
};

TEST_F(LinkCommandsTest, FailedAccessIsLoggedAndLeavesEveryFieldUnset) {
    const FailureCase cases[] = {
        {17, "failed to query qzlink specification, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkSpecV2();
             EXPECT_EQ(r.value.linkNum.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {18, "failed to query qzlink capbility, access error is ",
         [](auto &a) {
             return a.doQueryQzlinkCapStatusV2({0, 0}).state;
         }},
        {19, "failed to query qzlink state, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkStateV2({0});
             EXPECT_EQ(r.value, 0u);
             return r.state;
         }},
        {20, "failed to query qzlink error counter, access error is ",
         [](auto &a) {
             return a.doQueryQzlinkErrCounterV3({0, 0}).state;
         }},
        {21, "failed to reset qzlink error counter, access error is ",
         [](auto &a) { return a.doResetQzlinkErrCounterV2(0).state; }},
        {22, "failed to query qzlink layout, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkLayoutsV2({1});
             EXPECT_TRUE(r.value.empty());
             return r.state;
         }},
        {23, "failed to query qzlink remote device, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkRemoteDevV2({0});
             EXPECT_EQ(r.value.intId.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {24, "failed to query qzlink shortest paths, access error is ",
         [](auto &a) { return a.doQueryQzlinkShortestPathsV2({1}).state; }},
        {36, "failed to start qzlink perf, access error is ",
         [](auto &a) {
             const auto r = a.doStartQzlinkPerfV1({0});
             EXPECT_EQ(r.value.measurementId.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {37, "failed to query qzlink perf data, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkPerfDataV1({0, 7});
             EXPECT_EQ(r.value.counter0.state, QZMP_NOT_SUPPORTED);
             EXPECT_EQ(r.value.error.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
        {38, "failed to stop qzlink perf, access error is ",
         [](auto &a) {
             return a.doStopQzlinkPerfV1({0, 7}).state;
         }},
        {39, "failed to query qzlink serdes status, access error is ",
         [](auto &a) {
             const auto r = a.doQueryQzlinkSerdesStatusV1({0});
             EXPECT_EQ(r.value.highNibble.state, QZMP_NOT_SUPPORTED);
             return r.state;
         }},
    };
    struct Fault {
        const char *what;
        qzsim::Fault fault;
        QzmpReturn state;
    };
    // Three ways to fail: the ioctl itself returns -1, the ioctl succeeds but the driver writes an
    // error status, or it succeeds and the status word keeps the 13 that the request was sent
    // with. The last must count as a failure, since the driver never answered.
    const Fault faults[] = {
        {"ioctl fails", qzsim::Fault{-1, EIO, std::nullopt, false}, QZMP_FAILURE},
        {"driver status 2", qzsim::Fault{0, 0, 2u, false}, QZMP_NOT_SUPPORTED},
        {"driver leaves the status preset", qzsim::Fault{0, 0, std::nullopt, true}, QZMP_FAILURE},
    };
    // The chip has to be one that sends the SerDes query. On an unsupported one, command 39 would
    // return early and its queued fault would never be met.
    auto acc = open(DEV_ARCH_WB2);
    for (const auto &c : cases) {
        for (const auto &f : faults) {
            SCOPED_TRACE(std::to_string(c.id) + ": " + f.what);
            // Faults are queued per command id and meant for the next command with that id, so
            // each call of run has to send exactly one frame to stay in step.
            kernel->gpu(0).nextCommandFaults[c.id].push_back(f.fault);
            log.clear();
            EXPECT_EQ(c.run(*acc), f.state);
            const auto lines = log.matching(c.message);
            ASSERT_EQ(lines.size(), 1u);
            // The message already ends in a space, so two spaces stand before the number. The
            // number is the mapped state, not the errno or the driver status, and the closing
            // space keeps a 3 from matching a 37.
            const std::string tail = std::string(c.message) + " " + std::to_string(f.state) + " ";
            EXPECT_NE(lines[0].find(tail), std::string::npos) << lines[0];
        }
    }
}

}  // namespace
