// The persisted xid records of a device: newest first, whole records only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/node.h"
#include "src/event_set.h"
#include "tests/src/event_fakes.h"
#include "tests/support/log_capture.h"

namespace {

// Names the directory the records are read from. It differs from the UUID in the file's header,
// which is built from kHeaderSeed, so the tests can tell which of the two ends up in the returned
// events.
const std::string kUuid = "12345678-9abc-def0-1234-56789abcdef0";
const std::string kPath = "/var/log/qzgpu/event_report/" + kUuid + "/xid_records";
constexpr uint8_t kHeaderSeed = 0x60;

// Three records told apart by their fill byte.
const std::vector<std::string> kThree = {evtest::xidRecord(100, 0x01), evtest::xidRecord(200, 0x02),
                                         evtest::xidRecord(300, 0x03)};

struct Read {
    QzmlReturn code;
    std::vector<QzmlEventData> records;
};

// Asks as device 4. The code starts as QZML_ERROR_NOT_FOUND, which no test here expects, so a call
// that leaves it unset shows up as a failure. Type 1 is the one the record file serves.
Read readRecords(uint32_t wanted, uint64_t type = 1) {
    Read r{QZML_ERROR_NOT_FOUND, {}};
    r.records = qzml::getEventDataByEventType(4, kUuid, type, wanted, &r.code);
    return r;
}

// Each case writes its file to the same path and compares the fill bytes returned, newest first.
// Asking for 10 of three records gives just the three, and a file with a header alone gives
// success with no records. With an unfinished tail and one record wanted, the tail must not use up
// that one place.
TEST(PersistedRecords, NewestFirstUpToTheWantedCount) {
    qzsim::Node node(qzsim::Node::Empty);
    struct Case {
        std::string file;
        uint32_t wanted;
        std::vector<uint8_t> fills;  // of the records returned, in order
    } cases[] = {
        {evtest::recordsFile(1, kHeaderSeed, kThree), 2, {0x03, 0x02}},
        {evtest::recordsFile(1, kHeaderSeed, kThree), 10, {0x03, 0x02, 0x01}},
        {evtest::recordsFile(1, kHeaderSeed, {}), 5, {}},
        // A record still being written at the end is not read; the whole
        // records before it are.
        {evtest::recordsFile(1, kHeaderSeed, {kThree[0]}, std::string(32, '\x09')), 5, {0x01}},
        {evtest::recordsFile(1, kHeaderSeed, {kThree[0]}, std::string(32, '\x09')), 1, {0x01}},
        {evtest::recordsFile(1, kHeaderSeed, kThree, std::string(100, '\x09')), 2, {0x03, 0x02}},
    };
    for (const Case &c : cases) {
        node.file(kPath, c.file);
        const Read r = readRecords(c.wanted);
        EXPECT_EQ(r.code, QZML_SUCCESS);
        // Stops the test on a wrong count, since the loop below indexes the records by the
        // expected number. The file size and wanted count in the message identify the case.
        ASSERT_EQ(r.records.size(), c.fills.size()) << c.file.size() << " / " << c.wanted;
        for (size_t i = 0; i < c.fills.size(); ++i) {
            const QzmlEventData &d = r.records[i];
            EXPECT_EQ(d.deviceIdx, 4u);
            EXPECT_EQ(d.rsvd0, 0u);
            EXPECT_EQ(d.eventType, 1u);
            // The UUID comes from the file's header, not from the one passed in the call.
            EXPECT_EQ(std::string(d.uuid), evtest::uuidOfSeed(kHeaderSeed));
            EXPECT_EQ(d.xidData[0], 1u);
            // Byte 0 is 1 in each record, so the fill byte further in is what tells them apart and
            // proves the order.
            EXPECT_EQ(d.xidData[100], c.fills[i]);
            for (uint8_t b : d.rsvd) EXPECT_EQ(b, 0u);
        }
    }
}

// Each failure gives the same unknown error and no records, so the exact log line, spaces
// included, is what tells the causes apart. The 31 zero bytes hold no valid version either, yet
// the expected line is the failed read: a short header is reported before its version is judged.
TEST(PersistedRecords, Failures) {
    qzsim::Node node(qzsim::Node::Empty);
    struct Case {
        const char *what;
        bool present;
        std::string file;
        std::string errorLine;
    } cases[] = {
        {"header version 2", true, evtest::recordsFile(2, kHeaderSeed, kThree),
         "E getEventDataByEventType >> xid header version is 2 current xid msg version is  1 "},
        {"a short header", true, std::string(31, '\0'), "E getEventDataByEventType >> read xid header failed "},
        {"no directory for the UUID", false, "", "E getEventDataByEventType >> failed to open  " + kPath + " "},
    };
    for (const Case &c : cases) {
        // The earlier cases leave a file at kPath, so the last one has to remove the directory to
        // make the open fail.
        if (c.present)
            node.file(kPath, c.file);
        else
            node.remove("/var/log/qzgpu/event_report");
        // Created afresh for each case, so that lines logged by one case are not counted in the
        // next.
        qztest::LogCapture log;
        const Read r = readRecords(3);
        EXPECT_EQ(r.code, QZML_ERROR_UNKNOWN) << c.what;
        EXPECT_TRUE(r.records.empty()) << c.what;
        EXPECT_EQ(log.take('E'), std::vector<std::string>{c.errorLine}) << c.what;
    }
}

// A valid file is present, so the refusal comes from the event type alone. Taking the log without
// a level filter also shows that this one information line is all that was logged, with no error.
TEST(PersistedRecords, AnEventTypeWithoutARecordFile) {
    qzsim::Node node(qzsim::Node::Empty);
    node.file(kPath, evtest::recordsFile(1, kHeaderSeed, kThree));
    qztest::LogCapture log;
    const Read r = readRecords(3, 2);
    EXPECT_EQ(r.code, QZML_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(log.take(), std::vector<std::string>{"I getEventDataByEventType >> device  4 query event 2 "});
}

}  // namespace
