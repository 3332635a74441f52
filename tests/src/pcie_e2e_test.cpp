// The PCIe functions of the C interface on a simulated WB2 GPU: from the C
// call through the device, the PCIe feature, the access point and the
// protocol-1 commands to the simulated driver and back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/misc/misc_node.h"
#include "sim/misc/pcie_model.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

// The driver's description of the GPU on misc node 0 at 0000:3b:00.0.
uint32_t describe(qzsim::Bytes &d) {
    qzsim::le::put16(d, 0, 0);
    qzsim::le::put16(d, 2, 32);
    qzsim::le::put64(d, 4, 16ull << 30);
    qzsim::le::put32(d, 20, 1);
    qzsim::le::put16(d, 28, 0);
    qzsim::le::put16(d, 30, 128);
    // Has to name the same function as the node's address 0000:3b:00.0.
    qzsim::le::put64(d, 34, qzmp::makeSbdf(0, 0x3b, 0, 0));
    qzsim::le::put16(d, 42, 65535);
    for (unsigned i = 0; i < 16; ++i) d[44 + i] = static_cast<uint8_t>(0x10 + i);
    return 0u;
}

// The constructor sets up the simulated driver and sysfs but leaves the library closed, so a test
// can still change what the driver lists before it calls gpu().
class PcieEndToEnd : public ::testing::Test {
protected:
    PcieEndToEnd() {
        node.disableVpu("1\n");
        // What sysfs says of the function differs from the driver's answer.
        qzsim::PciAttrs sysfs;
        sysfs.subsystemVendor = QZ_PCI_VENDOR_ID;
        sysfs.subsystemId = 0x0077;
        sysfs.maxLinkSpeed = "8.0 GT/s PCIe";
        sysfs.maxLinkWidth = "8";
        sysfs.currentLinkSpeed = "2.5 GT/s PCIe";
        sysfs.currentLinkWidth = "4";
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}, .attrs = sysfs});
        node.install(kernel);
        auto &g = kernel->gpu(0);
        g.offer(8, 1, 2).offer(52, 1, 1).offer(32, 1, 1).offer(61, 1, 1).offer(71, 0, 0);
        g.handle(8, 2, describe);
        // Twelve bytes are the eleven characters of the name and its terminating zero.
        g.handle(71, 0, [](qzsim::Bytes &d) {
            std::memcpy(d.data(), "QZ Board W2", 12);
            return 0u;
        });

        pcie->identity(QZ_PCI_VENDOR_ID, 0x0301, QZ_PCI_VENDOR_ID ^ 1, 0x0042, 0x01);
        // Capability first, then status, both as in the PCI Express link registers: speed code in
        // bits 0 to 3, width in bits 4 to 9. 0x104 is code 4 and width 16, 0x1083 is code 3 and
        // width 8, which the first test expects as 16 GT/s x16 and 8 GT/s x8.
        pcie->link(0x104, 0x1083);
        pcie->slotId = 3;
        pcie->slotName = "PCIE slot 3 at the riser card's far end";  // longer than the C field
        // Needs more than 32 bits, so a counter cut short on its way up would show.
        pcie->replayCounter = 12345678901ull;
        // Four distinct values whose pair sums differ: first and fourth make 1004, second and
        // third 320. Any other pairing fails the bandwidth test.
        pcie->masterSlave = {1000, 20, 300, 4};
        pcie->total0 = 0x1122334455ull;
        pcie->total1 = 9;
        // The handlers read the model when a query arrives, so a test may change its fields after
        // this, as the slot test does.
        pcie->attach(g);
    }

    // Also runs after a failed ASSERT; the pointer is still null when the test never opened the
    // library.
    void TearDown() override {
        if (library != nullptr) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS);
        }
    }

    // Opens the library and its first GPU. Call it once per test: a second call would overwrite
    // the handle that TearDown shuts down. A failure is recorded here and leaves null, which the
    // callers assert on.
    QzmlDevice *gpu() {
        EXPECT_EQ(qzmlLibraryInit(&library), QZML_SUCCESS);
        QzmlDevice *d = nullptr;
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(library, 0, &d), QZML_SUCCESS);
        return d;
    }

    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node;
    std::shared_ptr<qzsim::PcieModel> pcie = std::make_shared<qzsim::PcieModel>();
    QzmlLibrary *library = nullptr;
};

TEST_F(PcieEndToEnd, PciInfoSlotAndReplayCounterComeFromTheDriver) {
    QzmlDevice *wb2 = gpu();
    ASSERT_NE(wb2, nullptr);

    QzmlPciInfo info;
    // The fill pattern makes a field that the call leaves unwritten visible, above all those
    // expected to be 0, such as busWidth and rsvd.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_EQ(qzmlDeviceGetPciInfo(wb2, &info), QZML_SUCCESS);
    EXPECT_STREQ(info.sbdf, "00000000:3b:00.0");
    EXPECT_EQ(info.segment, 0u);
    EXPECT_EQ(info.bus, 0x3bu);
    EXPECT_EQ(info.device, 0u);
    // Device id in the upper half, vendor id in the lower; the subsystem pair is laid out the same
    // way.
    EXPECT_EQ(info.pciDeviceId, (0x0301u << 16) | QZ_PCI_VENDOR_ID);
    EXPECT_EQ(info.pciSubsystemId, (0x0042u << 16) | (QZ_PCI_VENDOR_ID ^ 1));
    EXPECT_EQ(info.busWidth, 0u);
    EXPECT_FLOAT_EQ(info.pciMaxSpeed, 16.0f);
    EXPECT_FLOAT_EQ(info.pciCurSpeed, 8.0f);
    EXPECT_EQ(info.pciMaxWidth, 16u);
    EXPECT_EQ(info.pciCurWidth, 8u);
    EXPECT_EQ(info.pciMaxGen, 4u);
    EXPECT_EQ(info.pciCurGen, 3u);
    for (int32_t r : info.rsvd) EXPECT_EQ(r, 0);

    QzmlPciSlotInfo slot;
    std::memset(&slot, 0x5a, sizeof slot);
    ASSERT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &slot), QZML_SUCCESS);
    EXPECT_EQ(slot.slotId, 3u);
    // Cut to 31 characters, which leaves room for the terminator.
    EXPECT_STREQ(slot.slotName, "PCIE slot 3 at the riser card's");

    unsigned long long replay = 0;
    ASSERT_EQ(qzmlDeviceGetPcieReplayCounter(wb2, &replay), QZML_SUCCESS);
    EXPECT_EQ(replay, 12345678901ull);

    // A driver that knows no slot: not found, and the record all zero.
    pcie->slotId = 0;
    pcie->slotName.clear();
    std::memset(&slot, 0x5a, sizeof slot);
    EXPECT_EQ(qzmlDeviceGetPcieSlotInfo(wb2, &slot), QZML_ERROR_NOT_FOUND);
    EXPECT_EQ(slot.slotId, 0u);
    EXPECT_EQ(slot.slotName[0], '\0');
}

// Only a driver that cannot be asked sends the query to sysfs; a query that
// fails is reported as such.
TEST_F(PcieEndToEnd, PciInfoFromSysfsOnlyWhenTheDriverDoesNotListTheQuery) {
    auto &entries = kernel->gpu(0).entries;
    // Removed before gpu() opens the library, so the query is already missing from the list when
    // the library first talks to the driver.
    std::erase_if(entries, [](const qzsim::ListEntry &e) { return e.id == 6; });
    QzmlDevice *wb2 = gpu();
    ASSERT_NE(wb2, nullptr);
    qztest::LogCapture log;
    QzmlPciInfo info;
    ASSERT_EQ(qzmlDeviceGetPciInfo(wb2, &info), QZML_SUCCESS);
    EXPECT_EQ(info.pciDeviceId, (0x0301u << 16) | QZ_PCI_VENDOR_ID);
    EXPECT_EQ(info.pciSubsystemId, (0x0077u << 16) | QZ_PCI_VENDOR_ID);
    EXPECT_FLOAT_EQ(info.pciMaxSpeed, 8.0f);
    EXPECT_FLOAT_EQ(info.pciCurSpeed, 2.5f);
    EXPECT_EQ(info.pciMaxWidth, 8u);
    EXPECT_EQ(info.pciCurWidth, 4u);
    // The generation follows from the sysfs speed text: 8.0 GT/s is generation 3, 2.5 GT/s
    // generation 1.
    EXPECT_EQ(info.pciMaxGen, 3u);
    EXPECT_EQ(info.pciCurGen, 1u);
    EXPECT_EQ(log.count("get pci info from kmd error. error state is  3 "), 1u);
    // The unlisted command must not even be tried.
    EXPECT_TRUE(kernel->commands(6).empty());
}

TEST_F(PcieEndToEnd, FailedConfigurationQueryIsNotReplacedBySysfs) {
    QzmlDevice *wb2 = gpu();
    ASSERT_NE(wb2, nullptr);
    // Set after the library is open. The command stays listed but fails with EIO, which is what
    // separates this case from the one above.
    kernel->gpu(0).commandFaults[6] = qzsim::Fault{-1, EIO, std::nullopt, false};
    qztest::LogCapture log;
    QzmlPciInfo info;
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(qzmlDeviceGetPciInfo(wb2, &info), QZML_ERROR_UNKNOWN);
    // The record is cleared although the call fails: the fill pattern is gone and no sysfs value
    // has taken its place.
    EXPECT_EQ(info.pciDeviceId, 0u);
    EXPECT_EQ(log.count("failed to query pci configuration, access error is  1 "), 1u);
    EXPECT_EQ(log.count("get pci info from kmd error"), 0u);
}

TEST_F(PcieEndToEnd, BandwidthMeasurementStartsReadsAndStops) {
    QzmlDevice *wb2 = gpu();
    ASSERT_NE(wb2, nullptr);
    // Drops the commands sent while opening, so the counts at the end cover the measurement alone.
    kernel->clearLog();

    unsigned id = 0;
    ASSERT_EQ(qzmlDeviceStartPciePerf(wb2, &id), QZML_SUCCESS);
    EXPECT_EQ(id, 7u);

    QzmlPcieBandWidthData data;
    std::memset(&data, 0x5a, sizeof data);
    ASSERT_EQ(qzmlDeviceGetPcieBandWidthData(wb2, id, &data), QZML_SUCCESS);
    EXPECT_EQ(data.bandWidth0, 1004u);  // first + fourth counter
    EXPECT_EQ(data.bandWidth1, 320u);   // second + third
    EXPECT_EQ(data.value0, 0x1122334455ull);
    EXPECT_EQ(data.value1, 9u);

    ASSERT_EQ(qzmlDeviceStopPciePerf(wb2, id), QZML_SUCCESS);
    // The driver refuses a measurement that has ended; the record is written
    // only on success.
    std::memset(&data, 0x5a, sizeof data);
    EXPECT_EQ(qzmlDeviceGetPcieBandWidthData(wb2, id, &data), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(data.bandWidth0, 0x5a5a5a5a5a5a5a5aull);
    EXPECT_EQ(qzmlDeviceStopPciePerf(wb2, id), QZML_ERROR_INVALID_ARGUMENT);

    // The library counts with both selectors 0, under the id it was given.
    const auto starts = kernel->commands(26);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].sent[40], 0);
    const auto reads = kernel->commands(27);
    // The second read is the refused one: it did reach the driver, so the refusal is the driver's
    // and not a check in the library. The same holds for the two stops.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].sent[40], 0);
    EXPECT_EQ(reads[0].data32(4), id);
    const auto stops = kernel->commands(28);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].data32(0), id);
}

}  // namespace
