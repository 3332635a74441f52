// The kernel's event-report file read whole, and the access point's command
// over it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/core_model.h"
#include "platform/cml/linux/ap/access_point.h"
#include "platform/cml/linux/event_readout.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::EventReportInfo;
using qzmp::linux_::readOut;

// One set of expected values, used both to build a record's bytes and to check what was decoded
// from them. The offsets are in record(): the fields sit at 0, 12, 16, 24 and 32, so there is a
// gap between v1 and v2.
struct Fields {
    uint32_t v1;
    uint32_t v2;
    uint64_t v3;
    uint64_t v4;
    uint32_t v5;
};

// One 128-byte record; the bytes no field covers carry `noise`.
std::string record(const Fields &f, char noise = '\0') {
    // The fill comes first and the fields are written over it, so a decoder reading from a wrong
    // offset picks up noise.
    std::string r(128, noise);
    qzsim::putLe32(r, 0, f.v1);
    qzsim::putLe32(r, 12, f.v2);
    qzsim::putLe64(r, 16, f.v3);
    qzsim::putLe64(r, 24, f.v4);
    qzsim::putLe32(r, 32, f.v5);
    return r;
}

// Each decoded value carries its own state, so both the state and the number are checked for all
// five.
void expectFields(const EventReportInfo &info, const Fields &f) {
    EXPECT_EQ(info.value1.state, qzmp::QZMP_OK);
    EXPECT_EQ(info.value2.state, qzmp::QZMP_OK);
    EXPECT_EQ(info.value3.state, qzmp::QZMP_OK);
    EXPECT_EQ(info.value4.state, qzmp::QZMP_OK);
    EXPECT_EQ(info.value5.state, qzmp::QZMP_OK);
    EXPECT_EQ(info.value1.value, f.v1);
    EXPECT_EQ(info.value2.value, f.v2);
    EXPECT_EQ(info.value3.value, f.v3);
    EXPECT_EQ(info.value4.value, f.v4);
    EXPECT_EQ(info.value5.value, f.v5);
}

// The v4 values 30, 10 and 20 give the order kB, kC, kA, which differs from the order in the file
// and from a sort by v1, v3 or v5. Keep that difference when changing the numbers.
const Fields kA{1, 0x0a0b0c0d, 0x1122334455667788ull, 30, 7};
const Fields kB{2, 5, 6, 10, 0xfffffffe};
const Fields kC{3, 9, 0x8000000000000001ull, 20, 0};

TEST(EventReadout, DecodesRecordsLittleEndianAndOrdersThemByTheFourthField) {
    qzsim::Node node(qzsim::Node::Empty);
    // Bytes 4-11 and 36-127 carry noise that must not reach any field.
    node.file("/proc/driver/vesk/gpu00/event_report", record(kA, '\xee') + record(kB, '\x5a') + record(kC, '\x01'));
    const auto got = readOut("/proc/driver/vesk/gpu00/event_report");
    ASSERT_EQ(got.state, qzmp::QZMP_OK);
    ASSERT_EQ(got.value.size(), 3u);
    expectFields(got.value[0], kB);
    expectFields(got.value[1], kC);
    expectFields(got.value[2], kA);
}

TEST(EventReadout, IgnoresATrailingPieceShorterThanARecord) {
    qzsim::Node node(qzsim::Node::Empty);
    // The file is 128 + 100 = 228 bytes: one whole record and 100 bytes over. The piece still
    // holds every field of kB, which end at byte 36, so its length alone rules it out.
    node.file("/proc/driver/vesk/gpu00/event_report", record(kA) + record(kB).substr(0, 100));
    const auto got = readOut("/proc/driver/vesk/gpu00/event_report");
    ASSERT_EQ(got.state, qzmp::QZMP_OK);
    ASSERT_EQ(got.value.size(), 1u);
    expectFields(got.value[0], kA);
}

TEST(EventReadout, FailuresAndTheEmptyFile) {
    qzsim::Node node(qzsim::Node::Empty);
    node.file("/proc/driver/vesk/gpu00/event_report", "");
    qztest::LogCapture log;

    // An empty file is a success with no records and no error line, unlike the two failures below.
    const auto empty = readOut("/proc/driver/vesk/gpu00/event_report");
    EXPECT_EQ(empty.state, qzmp::QZMP_OK);
    EXPECT_TRUE(empty.value.empty());
    EXPECT_EQ(log.take('E'), std::vector<std::string>{});

    const auto noPath = readOut("");
    EXPECT_EQ(noPath.state, qzmp::QZMP_INVALID_ARGUMENT);
    EXPECT_TRUE(noPath.value.empty());
    EXPECT_EQ(log.take('E'), std::vector<std::string>{"E readOut >> Failed to read content from a non-existent file "});

    const auto missing = readOut("/proc/driver/vesk/gpu07/event_report");
    EXPECT_EQ(missing.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_TRUE(missing.value.empty());
    // Just the last error line is compared, so a lower layer may log its own before it.
    EXPECT_EQ(log.take('E').back(), "E readOut >> Failed to read content from  /proc/driver/vesk/gpu07/event_report ");
}

// The access point reads the byte image of the device's event file, named by
// its internal id in two hex digits.
TEST(EventReportsCommand, ReadsTheFileOfTheInternalId) {
    qzsim::Node node;
    node.eventImage("gpu0a", record(kA) + record(kB));
    node.eventImage("gpu00", record(kC));
    struct Case {
        uint64_t intId;
        std::vector<Fields> expected;
    };
    // Id 10 must lead to gpu0a, so a decimal name would miss the file. Its records come back as
    // kB, kA because v4 is 10 and 30.
    for (const Case &c : {Case{10, {kB, kA}}, Case{0, {kC}}}) {
        qzmp::DevCuid cuid;
        cuid.type = qzmp::DEV_TYPE_PHY;
        cuid.intId = c.intId;
        qzmp::linux_::AccessPoint ap(cuid);
        const auto got = ap.doExec<qzmp::QueryEventReportsCmd>();
        ASSERT_EQ(got.state, qzmp::QZMP_OK) << c.intId;
        ASSERT_EQ(got.value.size(), c.expected.size()) << c.intId;
        for (size_t i = 0; i < c.expected.size(); ++i) expectFields(got.value[i], c.expected[i]);
    }
    // 0x1f is 31 in decimal, so this pins lowercase hex digits.
    EXPECT_EQ(qzmp::linux_::eventReportPath(0x1f), "/proc/driver/vesk/gpu1f/event_report");
}

}  // namespace
