// The event functions of the C interface on a simulated node of two GPUs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/src/event_fakes.h"
#include "tests/support/log_capture.h"

namespace {

// The first of 16 UUID bytes that count up, one seed per GPU: 0x40 gives
// 40414243-4445-4647-4849-4a4b4c4d4e4f. The seeds lie more than 16 apart, so the two UUIDs share
// no byte.
constexpr uint8_t kSeeds[2] = {0x10, 0x40};

// The constructor finishes the simulated node before SetUp initialises the library on it. Tests
// work on device 1, so an index of 1 in a result cannot be mistaken for a zeroed field.
class EventFunctions : public ::testing::Test {
protected:
    EventFunctions() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        node.install(clock);
        kernel->gpu(0).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = kSeeds[0]}));
        kernel->gpu(1).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 1, .sbdf = qzmp::makeSbdf(0, 0x5e, 0, 0), .uuidSeed = kSeeds[1]}));
        // Opens the existing FIFO of index 1 and throws if it is absent, so it has to follow the
        // node.gpu calls. Holding this end open also keeps the reader from seeing a hang-up.
        writer.emplace(node, "gpu01");
    }
    void SetUp() override {
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 1, &device), QZML_SUCCESS);
    }
    void TearDown() override {
        // Null when SetUp failed early or when the test has shut the library down itself.
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    // Built from kernel, so it must stay declared after it: members are initialised in the order
    // of declaration, whatever the constructor does.
    std::shared_ptr<evtest::PollClock> clock = std::make_shared<evtest::PollClock>(kernel);
    qzsim::Node node{qzsim::Node::Loaded, false};
    std::optional<evtest::EventWriter> writer;
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
};

TEST_F(EventFunctions, RegisterAndWaitDeliverTheDevicesEvent) {
    QzmlEventSet *set = nullptr;
    ASSERT_EQ(qzmlEventSetCreate(library, &set), QZML_SUCCESS);
    ASSERT_NE(set, nullptr);
    // A value that is no valid answer, to show that the call overwrites it.
    unsigned long long types = 99;
    EXPECT_EQ(qzmlDeviceGetSupportedEventTypes(device, &types), QZML_SUCCESS);
    EXPECT_EQ(types, QZML_EVENT_TYPE_XID);
    ASSERT_EQ(qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set), QZML_SUCCESS);

    evtest::Message m;
    m.uuidSeed = kSeeds[1];
    // The clock stands at 1'700'000'000'500 ms, so the registration falls in second 1'700'000'000.
    // An event from an earlier second would be dropped; this one is a second later.
    m.xid = evtest::xidRecord(1'700'000'001, 0x66);
    writer->write(m.bytes());
    QzmlEventData data;
    std::memset(&data, 0xAB, sizeof data);
    ASSERT_EQ(qzmlEventSetWait(set, &data, 500), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 1u);
    EXPECT_EQ(data.eventType, 1u);
    EXPECT_STREQ(data.uuid, evtest::uuidOfSeed(kSeeds[1]).c_str());
    // Byte 100 lies in the filled body of the record, clear of the version at 0 and the time at
    // 16.
    EXPECT_EQ(data.xidData[100], 0x66);

    std::memset(&data, 0xAB, sizeof data);
    // The first wait consumed the event, so a single poll finds nothing, and the time-out leaves
    // the caller's bytes as they were.
    EXPECT_EQ(qzmlEventSetWait(set, &data, 0), QZML_ERROR_TIMEOUT);
    EXPECT_EQ(data.deviceIdx, 0xABABABABu);
    EXPECT_EQ(qzmlEventSetFree(library, set), QZML_SUCCESS);
}

TEST_F(EventFunctions, ArgumentAndOwnershipChecks) {
    QzmlEventSet *set = nullptr;
    QzmlEventData data{};
    ASSERT_EQ(qzmlEventSetCreate(library, &set), QZML_SUCCESS);
    EXPECT_EQ(qzmlEventSetCreate(library, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    // The failed call leaves the handle alone: the same set is still freed with success further
    // down.
    EXPECT_EQ(qzmlEventSetCreate(nullptr, &set), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlEventSetWait(set, nullptr, 0), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlEventSetWait(nullptr, &data, 0), QZML_ERROR_INVALID_ARGUMENT);
    // 3 is the supported bit 1 plus bit 2. A mask with an unsupported bit is refused whole, not
    // cut down to the part that is supported.
    EXPECT_EQ(qzmlDeviceRegisterEvents(device, 3, set), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceRegisterEvents(device, 0, set), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceRegisterEvents(device, 1, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceRegisterEvents(nullptr, 1, set), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetSupportedEventTypes(device, nullptr), QZML_ERROR_INVALID_ARGUMENT);

    // A pointer that is no set of the library is refused before it is used.
    int notASet = 0;
    auto *bogus = reinterpret_cast<QzmlEventSet *>(&notASet);
    EXPECT_EQ(qzmlEventSetWait(bogus, &data, 0), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceRegisterEvents(device, 1, bogus), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlEventSetFree(library, bogus), QZML_ERROR_NOT_FOUND);

    EXPECT_EQ(qzmlEventSetFree(library, set), QZML_SUCCESS);
    // From here on the handle points to a set that is gone, and each function answers that it is
    // not found.
    EXPECT_EQ(qzmlEventSetFree(library, set), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlEventSetWait(set, &data, 0), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(qzmlDeviceRegisterEvents(device, 1, set), QZML_ERROR_NOT_FOUND);
}

TEST_F(EventFunctions, SetsDieWithTheLibrary) {
    QzmlEventSet *set = nullptr;
    ASSERT_EQ(qzmlEventSetCreate(library, &set), QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceRegisterEvents(device, 1, set), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    // Keeps TearDown from shutting the library down a second time.
    library = nullptr;
    QzmlEventData data{};
    EXPECT_EQ(qzmlEventSetWait(set, &data, 0), QZML_ERROR_NOT_FOUND);
}

TEST_F(EventFunctions, PersistedEventsOfTheDevice) {
    const std::string uuid = evtest::uuidOfSeed(kSeeds[1]);
    // The file is found by the device's UUID, so the path and the seed in the header must belong
    // to the same GPU.
    node.file("/var/log/qzgpu/event_report/" + uuid + "/xid_records",
              evtest::recordsFile(1, kSeeds[1], {evtest::xidRecord(10, 0x01), evtest::xidRecord(20, 0x02)}));
    std::vector<QzmlEventData> data(5);
    // Goes in as the room in the array and comes back as the number delivered, here 5 and then 2.
    unsigned count = 5;
    ASSERT_EQ(qzmlDeviceGetEventDataByEventType(device, 1, &count, data.data()), QZML_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The file holds the events of seconds 10 and 20 in that order; they come back with the later
    // one first.
    EXPECT_EQ(data[0].xidData[100], 0x02);
    EXPECT_EQ(data[1].xidData[100], 0x01);
    EXPECT_EQ(data[0].deviceIdx, 1u);
    EXPECT_STREQ(data[0].uuid, uuid.c_str());

    // Another device's file is not this device's.
    QzmlDevice *other = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &other), QZML_SUCCESS);
    // Set again because the earlier call changed it; the failure must bring it to 0.
    count = 5;
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(other, 1, &count, data.data()), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(count, 0u);
}

TEST_F(EventFunctions, PersistedEventsArgumentChecks) {
    QzmlEventData data{};
    unsigned count = 0;
    qztest::LogCapture log;
    // Asking for zero events is an error, not an empty success.
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(device, 1, &count, &data), QZML_ERROR_INVALID_ARGUMENT);
    count = 1;
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(device, 2, &count, &data), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.take('E'),
              (std::vector<std::string>{"E qzmlDeviceGetEventDataByEventType >> event type 1  wanted count 0 ",
                                        "E qzmlDeviceGetEventDataByEventType >> event type 2  wanted count 1 "}));
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(nullptr, 1, &count, &data), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(device, 1, nullptr, &data), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlDeviceGetEventDataByEventType(device, 1, &count, nullptr), QZML_ERROR_INVALID_ARGUMENT);
    // Refused arguments leave the count as it was, whereas the failed read of a device without a
    // file sets it to 0.
    EXPECT_EQ(count, 1u);
}

}  // namespace
