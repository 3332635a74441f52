// Event sets over the FIFO event files of a simulated node: registration,
// waits through the poll and clock seam, and what a wait delivers or drops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/node.h"
#include "src/event_set.h"
#include "tests/src/event_fakes.h"
#include "tests/support/log_capture.h"

namespace {

using evtest::Message;

constexpr uint64_t kRegisteredSec = 1'700'000'000;

class EventSet : public ::testing::Test {
protected:
    EventSet() {
        node.disableVpu("1\n");
        node.gpu({.misc = {0}});
        node.gpu({.misc = {1}});
        node.install(clock);
        gpu0.emplace(node, "gpu00");
        gpu1.emplace(node, "gpu01");
    }

    QzmlReturn registerDevice(qzml::Event &set, uint32_t index, uint64_t mask = 1) {
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        set.registerDevEvent(index, mask, &code);
        return code;
    }
    QzmlReturn wait(qzml::Event &set, uint64_t timeoutMs) {
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        std::memset(&data, 0xAB, sizeof data);
        set.setEventWait(timeoutMs, &data, &code);
        return code;
    }
    bool untouched() const {
        QzmlEventData fill;
        std::memset(&fill, 0xAB, sizeof fill);
        return std::memcmp(&fill, &data, sizeof data) == 0;
    }
    // The descriptor that a log line ends with.
    static int fdOf(const std::string &line) { return std::stoi(line.substr(line.rfind("is ") + 3)); }

    std::shared_ptr<evtest::PollClock> clock = std::make_shared<evtest::PollClock>();
    qzsim::Node node{qzsim::Node::Loaded, false};
    std::optional<evtest::EventWriter> gpu0, gpu1;
    QzmlEventData data{};
};

TEST_F(EventSet, DeliversAWholeRecord) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 1), QZML_SUCCESS);
    Message m;
    m.uuidSeed = 0x3c;
    m.xid = evtest::xidRecord(kRegisteredSec + 5, 0x42);
    gpu1->write(m.bytes());

    ASSERT_EQ(wait(set, 1000), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 1u);
    EXPECT_EQ(data.eventType, 1u);
    EXPECT_EQ(std::string(data.uuid), evtest::uuidOfSeed(0x3c));
    EXPECT_EQ(data.uuid[36], '\0');
    EXPECT_EQ(std::memcmp(data.xidData, m.xid.data(), 168), 0);
    // Every byte but the event's fields keeps what the caller put there (0xAB).
    EXPECT_EQ(data.rsvd0, 0xABABABABu);
    for (size_t i = 37; i < sizeof data.uuid; ++i) EXPECT_EQ(static_cast<unsigned char>(data.uuid[i]), 0xABu) << i;
    for (uint8_t b : data.rsvd) EXPECT_EQ(b, 0xABu);
}

TEST_F(EventSet, TimeOutsPollThroughTheSeam) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);

    EXPECT_EQ(wait(set, 0), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(clock->passes, std::vector<int>{0});
    EXPECT_TRUE(untouched());

    // Longer than a signed 32-bit poll time-out: passes of at most INT_MAX ms.
    clock->passes.clear();
    EXPECT_EQ(wait(set, 0xFFFFFFFFull), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(clock->passes, (std::vector<int>{INT_MAX, INT_MAX, 1}));
    EXPECT_TRUE(untouched());
}

// Messages that are not delivered keep the wait going until its time-out; each
// case is followed by a deliverable message to show that the set still works.
TEST_F(EventSet, DropsWhatIsNotADeliverableEvent) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    Message older;
    older.xid = evtest::xidRecord(kRegisteredSec - 1, 0x10);
    Message otherType;
    otherType.type = 2;
    std::vector<Case> cases = {
        {"an event from before the registration second", older.bytes()},
        {"another event type", otherType.bytes()},
        {"a read shorter than the xid record", Message{}.bytes(191)},
        {"a short piece of a message", Message{}.bytes(24)},
    };
    for (const Case &c : cases) {
        qzml::Event set;
        ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
        gpu0->write(c.bytes);
        EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT) << c.what;
        EXPECT_TRUE(untouched()) << c.what;

        Message good;
        good.xid = evtest::xidRecord(kRegisteredSec, 0x20);  // the registration's own second
        gpu0->write(good.bytes());
        ASSERT_EQ(wait(set, 50), QZML_SUCCESS) << c.what;
        EXPECT_EQ(data.xidData[100], 0x20) << c.what;
    }
}

// Registering a second device leaves the first device's pending events alone.
TEST_F(EventSet, EachDeviceKeepsItsOwnRegistrationTime) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    Message early;
    early.xid = evtest::xidRecord(kRegisteredSec + 1, 0x31);
    gpu0->write(early.bytes());

    clock->now += 10'000;
    ASSERT_EQ(registerDevice(set, 1), QZML_SUCCESS);
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 0u);
    EXPECT_EQ(data.xidData[100], 0x31);

    // Device 1 ignores what happened before its own registration.
    gpu1->write(early.bytes());
    EXPECT_EQ(wait(set, 0), QZML_ERROR_TIMEOUT);
}

TEST_F(EventSet, TwoReadyDevicesDeliverOneEventPerWait) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    ASSERT_EQ(registerDevice(set, 1), QZML_SUCCESS);
    Message a, b;
    a.xid = evtest::xidRecord(kRegisteredSec + 1, 0x0a);
    b.xid = evtest::xidRecord(kRegisteredSec + 1, 0x0b);
    gpu0->write(a.bytes());
    gpu1->write(b.bytes());

    std::vector<uint32_t> devices;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
        devices.push_back(data.deviceIdx);
        EXPECT_EQ(data.xidData[100], data.deviceIdx == 0 ? 0x0a : 0x0b);
    }
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(wait(set, 0), QZML_ERROR_TIMEOUT);
}

TEST_F(EventSet, VersionMismatchesFailTheWait) {
    Message badMessage;
    badMessage.version = 2;
    Message badRecord;
    badRecord.xid = evtest::xidRecord(kRegisteredSec, 0x01, 2);
    struct Case {
        std::string bytes;
        std::string passLine;
    } cases[] = {
        {badMessage.bytes(), "E eventWaitWapper >> current remote event version is 2 local event version is 1 "},
        {badRecord.bytes(),
         "E eventWaitWapper >> current local xid event struct version is  1 remote struct version is 2 "},
    };
    for (const Case &c : cases) {
        qzml::Event set;
        ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
        gpu0->write(c.bytes);
        qztest::LogCapture log;
        EXPECT_EQ(wait(set, 100), QZML_ERROR_UNKNOWN);
        const auto lines = log.take('E');
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.passLine);
        EXPECT_EQ(lines[1].rfind("E setEventWait >> epoll_wait error str:  ", 0), 0u) << lines[1];
    }
}

TEST_F(EventSet, APollFailureIs999) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    clock->failWait = true;
    qztest::LogCapture log;
    EXPECT_EQ(wait(set, 100), QZML_ERROR_UNKNOWN);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(log.take('E'),
              std::vector<std::string>{"E setEventWait >> epoll_wait error str:  " + std::string(std::strerror(EBADF)) +
                                       "  errno:  " + std::to_string(EBADF) + " "});
}

TEST_F(EventSet, RegistrationOpensEachFileOnceWithCloseOnExecAndWithoutBlocking) {
    qztest::LogCapture log;
    std::vector<int> fds;
    {
        qzml::Event set;
        ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
        ASSERT_EQ(registerDevice(set, 0, 1), QZML_SUCCESS);
        const auto opened = log.matching("event file handle fd is");
        ASSERT_EQ(opened.size(), 1u);
        const auto created = log.matching("poller create error code is");
        ASSERT_EQ(created.size(), 1u);
        fds = {fdOf(opened[0]), fdOf(created[0])};
        for (int fd : fds) {
            ASSERT_GE(fd, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
        }
        EXPECT_NE(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
        const auto lines = log.take('I');
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "I registerDevEvent >> device index 0 event type is 1 "), 1);
    }
    // The set closed both descriptors.
    for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
}

TEST_F(EventSet, RegistrationFailures) {
    {
        // No event file for index 7.
        qzml::Event set;
        EXPECT_EQ(registerDevice(set, 7), QZML_ERROR_UNKNOWN);
        EXPECT_EQ(wait(set, 0), QZML_ERROR_TIMEOUT);
    }
    {
        qztest::LogCapture log;
        clock->failCreate = true;
        qzml::Event set;
        const auto created = log.take('I');
        EXPECT_EQ(created, std::vector<std::string>{"I Event >> poller create error code is -1 "});
        EXPECT_EQ(registerDevice(set, 0), QZML_ERROR_UNKNOWN);
        EXPECT_EQ(log.take('E'), std::vector<std::string>{"E registerDevEvent >> poller add device 0 failed "});
    }
}

// An event file that nobody writes yet (a FIFO without a writer) neither
// stalls the registration nor wakes the wait.
TEST_F(EventSet, AFileWithoutAWriterOpensAtOnceAndTheWaitTimesOut) {
    node.gpu({.misc = {2}});  // gpu02, and no writer on it
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 2), QZML_SUCCESS);
    EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(clock->passes, std::vector<int>{50});
    EXPECT_TRUE(untouched());

    // A writer that comes later is heard.
    evtest::EventWriter late(node, "gpu02");
    Message m;
    m.xid = evtest::xidRecord(kRegisteredSec, 0x61);
    late.write(m.bytes());
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 2u);
    EXPECT_EQ(data.xidData[100], 0x61);
}

// A FIFO whose last writer has gone reports a hang-up at every poll: the wait
// delivers what was written before, then times out after one quiet poll
// rather than polling again and again, and hears a writer that comes back.
TEST_F(EventSet, AWriterThatGoesAwayLeavesAnOrdinaryWait) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    Message m;
    m.xid = evtest::xidRecord(kRegisteredSec, 0x71);
    gpu0->write(m.bytes());
    gpu0.reset();
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.xidData[100], 0x71);

    clock->readyPassMs = 1;
    clock->passes.clear();
    EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(clock->passes, (std::vector<int>{50, 49}));  // the hang-up, then the rest of the time-out
    EXPECT_TRUE(untouched());
    clock->passes.clear();
    EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(clock->passes, std::vector<int>{50});

    gpu0.emplace(node, "gpu00");
    m.xid = evtest::xidRecord(kRegisteredSec, 0x72);
    gpu0->write(m.bytes());
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 0u);
    EXPECT_EQ(data.xidData[100], 0x72);
}

TEST_F(EventSet, AFileThatHangsUpAgainAtOnceIsDroppedForTheRestOfTheWait) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    clock->hangUpAll = true;

    clock->readyPassMs = 1;
    clock->passes.clear();
    EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT);
    // The hang-up, the reopened file's hang-up, then an ordinary wait: no busy loop.
    EXPECT_EQ(clock->passes, (std::vector<int>{50, 49, 48}));
    EXPECT_TRUE(clock->watched.empty());
    EXPECT_TRUE(untouched());

    // Registered again, the device is heard again.
    clock->hangUpAll = false;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    Message m;
    m.xid = evtest::xidRecord(kRegisteredSec, 0x73);
    gpu0->write(m.bytes());
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 0u);
    EXPECT_EQ(data.xidData[100], 0x73);
}

TEST_F(EventSet, AFileThatCannotBeReopenedIsOpenedAgainByTheNextRegistration) {
    qzml::Event set;
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    const std::string file = node.at(qzml::eventFilePath(0));
    gpu0.reset();                          // the writer goes: a hang-up
    ASSERT_EQ(::unlink(file.c_str()), 0);  // and the file cannot be opened again
    EXPECT_EQ(wait(set, 50), QZML_ERROR_TIMEOUT);
    EXPECT_TRUE(clock->watched.empty());

    node.fifo(qzml::eventFilePath(0));
    gpu0.emplace(node, "gpu00");
    ASSERT_EQ(registerDevice(set, 0), QZML_SUCCESS);
    Message m;
    m.xid = evtest::xidRecord(kRegisteredSec, 0x74);
    gpu0->write(m.bytes());
    ASSERT_EQ(wait(set, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 0u);
    EXPECT_EQ(data.xidData[100], 0x74);
}

TEST(EventFilePath, IsNamedByTheIndexInHex) {
    EXPECT_EQ(qzml::eventFilePath(0), "/proc/driver/vesk/gpu00/event_report");
    EXPECT_EQ(qzml::eventFilePath(10), "/proc/driver/vesk/gpu0a/event_report");
    EXPECT_EQ(qzml::eventFilePath(16), "/proc/driver/vesk/gpu10/event_report");
}

}  // namespace
