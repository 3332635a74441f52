// The simulated node itself: what a test states in a few lines is laid out as
// the driver and the kernel lay out a real node.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "internal/testing/temp_root.h"
#include "platform/cml/linux/host.h"
#include "sim/node.h"

namespace {

using qzmp::linux_::Host;

// Reads a whole file in binary at a host path, so callers map a node path through node.at() first.
// A file that cannot be opened yields an empty string: a missing attribute shows up as a text
// mismatch, not as an error of its own.
std::string slurp(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sysfs id attribute as the kernel writes it: "0x%04x" and a newline.
std::string idText(unsigned id) {
    // Four digits are a minimum width: 0x301 becomes 0x0301, a wider value keeps its digits. Eight
    // digits with prefix, newline and terminator take 12 bytes, so the buffer is large enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x\n", id);
    return buf;
}

// The bytes go through uint8_t because plain char may be signed, and a byte such as 0x86 would
// extend its sign over the high half. The bytes 0x23 0x01 give 0x0123. The caller makes sure that
// off + 1 lies inside the string.
uint16_t le16(const std::string &b, size_t off) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8));
}

TEST(Fixture, LoadedLayout) {
    qzsim::Node node;
    struct stat st {};
    for (const char *f : {"bind", "unbind", "uevent", "new_id", "remove_id"}) {
        // lstat does not follow links, so a link in place of one of these files fails the
        // regular-file test.
        ASSERT_EQ(Host::lstat(std::string("/sys/bus/pci/drivers/qzgpu/") + f, &st), 0) << f;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    }
    ASSERT_EQ(Host::lstat("/sys/bus/pci/drivers/qzgpu/module", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(node.at("/sys/module/qzgpu/parameters/qzgpu_driver_mode")), "0\n");
    EXPECT_EQ(slurp(node.at("/sys/module/qzgpu/parameters/disable_vpu")), "0\n");
    EXPECT_EQ(slurp(node.at("/proc/driver/vesk/version")), "package version: 1.2.3\n");
    EXPECT_EQ(Host::stat("/sys/bus/platform/drivers/qzgpu_vde", &st), 0);
    EXPECT_EQ(node.gpuCount(), 0u);

    // Laid out while the first node still exists: Host's lookups now go to the second, where the
    // driver directory found above is absent.
    qzsim::Node empty(qzsim::Node::Empty);
    EXPECT_NE(Host::stat("/sys/bus/pci/drivers/qzgpu", &st), 0);
}

// With TMPDIR set, the tree is laid out in that directory, and nothing of it
// is left there once the node is gone: a run given a directory of its own can
// be checked for the trees it leaves behind.
TEST(Fixture, TreeLiesUnderTmpdirAndGoesWithTheNode) {
    qztk::testing::TempRoot tmp;
    struct TmpdirSet {
        explicit TmpdirSet(const std::string &dir) {
            // The value is copied before setenv, which may invalidate the pointer from getenv; the
            // flag keeps an unset variable apart from an empty one.
            if (const char *v = std::getenv("TMPDIR")) {
                had = true;
                before = v;
            }
            ::setenv("TMPDIR", dir.c_str(), 1);
        }
        ~TmpdirSet() {
            if (had)
                ::setenv("TMPDIR", before.c_str(), 1);
            else
                ::unsetenv("TMPDIR");
        }
        bool had = false;
        std::string before;
    };
    std::string root;
    {
        // Locals go in reverse order, so the node is removed before TMPDIR is put back. The root
        // is copied out because the node is gone when it is checked.
        TmpdirSet set(tmp.dir());
        qzsim::Node node;
        node.gpu({});
        root = node.root();
    }
    EXPECT_EQ(root.rfind(std::filesystem::canonical(tmp.dir()).string() + "/qzsim.", 0), 0u) << root;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.dir())) << root;
}

TEST(Fixture, GpuDefaultsFollowItsPosition) {
    qzsim::Node node;
    // The second GPU has position 1, which gives bus 3c after 3b, qzgpu.1, card1 and renderD129
    // (128 + 1).
    node.gpu({}).gpu({.family = 4});
    const std::string d1 = "/sys/bus/pci/drivers/qzgpu/0000:3c:00.0";
    EXPECT_EQ(slurp(node.at(d1 + "/device")), "0x0401\n");
    EXPECT_EQ(slurp(node.at(d1 + "/vendor")), idText(QZ_PCI_VENDOR_ID));
    struct stat st {};
    EXPECT_EQ(Host::stat(d1 + "/misc/qzgpu.1", &st), 0);
    EXPECT_EQ(Host::stat(d1 + "/drm/card1", &st), 0);
    EXPECT_EQ(Host::stat(d1 + "/drm/renderD129", &st), 0);
    EXPECT_EQ(Host::stat("/dev/dri/renderD129", &st), 0);
    EXPECT_EQ(slurp(node.at("/proc/driver/vesk/gpu01/devname")), "qzgpu.1\n");
    EXPECT_EQ(slurp(node.at("/sys/bus/pci/drivers/qzgpu/0000:3b:00.0/device")), "0x0301\n");
}

TEST(Fixture, MpcParentNamesItsOwnNodeInProcfs) {
    qzsim::Node node;
    // Procfs names its directory in hex after the first number: 12 gives gpu0c. The second number,
    // 3, gets a device node and a misc entry but no procfs directory.
    node.gpu({.addr = "0000:5e:00.0", .misc = {12, 3}});
    struct stat st {};
    EXPECT_EQ(Host::stat("/dev/qzgpu.3", &st), 0);
    EXPECT_EQ(Host::stat("/dev/qzgpu.12", &st), 0);
    EXPECT_EQ(Host::stat("/sys/bus/pci/drivers/qzgpu/0000:5e:00.0/misc/qzgpu.3", &st), 0);
    EXPECT_EQ(slurp(node.at("/proc/driver/vesk/gpu0c/devname")), "qzgpu.12\n");
    EXPECT_NE(Host::stat("/proc/driver/vesk/gpu03", &st), 0);
}

TEST(Fixture, ConfigSpaceAndAttributes) {
    qzsim::Node node;
    // The flipped bit makes the subsystem vendor differ from the vendor, so a mix-up of the two
    // fields would show.
    node.gpu(
        {.addr = "0000:3b:00.0",
         .deviceId = 0x0123,
         .attrs = {.subsystemVendor = QZ_PCI_VENDOR_ID ^ 1, .subsystemId = 0x4321, .revision = 0x0b, .numaNode = 1}});
    node.pci({.addr = "0000:00:01.0", .vendor = 0x8086, .device = 0x2030});
    const std::string cfg = slurp(node.at("/sys/bus/pci/devices/0000:3b:00.0/config"));
    // The reads below reach offset 0x2f, inside the 64-byte standard header.
    ASSERT_GE(cfg.size(), 64u);
    EXPECT_EQ(le16(cfg, 0x00), QZ_PCI_VENDOR_ID);
    EXPECT_EQ(le16(cfg, 0x02), 0x0123);
    EXPECT_EQ(static_cast<uint8_t>(cfg[0x08]), 0x0b);
    EXPECT_EQ(static_cast<uint8_t>(cfg[0x0b]), 0x03);  // base class of a display controller
    EXPECT_EQ(le16(cfg, 0x2c), QZ_PCI_VENDOR_ID ^ 1);
    EXPECT_EQ(le16(cfg, 0x2e), 0x4321);
    const std::string dev = "/sys/bus/pci/devices/0000:3b:00.0";
    EXPECT_EQ(slurp(node.at(dev + "/class")), "0x030000\n");
    EXPECT_EQ(slurp(node.at(dev + "/numa_node")), "1\n");
    EXPECT_EQ(slurp(node.at(dev + "/max_link_speed")), "16.0 GT/s PCIe\n");

    const std::string bridge = slurp(node.at("/sys/bus/pci/devices/0000:00:01.0/config"));
    EXPECT_EQ(static_cast<uint8_t>(bridge[0x0e]), 1);  // bridge header
    EXPECT_EQ(slurp(node.at("/sys/bus/pci/devices/0000:00:01.0/class")), "0x060400\n");
    EXPECT_EQ(node.devicePath("0000:00:01.0"), "/sys/devices/pci0000:00/0000:00:01.0");
    EXPECT_EQ(node.devicePath("0000:77:00.0"), "");
}

TEST(Fixture, ProcessesAndQzparams) {
    qzsim::Node node;
    // The length is given because the text holds NUL bytes; without it the string would end after
    // "a".
    node.process(77, std::string("a\0b\0", 4)).qzparams("envType: 0\n");
    EXPECT_EQ(Host::hostPath("/proc/77/cmdline", qzmp::linux_::FsUse::Read), node.at("/proc/77/cmdline"));
    EXPECT_EQ(Host::hostPath("/proc/78/cmdline", qzmp::linux_::FsUse::Read), "/proc/78/cmdline");
    EXPECT_EQ(slurp(node.at("/etc/qzparams")), "envType: 0\n");
}

}  // namespace
