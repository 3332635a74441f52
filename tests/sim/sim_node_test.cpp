// The node that the demo and the benchmarks lay out, used in-process with the
// library: its event files behave as a host's, and its request log stays
// bounded however many times the library starts and stops on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "sim/bounded_log.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

// One kernel event message: type 1 and version 1 in the first word, the UUID
// bytes at 8, the xid record at 24 (version 1, the event time at 16 of it).
std::string xidMessage(uint64_t timeSec, uint8_t fill) {
    std::string m(256, '\0');
    m[0] = 1;
    m[3] = 1;
    for (int i = 0; i < 16; ++i) m[8 + i] = static_cast<char>(0x30 + i);
    std::string xid(168, static_cast<char>(fill));
    xid[0] = 1;
    xid[1] = 0;
    for (int i = 0; i < 8; ++i) xid[16 + i] = static_cast<char>(timeSec >> (8 * i));
    m.replace(24, 168, xid);
    return m;
}

TEST(SimulatedNode, EventFilesTimeOutUntilTheNodeReportsAnEvent) {
    qzdemo::SimulatedNode node(2);
    QzmlLibrary *library = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
    QzmlEventSet *set = nullptr;
    ASSERT_EQ(qzmlEventSetCreate(library, &set), QZML_SUCCESS);
    for (unsigned int i = 0; i < 2; ++i) {
        QzmlDevice *device = nullptr;
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(library, i, &device), QZML_SUCCESS);
        ASSERT_EQ(qzmlDeviceRegisterEvents(device, QZML_EVENT_TYPE_XID, set), QZML_SUCCESS);
    }
    QzmlEventData data{};
    EXPECT_EQ(qzmlEventSetWait(set, &data, 0), QZML_ERROR_TIMEOUT);

    // Stamped an hour ahead: after the registration whatever the clock says.
    const std::string message = xidMessage(static_cast<uint64_t>(std::time(nullptr)) + 3600, 0x5d);
    ASSERT_TRUE(node.reportEvent(1, message.data(), message.size()));
    ASSERT_EQ(qzmlEventSetWait(set, &data, 0), QZML_SUCCESS);
    EXPECT_EQ(data.deviceIdx, 1u);
    EXPECT_EQ(data.eventType, QZML_EVENT_TYPE_XID);
    EXPECT_EQ(std::string(data.uuid, 36), "30313233-3435-3637-3839-3a3b3c3d3e3f");
    EXPECT_EQ(std::memcmp(data.xidData, message.data() + 24, 168), 0);
    // The node still holds the writing end: the next wait is a quiet one.
    EXPECT_EQ(qzmlEventSetWait(set, &data, 0), QZML_ERROR_TIMEOUT);
    EXPECT_FALSE(node.reportEvent(2, message.data(), message.size()));  // no GPU 2

    EXPECT_EQ(qzmlEventSetFree(library, set), QZML_SUCCESS);
    EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
}

// Start-up and shut-down until the request log has wrapped: it holds no more
// than its capacity, and what it holds ends with the requests of the last
// cycle.  (Eight GPUs send many requests per cycle, so a few cycles do.)
TEST(SimulatedNode, TheRequestLogStaysBoundedOverLibraryCycles) {
    qzdemo::SimulatedNode node(8);
    auto cycle = [] {
        QzmlLibrary *library = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
    };
    constexpr size_t kCapacity = qzsim::BoundedLog<qzsim::Request>::kDefaultCapacity;
    unsigned cycles = 0;
    while (node.kernel().requestCount() <= kCapacity && cycles < 1000) {
        cycle();
        ++cycles;
    }
    ASSERT_GT(node.kernel().requestCount(), kCapacity) << cycles << " cycles";
    const uint64_t before = node.kernel().requestCount();
    cycle();
    const uint64_t perCycle = node.kernel().requestCount() - before;
    ASSERT_GT(perCycle, 0u);
    const auto kept = node.kernel().requests();
    EXPECT_EQ(kept.size(), kCapacity);
    EXPECT_LE(node.kernel().opens().size(), kCapacity);

    // One more cycle on an empty log gives the requests one cycle sends.
    node.kernel().clearLog();
    cycle();
    const auto one = node.kernel().requests();
    ASSERT_EQ(one.size(), perCycle);
    for (size_t i = 0; i < one.size(); ++i) {
        const auto &k = kept[kept.size() - one.size() + i];
        EXPECT_EQ(k.code, one[i].code) << i;
        EXPECT_EQ(k.sent, one[i].sent) << i;
    }
}

}  // namespace
