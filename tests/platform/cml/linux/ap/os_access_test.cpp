/*
 * Checks what AccessOs reads from a simulated sysfs tree: whether the VPU is enabled, which PCI
 * function owns a misc node, and which DRM device path belongs to a function. A qzsim::Node has to
 * exist before the call, since the static AccessOs functions get no handle to it and find its
 * files by path. Failures show up in two ways: a state and an empty value, or just an empty string
 * from getPciBdfFromSysfs(), with details in the captured log.
 */
#include "platform/cml/linux/ap/os_access.h"

#include <gtest/gtest.h>

#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::linux_::AccessOs;

TEST(IsVpuEnable, ParameterAndVideoDriver) {
    // Enabled needs both the video driver and a parameter that is "0" once the blanks around it
    // are gone. The text is compared, not a number: "00" does not count as zero. A disabled VPU is
    // still a successful query.
    const struct {
        const char *param;
        bool driver;
        bool enabled;
    } cases[] = {
        {"0\n", true, true},  {" 0 \n", true, true}, {"0\n", false, false},
        {"1\n", true, false}, {"00\n", true, false}, {"", true, false},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.disableVpu(c.param).vpuDriver(c.driver);
        auto r = AccessOs::isVpuEnable();
        EXPECT_EQ(r.state, qzmp::QZMP_OK) << c.param;
        EXPECT_EQ(r.value, c.enabled) << '"' << c.param << "\" driver " << c.driver;
    }
}

TEST(IsVpuEnable, UnreadableParameterIsState8) {
    qzsim::Node node;
    node.remove("/sys/module/qzgpu/parameters/disable_vpu");
    qztest::LogCapture log;
    auto r = AccessOs::isVpuEnable();
    EXPECT_EQ(r.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_FALSE(r.value);
    auto errors = log.take('E');
    // The first error is logged before isVpuEnable() adds its own, and just the second is
    // compared.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "E isVpuEnable >> read from  /sys/module/qzgpu/parameters/disable_vpu  failed ");
}

TEST(IsVpuEnable, LogsTheParameterText) {
    qzsim::Node node;
    node.disableVpu("0\n");
    qztest::LogCapture log;
    AccessOs::isVpuEnable();
    EXPECT_EQ(log.take('I'),
              (std::vector<std::string>{"I isVpuEnable >> disable_vpu  parameter read from file value is  0\n "}));
}

class PciBdf : public ::testing::Test {
protected:
    void SetUp() override {
        node.gpu({.addr = "0000:3b:00.0", .misc = {10}});
        node.gpu({.addr = "0000:5e:00.0", .misc = {2, 3}});
        node.dir("/sys/bus/pci/drivers/qzgpu/0000:5e:00.0/misc/qzgpuX1");  // differs only after "qzgpu"
    }
    qzsim::Node node;
};

TEST_F(PciBdf, FindsTheFunctionOwningTheNode) {
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.10"), "0000:3b:00.0");
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.2"), "0000:5e:00.0");
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.3"), "0000:5e:00.0");
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.1"), "");  // neither qzgpu.10 nor qzgpuX1
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.+"), "");  // the name is no pattern
}

TEST_F(PciBdf, SkipsDriverFilesAndFunctionsWithoutMiscDirectory) {
    node.gpu({.addr = "0000:86:00.0", .misc = {7}});
    // The function stays bound to the driver but has lost its misc directory: the search logs that
    // and ends with no match.
    node.remove("/sys/bus/pci/drivers/qzgpu/0000:86:00.0/misc");
    qztest::LogCapture log;
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.7"), "");
    EXPECT_EQ(log.take('E'),
              (std::vector<std::string>{
                  "E iterEntries >> iterFiles() fail to open : /sys/bus/pci/drivers/qzgpu/0000:86:00.0/misc "}));
}

TEST_F(PciBdf, DirectoriesInTheDriverDirectoryAreNotFunctions) {
    // A directory named like an address is not admitted (links and other entries only).
    node.remove("/sys/bus/pci/drivers/qzgpu/0000:3b:00.0");
    // Apart from being a real directory and not a link, this entry would match qzgpu.10.
    node.dir("/sys/bus/pci/drivers/qzgpu/0000:3b:00.0/misc/qzgpu.10");
    EXPECT_EQ(AccessOs::getPciBdfFromSysfs("qzgpu.10"), "");
}

TEST(DrmDevPath, FindsNumberedNodeDirectories) {
    qzsim::Node node;
    // The numbers come from the directory names and are independent of each other: card 1 goes
    // with renderD129.
    node.gpu({.addr = "0000:3b:00.0", .misc = {0}, .card = 1, .render = 129});
    auto r = AccessOs::getDrmDevPath("0000:3b:00.0", "renderD");
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value, "/dev/dri/renderD129");
    r = AccessOs::getDrmDevPath("0000:3b:00.0", "card");
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value, "/dev/dri/card1");
}

TEST(DrmDevPath, NoDigitsNoFileNoDirectory) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .card = -2, .render = -2});
    const std::string drm = "/sys/bus/pci/drivers/qzgpu/0000:3b:00.0/drm";
    // Two near misses: a directory without a number, and a numbered name that is a plain file.
    // Neither may become a device path.
    node.dir(drm + "/renderD").file(drm + "/renderD5", "");
    auto r = AccessOs::getDrmDevPath("0000:3b:00.0", "renderD");
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(r.value, "");
    r = AccessOs::getDrmDevPath("0000:99:00.0", "card");
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(r.value, "");
}

}  // namespace
