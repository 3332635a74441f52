/*
 * Pins the values of shared Linux constants: joined sysfs and procfs paths, the UUID and PCI
 * address patterns, and the efuse code map. Both patterns are compiled as ECMAScript and tried
 * with regex_match, which accepts a text when the pattern covers all of it.
 */
#include "platform/cml/linux/constants.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace qzmp::linux_;

TEST(Constants, JoinedDirectories) {
    EXPECT_EQ(PCI_DRIVER_DIR, "/sys/bus/pci/drivers/qzgpu");
    EXPECT_EQ(VDE_DRIVER_DIR, "/sys/bus/platform/drivers/qzgpu_vde");
    EXPECT_EQ(MODULE_PARAM_DIR + "/" + DRIVER_MODE_PARAM, "/sys/module/qzgpu/parameters/qzgpu_driver_mode");
    EXPECT_EQ(PROC_DRIVER_DIR + "/gpu00" + EVENT_REPORT_SUFFIX, "/proc/driver/vesk/gpu00/event_report");
    EXPECT_EQ(kPciVendorId, QZ_PCI_VENDOR_ID);
}

TEST(Constants, UuidPatternMatchesWholeNames) {
    const std::regex re(UUID_PATTERN, std::regex::ECMAScript);
    EXPECT_TRUE(std::regex_match("1b2c3d4e-0000-4000-8000-00aabbccddee", re));
    // Each bad name has one group a character short, taking the five groups in turn.
    for (const char *bad : {"1b2c3d4-0000-4000-8000-00aabbccddee", "1b2c3d4e-000-4000-8000-00aabbccddee",
                            "1b2c3d4e-0000-400-8000-00aabbccddee", "1b2c3d4e-0000-4000-800-00aabbccddee",
                            "1b2c3d4e-0000-4000-8000-00aabbccdde"})
        EXPECT_FALSE(std::regex_match(bad, re)) << bad;
}

TEST(Constants, PciAddressPattern) {
    const std::regex re(PCI_ADDR_PATTERN, std::regex::ECMAScript);
    EXPECT_TRUE(std::regex_match("0000:3b:00.0", re));
    EXPECT_TRUE(std::regex_match("00000abc:3B:00.1", re));
    EXPECT_FALSE(std::regex_match("0000:3b:00x0", re));  // the point is literal
    // A domain of three characters is refused; the accepted ones above have four and eight.
    EXPECT_FALSE(std::regex_match("000:3b:00.0", re));
}

// The memory size and DDR rate codes are checked where the library reads them
// (MemoryCodes.EveryKnownCode, mkis_protocol_v0/board_test.cpp).
TEST(Constants, EfuseCodeMap) {
    EXPECT_EQ(lormEfuseCodeToDeviceId.size(), 7u);
    // at() throws on an absent code, so a lost entry fails the test.
    EXPECT_EQ(lormEfuseCodeToDeviceId.at(14), 0x105u);
}

}  // namespace
