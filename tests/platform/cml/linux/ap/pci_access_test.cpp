/*
 * Checks how PCI facts are read from a simulated sysfs tree, from single attribute reads up to the
 * complete result for a misc node. getPciInfo() goes through the attributes step by step, stops at
 * the first failing one and returns 1; link speeds are turned into generations by a table. The
 * reads share one PciSysfsDev, whose descriptor and position belong to the attribute opened last.
 * getPcieInfoFromOs() starts from a node number, finds the owning function and gives each field a
 * state of its own.
 */
#include "platform/cml/linux/ap/pci_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::PciAccess;
using qzmp::linux_::PciSysfsDev;
using qzmp::linux_::PciSysfsInfo;

const std::string kAddr = "0000:3b:00.0";
// The device's real directory. The code reads through /sys/bus/pci/devices, which leads here, so a
// file changed or removed under this path changes what the code sees.
const std::string kDir = "/sys/devices/pci0000:00/0000:3b:00.0";

TEST(PciAccess, GenerationTable) {
    PciAccess pa(kAddr);
    // The keys are link speeds times ten, which keeps 2.5 GT/s a whole number: 25 is generation 1.
    // Both 250 and 320 stand for generation 5.
    const std::unordered_map<uint32_t, uint32_t> expected{{25, 1},  {50, 2},  {80, 3},  {160, 4},
                                                          {250, 5}, {320, 5}, {640, 6}, {1280, 7}};
    EXPECT_EQ(pa.genTable(), expected);
    EXPECT_EQ(pa.dev().domain, 0u);
    EXPECT_EQ(pa.dev().bus, 0x3bu);
    // No descriptor is open and no position is known until the first read.
    EXPECT_EQ(pa.dev().fd, -1);
    EXPECT_EQ(pa.dev().pos, -1);
}

TEST(PciAccess, ReadsEveryFact) {
    qzsim::Node node;
    node.gpu({.addr = kAddr,
              .deviceId = 0x0312,
              .attrs = {.subsystemVendor = 0x1d17,
                        .subsystemId = 0xbeef,
                        .revision = 1,
                        .maxLinkSpeed = "32.0 GT/s PCIe",
                        .currentLinkSpeed = "2.5 GT/s PCIe",
                        .maxLinkWidth = "16",
                        .currentLinkWidth = "8"}});
    PciAccess pa(kAddr);
    PciSysfsInfo info;
    ASSERT_EQ(pa.getPciInfo(info), 0);
    EXPECT_EQ(info.vendorId, QZ_PCI_VENDOR_ID);
    EXPECT_EQ(info.deviceId, 0x0312u);
    EXPECT_EQ(info.subsystemVendorId, 0x1d17u);
    EXPECT_EQ(info.subsystemId, 0xbeefu);
    // Bytes 8 to 11 are 01 00 00 03: the revision is the first byte only.
    EXPECT_EQ(info.revisionId, 1u);
    EXPECT_FLOAT_EQ(info.maxLinkSpeed, 32.0f);
    EXPECT_FLOAT_EQ(info.curLinkSpeed, 2.5f);
    EXPECT_EQ(info.maxLinkWidth, 16u);
    EXPECT_EQ(info.curLinkWidth, 8u);
    // 32.0 GT/s becomes key 320, generation 5; 2.5 becomes 25, generation 1.
    EXPECT_EQ(info.maxGen, 5u);
    EXPECT_EQ(info.curGen, 1u);
}

TEST(PciAccess, GenerationsFromLinkSpeeds) {
    const struct {
        const char *text;
        float speed;
        uint32_t gen;
    } cases[] = {
        {"2.5 GT/s PCIe", 2.5f, 1},   {"5.0 GT/s PCIe", 5.0f, 2},     {"8.0 GT/s PCIe", 8.0f, 3},
        {"16.0 GT/s PCIe", 16.0f, 4}, {"32.0 GT/s PCIe", 32.0f, 5},   {"25.0 GT/s PCIe", 25.0f, 5},
        {"64.0 GT/s PCIe", 64.0f, 6}, {"128.0 GT/s PCIe", 128.0f, 7},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.gpu({.addr = kAddr, .attrs = {.maxLinkSpeed = c.text, .currentLinkSpeed = c.text}});
        PciAccess pa(kAddr);
        PciSysfsInfo info;
        ASSERT_EQ(pa.getPciInfo(info), 0) << c.text;
        EXPECT_FLOAT_EQ(info.maxLinkSpeed, c.speed) << c.text;
        EXPECT_EQ(info.maxGen, c.gen) << c.text;
        EXPECT_EQ(info.curGen, c.gen) << c.text;
    }
}

TEST(PciAccess, FailingSteps) {
    const struct {
        const char *what;
        // Damages a complete, healthy function, so the expected error can come from this one
        // change alone.
        std::function<void(qzsim::Node &)> setup;
        std::vector<std::string> errors;
    } cases[] = {
        {"no vendor attribute",
         [](qzsim::Node &n) { n.remove(kDir + "/vendor"); },
         {"E sysFsInit >> error, file not exist:  /sys/bus/pci/devices/0000:3b:00.0/vendor ",
          "E getPciInfo >> getPciVendorAndDeviceId error "}},
        {"unreadable device attribute",
         [](qzsim::Node &n) { n.unreadable("/sys/bus/pci/devices/0000:3b:00.0/device"); },
         {"E sysFsInit >> error, open config ", "E getPciInfo >> getPciVendorAndDeviceId error "}},
        {"no max link speed",
         [](qzsim::Node &n) { n.remove(kDir + "/max_link_speed"); },
         {"E sysFsInit >> error, file not exist:  /sys/bus/pci/devices/0000:3b:00.0/max_link_speed ",
          "E getPciInfo >> getPciMaxLinkSpeed error "}},
        {"no current link width",
         [](qzsim::Node &n) { n.remove(kDir + "/current_link_width"); },
         {"E sysFsInit >> error, file not exist:  /sys/bus/pci/devices/0000:3b:00.0/current_link_width ",
          "E getPciInfo >> getPciCurLinkWidth error "}},
        {"a short configuration header",
         [](qzsim::Node &n) { n.file(kDir + "/config", std::string(32, '\1')); },
         {"E getPciInfo >> getPciSubSysVendorAndDeviceId error "}},
        {"no resource attribute",
         [](qzsim::Node &n) { n.remove(kDir + "/resource"); },
         {"E getPciInfo >> getPciBitWidthAndTotalBarMemory error "}},
        {"an unknown current speed",
         [](qzsim::Node &n) { n.file(kDir + "/current_link_speed", "Unknown\n"); },
         {"E getPciInfo >> getPciGen cur error  1 "}},
        {"a speed without generation",
         [](qzsim::Node &n) { n.file(kDir + "/max_link_speed", "20.0 GT/s PCIe\n"); },
         {"E getPciInfo >> getPciGen max error  1 "}},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.gpu({.addr = kAddr});
        c.setup(node);
        qztest::LogCapture log;
        PciAccess pa(kAddr);
        PciSysfsInfo info;
        EXPECT_EQ(pa.getPciInfo(info), 1) << c.what;
        // The whole list of errors is compared, so a step that still ran and logged after the
        // failing one would break the match.
        EXPECT_EQ(log.take('E'), c.errors) << c.what;
    }
}

TEST(PciAccess, ReadConfigReopensAndKeepsOnlyTheLastDescriptor) {
    qzsim::Node node;
    node.gpu({.addr = kAddr, .deviceId = 0x0301});
    PciSysfsDev dev;
    PciAccess::initDev(dev, kAddr);
    // One byte more than the 10 that are read at most, so the text stays terminated.
    char buf[11] = {};
    ASSERT_EQ(PciAccess::readConfig(dev, "vendor", 0, buf, 10), 0);
    const int first = dev.fd;
    EXPECT_EQ(dev.pos, 7);  // "0xNNNN\n"
    ASSERT_EQ(PciAccess::readConfig(dev, "device", 0, buf, 10), 0);
    EXPECT_EQ(std::string(buf), "0x0301\n");
    const int second = dev.fd;
    ASSERT_GE(second, 0);
    // The system may hand the closed number out again at once. Equal numbers are therefore fine;
    // if they differ, the first descriptor must be closed.
    EXPECT_TRUE(first == second || (fcntl(first, F_GETFD) == -1 && errno == EBADF));
    EXPECT_EQ(fcntl(second, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // A read from an offset seeks there.
    unsigned char rev = 0;
    ASSERT_EQ(PciAccess::readConfig(dev, "config", 8, &rev, 1), 0);
    EXPECT_EQ(rev, 1);
    // The position counts from the start of the file: offset 8 plus the 1 byte read.
    EXPECT_EQ(dev.pos, 9);

    PciAccess::closeFd(dev);
    EXPECT_EQ(dev.fd, -1);
    EXPECT_EQ(fcntl(second, F_GETFD), -1);
}

TEST(PciAccess, OverlongAttributePath) {
    PciSysfsDev dev;
    PciAccess::initDev(dev, kAddr);
    // The directory prefix has 34 characters, so the path would need 1034.
    const std::string attr(1000, 'a');
    qztest::LogCapture log;
    EXPECT_EQ(PciAccess::sysFsInit(dev, attr), 1);
    EXPECT_EQ(log.take('E'), (std::vector<std::string>{"E sysFsInit >> sysSetFsObjName error!  " + attr + " "}));
    // One character shorter fits, and then only the file is missing.
    qzsim::Node node;
    // 1024 - 34 - 1 = 989 characters make a path of 1023, or 1024 with its terminator, the longest
    // that is accepted.
    const std::string fits(1024 - std::string("/sys/bus/pci/devices/0000:3b:00.0/").size() - 1, 'b');
    EXPECT_EQ(PciAccess::sysFsInit(dev, fits), 1);
    auto errors = log.take('E');
    ASSERT_EQ(errors.size(), 1u);
    // rfind() from position 0 can match just at the start, so this is a test for the prefix.
    EXPECT_EQ(errors[0].rfind("E sysFsInit >> error, file not exist: ", 0), 0u);
}

// Gathers the 11 field states, so that a test can compare them all at once with a vector of one
// repeated value.
std::vector<uint32_t> statesOf(const qzmp::PcieInfo &p) {
    return {p.vendorId.state,   p.deviceId.state, p.subsystemVendorId.state, p.subsystemId.state,
            p.revisionId.state, p.maxWidth.state, p.curWidth.state,          p.maxGen.state,
            p.curGen.state,     p.maxSpeed.state, p.curSpeed.state};
}

TEST(PcieInfoFromOs, FillsEveryFieldOfTheNodesFunction) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {0}});
    node.gpu({.addr = "0000:5e:00.0",
              .deviceId = 0x0402,
              .misc = {4, 5},
              .attrs = {
                  .subsystemId = 0x0042, .revision = 3, .currentLinkSpeed = "8.0 GT/s PCIe", .currentLinkWidth = "4"}});
    auto r = qzmp::linux_::getPcieInfoFromOs(5);  // an MPC instance's node: its parent function
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // Eleven zeros: each field carries its own success state.
    EXPECT_EQ(statesOf(r.value), std::vector<uint32_t>(11, 0));
    const auto &p = r.value;
    EXPECT_EQ(p.vendorId.value, QZ_PCI_VENDOR_ID);
    EXPECT_EQ(p.deviceId.value, 0x0402u);
    EXPECT_EQ(p.subsystemVendorId.value, QZ_PCI_VENDOR_ID);
    EXPECT_EQ(p.subsystemId.value, 0x0042u);
    EXPECT_EQ(p.revisionId.value, 3u);
    EXPECT_EQ(p.maxWidth.value, 16u);
    EXPECT_EQ(p.curWidth.value, 4u);
    // The maximum speed is not set above, so the simulated function's own 16.0 GT/s applies: key
    // 160, generation 4. The current 8.0 gives key 80, generation 3.
    EXPECT_EQ(p.maxGen.value, 4u);
    EXPECT_EQ(p.curGen.value, 3u);
    EXPECT_FLOAT_EQ(p.maxSpeed.value, 16.0f);
    EXPECT_FLOAT_EQ(p.curSpeed.value, 8.0f);
}

TEST(PcieInfoFromOs, FailuresLeaveEveryFieldUnset) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {1}});
    // Breaks a late step: the vendor id has been read by then, yet it must come back as 0 and
    // unsupported, so a partly read result never reaches the caller.
    node.file("/sys/devices/pci0000:00/0000:3b:00.0/current_link_speed", "Unknown\n");
    for (uint64_t n : {1, 10, 7}) {  // a failing step; no node qzgpu.10 (qzgpu.1 is not it); no node at all
        auto r = qzmp::linux_::getPcieInfoFromOs(n);
        EXPECT_EQ(r.state, qzmp::QZMP_FAILURE) << n;
        EXPECT_EQ(statesOf(r.value), std::vector<uint32_t>(11, qzmp::QZMP_NOT_SUPPORTED)) << n;
        EXPECT_EQ(r.value.vendorId.value, 0u) << n;
    }
}

}  // namespace
