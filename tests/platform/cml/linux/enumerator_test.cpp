/*
 * Tests how GPU functions, MPC instances and mdev virtual devices become DevCuid keys made of
 * type, architecture, PCI address and internal id. A qzsim::Node supplies the simulated sysfs,
 * procfs and /dev entries that ModelEnumerator reads, so a test arranges the node first and calls
 * the enumerator afterwards. enumeratePcie lists the bound functions or looks up one address,
 * while enumerateMpci and enumerateVirt take one address and list what lies under it. Captured log
 * lines show which step refused a device. The last tests cover the base class defaults and the
 * plain name matchers, which need no node.
 */
#include "platform/cml/linux/model_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cml/linux/constants.h"
#include "platform/cml/linux/fs_helper.h"
#include "sim/node.h"
#include "tests/support/log_capture.h"

namespace {

using qzmp::DevCuid;
using qzmp::DevCuidSet;
using qzmp::makeSbdf;
using qzmp::linux_::ModelEnumerator;
using Names = std::vector<std::string>;

const std::string kDriverDir = "/sys/bus/pci/drivers/qzgpu";

// Lets expected keys be written with bare enum numbers. In the expectations below, type 1 is a GPU
// with a single node, 2 an MPC parent, 3 an MPC instance, 4 an mdev device and 5 a GPU in guest
// mode. So key(2, 3, makeSbdf(0, 0xaf, 0, 0), 12) is the MPC parent at 0000:af:00.0 whose own node
// is qzgpu.12.
DevCuid key(uint32_t type, uint32_t arch, uint64_t sbdf, uint64_t intId) {
    return DevCuid{static_cast<qzmp::DevType>(type), static_cast<qzmp::DevArch>(arch), sbdf, intId};
}

// Keys in internal-id order, for readable failure messages.
std::vector<std::string> sorted(const DevCuidSet &set) {
    std::vector<DevCuid> v(set.begin(), set.end());
    // The comparison looks at intId alone, so two keys sharing an id would come out in no fixed
    // order. The sets compared in these tests hold distinct ids.
    std::sort(v.begin(), v.end(), [](const DevCuid &a, const DevCuid &b) { return a.intId < b.intId; });
    std::vector<std::string> out;
    for (const auto &k : v) out.push_back(qzmp::devCuidToString(k));
    return out;
}

// Sends the expected keys through the same set type and sort as the result, so the order in which
// a test writes them does not matter.
std::vector<std::string> sorted(std::initializer_list<DevCuid> keys) { return sorted(DevCuidSet(keys)); }

// A node of four chips, an MPC parent and an SR-IOV virtual function.
class MixedNode : public ::testing::Test {
protected:
    void SetUp() override {
        node.gpu({.addr = "0000:3b:00.0", .family = 1, .misc = {0}});
        node.gpu({.addr = "0000:5e:00.0", .family = 2, .misc = {1}});
        // The architecture comes from the high byte of the device id: 0x04ff gives 4, whatever the
        // low byte holds.
        node.gpu({.addr = "0000:86:00.0", .family = 4, .deviceId = 0x04ff, .misc = {2}});
        // Own node qzgpu.12 (named in procfs) and one MPC instance qzgpu.3.
        node.gpu({.addr = "0000:af:00.0", .family = 3, .misc = {12, 3}, .procName = "gpu4"});
        // The virtual function has a node of its own, number 20, so its absence from the listing
        // is due to the SR-IOV check and not to a missing node.
        node.gpu({.addr = "0000:af:00.1", .family = 3, .misc = {20}, .procfs = false, .sriovVf = true});
    }
    // Declared before en, so the simulated node is in place when the enumerator is constructed and
    // is destroyed after it.
    qzsim::Node node;
    ModelEnumerator en;
};

TEST_F(MixedNode, ListsPhysicalGpusAndMpcParentsAndSkipsVirtualFunctions) {
    qztest::LogCapture log;
    auto r = en.enumeratePcie();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // Five functions are bound and four keys come back. The parent at af:00.0 appears once, under
    // its own node 12; its instance qzgpu.3 is left for enumerateMpci to report.
    EXPECT_EQ(sorted(r.value), sorted({key(1, 1, makeSbdf(0, 0x3b, 0, 0), 0), key(1, 2, makeSbdf(0, 0x5e, 0, 0), 1),
                                       key(1, 4, makeSbdf(0, 0x86, 0, 0), 2), key(2, 3, makeSbdf(0, 0xaf, 0, 0), 12)}));
    // The log text is compared to the character, including the double spaces around logged values.
    // A skipped virtual function is a warning and leaves the result at QZMP_OK.
    EXPECT_EQ(log.take('W'),
              (std::vector<std::string>{
                  "W enumeratePcie >> device sbdf  0000:af:00.1  is virtual device created by sr-iov "}));
}

TEST_F(MixedNode, LogsCountModeAndEveryDevice) {
    qztest::LogCapture log;
    en.enumeratePcie();
    auto info = log.take('I');
    // Count, mode, then one line per device in address order (the procfs reads in between).
    std::vector<std::string> enumLines;
    // rfind with position 0 can match at the start only, so this is a prefix test that drops lines
    // logged by other methods.
    for (const auto &l : info)
        if (l.rfind("I enumeratePcie >> ", 0) == 0) enumLines.push_back(l);
    // The count is taken before virtual functions are skipped: it says 5, but four device lines
    // follow, with none for 0000:af:00.1.
    EXPECT_EQ(enumLines, (std::vector<std::string>{
                             "I enumeratePcie >> Number of detected pcie devices :  5 ",
                             "I enumeratePcie >> driver mode is  2 ",
                             "I enumeratePcie >> Pcie device :  0000:3b:00.0 ",
                             "I enumeratePcie >> Pcie device :  0000:5e:00.0 ",
                             "I enumeratePcie >> Pcie device :  0000:86:00.0 ",
                             "I enumeratePcie >> Pcie device :  0000:af:00.0 ",
                         }));
}

TEST_F(MixedNode, GuestModeMakesEveryGpuAGuestButNotTheOneAddressLookup) {
    // The text 1 selects guest mode. The full listing then gives type 5 to all four devices,
    // including the MPC parent, while architecture, address and id stay the same. A lookup by
    // address does not apply the mode and still answers type 2 for the parent, so the two calls
    // give different keys for one device.
    node.driverMode("1\n");
    auto r = en.enumeratePcie();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(sorted(r.value), sorted({key(5, 1, makeSbdf(0, 0x3b, 0, 0), 0), key(5, 2, makeSbdf(0, 0x5e, 0, 0), 1),
                                       key(5, 4, makeSbdf(0, 0x86, 0, 0), 2), key(5, 3, makeSbdf(0, 0xaf, 0, 0), 12)}));
    auto one = en.enumeratePcie("0000:af:00.0");
    EXPECT_EQ(one.state, qzmp::QZMP_OK);
    EXPECT_EQ(one.value, key(2, 3, makeSbdf(0, 0xaf, 0, 0), 12));
}

TEST_F(MixedNode, UnreadableDriverModeCountsAsNoGuest) {
    // Without the parameter file the mode query fails, but the listing carries on with the usual
    // types and all four keys.
    node.remove("/sys/module/qzgpu/parameters/qzgpu_driver_mode");
    auto r = en.enumeratePcie();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.size(), 4u);
    for (const auto &k : r.value) EXPECT_NE(k.type, qzmp::DEV_TYPE_GDEV);
}

TEST_F(MixedNode, OneAddress) {
    // The two refusals differ: a virtual function is bound but not supported, while an address
    // with no bound function is a plain failure. In both cases the value stays a default DevCuid,
    // so callers have to look at the state first.
    const struct {
        const char *addr;
        qzmp::QzmpReturn state;
        DevCuid key;
    } cases[] = {
        {"0000:3b:00.0", qzmp::QZMP_OK, key(1, 1, makeSbdf(0, 0x3b, 0, 0), 0)},
        {"0000:af:00.0", qzmp::QZMP_OK, key(2, 3, makeSbdf(0, 0xaf, 0, 0), 12)},
        {"0000:af:00.1", qzmp::QZMP_NOT_SUPPORTED, DevCuid{}},  // SR-IOV virtual function
        {"0000:d8:00.0", qzmp::QZMP_FAILURE, DevCuid{}},        // not bound
    };
    for (const auto &c : cases) {
        auto r = en.enumeratePcie(c.addr);
        EXPECT_EQ(r.state, c.state) << c.addr;
        EXPECT_EQ(r.value, c.key) << c.addr;
    }
}

TEST_F(MixedNode, OneFailingDeviceEndsTheWholeListing) {
    // The high byte of 0x0501 is 5, which maps to no known architecture. The device at 3b comes
    // earlier in address order and is sound, yet the result is empty: keys already gathered are
    // dropped when a later device fails. The error lines run from the innermost method outwards,
    // one for each level that gave up.
    node.file("/sys/devices/pci0000:00/0000:5e:00.0/device", "0x0501\n");
    qztest::LogCapture log;
    auto r = en.enumeratePcie();
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(log.take('E'), (std::vector<std::string>{
                                 "E getPcieDevArch >> Unknown arch 5  for sbdf: 0000:5e:00.0 ",
                                 "E genDevCuid >> Failed to get arch for device -  0000:5e:00.0 ",
                                 "E enumeratePcie >> Failed to generate cuid for pcie device -  0000:5e:00.0 ",
                             }));
}

// Each row changes a fresh node and gives the state, key count and error lines expected from a
// full listing. Together the rows show the order of the checks: device nodes under /dev first,
// then the driver directory, then the misc names of each function.
TEST(Enumerate, DriverAndNodePresence) {
    const struct {
        const char *what;
        std::function<void(qzsim::Node &)> setup;
        qzmp::QzmpReturn state;
        size_t keys;
        std::vector<std::string> errors;
    } cases[] = {
        {"a loaded driver with no bound function", [](qzsim::Node &) {}, qzmp::QZMP_OK, 0, {}},
        {"no driver directory",
         [](qzsim::Node &n) {
             // The GPU is added so that its node exists in /dev. That check passes, and the
             // missing driver directory is what gets reported. In the next row there is no node
             // either, so the call stops at /dev and never logs a failed open of the driver
             // directory.
             n.gpu({.addr = "0000:3b:00.0"});
             n.remove(kDriverDir);
         },
         qzmp::QZMP_DRIVER_NOT_LOADED,
         0,
         {"E iterEntries >> iterFiles() fail to open : /sys/bus/pci/drivers/qzgpu ",
          "E enumeratePcie >> QZ GPU driver not loaded "}},
        {"no driver directory and no node",
         [](qzsim::Node &n) { n.remove(kDriverDir); },
         qzmp::QZMP_DRIVER_NOT_LOADED,
         0,
         {"E enumeratePcie >> Failed to get misc names from path: /dev "}},
        {"a bound function without its node",
         [](qzsim::Node &n) { n.gpu({.addr = "0000:3b:00.0", .devNodes = false}); },
         qzmp::QZMP_DRIVER_NOT_LOADED,
         0,
         {"E enumeratePcie >> Failed to get misc names from path: /dev "}},
        {"one of two functions without its node",
         [](qzsim::Node &n) {
             // A function whose node is absent from /dev is left out without an error as long as
             // another function has one. If none has, as in the row above, the driver counts as
             // not loaded.
             n.gpu({.addr = "0000:3b:00.0", .devNodes = false});
             n.gpu({.addr = "0000:5e:00.0"});
         },
         qzmp::QZMP_OK,
         1,
         {}},
        {"a misc directory without a node",
         [](qzsim::Node &n) {
             n.gpu({.addr = "0000:3b:00.0", .misc = {0}});
             n.gpu({.addr = "0000:5e:00.0", .misc = {1}});
             // Removes the sysfs misc entry, not the /dev node. Unlike a missing /dev node, this
             // fails the whole listing, even though 0000:5e:00.0 is intact.
             n.remove(kDriverDir + "/0000:3b:00.0/misc/qzgpu.0");
         },
         qzmp::QZMP_FAILURE,
         0,
         {"E enumeratePcie >> Error when getting misc names for pcie device 0000:3b:00.0 "}},
        {"several nodes and no procfs directory",
         [](qzsim::Node &n) {
             // With two nodes the function's own one has to be picked out, and procfs is what
             // names it. With a single node procfs is not needed.
             n.gpu({.addr = "0000:3b:00.0", .misc = {0, 1}});
             n.remove("/proc/driver/vesk");
         },
         qzmp::QZMP_FAILURE,
         0,
         {"E iterEntries >> iterFiles() fail to open : /proc/driver/vesk/ ",
          "E getDeviceNameFromProc >> Failed to get device name from proc, error =  -1 ",
          "E enumeratePcie >> Error when getting misc names for pcie device 0000:3b:00.0 "}},
        {"several nodes, none named in procfs",
         [](qzsim::Node &n) {
             // Overwrites the devname so that procfs names qzgpu.5, while the function has nodes 0
             // and 1. No candidate matches, and the call fails instead of picking one.
             n.gpu({.addr = "0000:3b:00.0", .misc = {0, 1}, .procName = "gpu7"})
                 .file("/proc/driver/vesk/gpu7/devname", "qzgpu.5\n");
         },
         qzmp::QZMP_FAILURE,
         0,
         {"E getPcieDevMiscNames >> miscNames can not match device name from proc ",
          "E enumeratePcie >> Error when getting misc names for pcie device 0000:3b:00.0 "}},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        c.setup(node);
        // Capturing starts after the setup, so the lines taken below come from the enumerator
        // call.
        qztest::LogCapture log;
        auto r = ModelEnumerator().enumeratePcie();
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.value.size(), c.keys) << c.what;
        EXPECT_EQ(log.take('E'), c.errors) << c.what;
    }
}

// The node names are listed by their numbers; a name with a leading zero
// (qzgpu.05 before qzgpu.7) is out of the order the functions' own nodes are
// looked up in, and every function still finds its node.
TEST(Enumerate, NodeNamesListedOutOfLengthOrderAreFound) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .family = 1, .misc = {7}});
    node.gpu({.addr = "0000:5e:00.0", .family = 2, .misc = {5}, .devNodes = false});
    // Renames the function's misc entry to qzgpu.05. By number the /dev names run 05, 7, 10, with
    // text lengths 8, 7 and 8, so the list is not sorted by length. The id in the key is the
    // number 5, without the leading zero, and qzgpu.10 belongs to no function and yields no key.
    node.remove(kDriverDir + "/0000:5e:00.0/misc/qzgpu.5")
        .file(kDriverDir + "/0000:5e:00.0/misc/qzgpu.05/dev", "240:5\n")
        .file("/dev/qzgpu.05", "")
        .file("/dev/qzgpu.10", "");
    auto r = ModelEnumerator().enumeratePcie();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(sorted(r.value), sorted({key(1, 2, makeSbdf(0, 0x5e, 0, 0), 5), key(1, 1, makeSbdf(0, 0x3b, 0, 0), 7)}));
}

TEST(Enumerate, DriverFilesAndOtherEntriesAreNoFunctions) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0"});
    node.file(kDriverDir + "/0000:5e:00.0", "");  // a regular file with an address name
    auto r = ModelEnumerator().enumeratePcie();
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // A node.gpu() call with nothing but an address gives a device of architecture 3 with the
    // single node qzgpu.0.
    EXPECT_EQ(sorted(r.value), sorted({key(1, 3, makeSbdf(0, 0x3b, 0, 0), 0)}));
}

// The names are first listed by number, then the one that procfs reports trades places with the
// first. For {3, 1, 2} the list is 1, 2, 3; the own node 3 is at the end, and the exchange gives
// 3, 2, 1. The rest are therefore not always in ascending order. When the own node is already
// first, as in {0, 4, 5}, nothing moves.
TEST(MiscNames, OwnNodeFirstThroughProcfs) {
    const struct {
        std::vector<unsigned> misc;  // own node first
        Names expected;
    } cases[] = {
        {{12, 3}, {"qzgpu.12", "qzgpu.3"}},
        {{3, 1, 2}, {"qzgpu.3", "qzgpu.2", "qzgpu.1"}},  // the found name and the first change places
        {{5, 0, 4}, {"qzgpu.5", "qzgpu.4", "qzgpu.0"}},
        {{0, 4, 5}, {"qzgpu.0", "qzgpu.4", "qzgpu.5"}},
        {{10, 9}, {"qzgpu.10", "qzgpu.9"}},
        {{9, 10}, {"qzgpu.9", "qzgpu.10"}},
        {{7}, {"qzgpu.7"}},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.gpu({.addr = "0000:3b:00.0", .misc = c.misc, .procName = "gpu0"});
        auto r = ModelEnumerator().getPcieDevMiscNames("0000:3b:00.0");
        EXPECT_EQ(r.state, qzmp::QZMP_OK);
        EXPECT_EQ(r.value, c.expected) << c.misc.front();
    }
}

TEST(MiscNames, ListedByNumberAndKind) {
    qzsim::Node node;
    // The last three names do not fit: no digits, no point, and a letter after the digits. The
    // others come back by numeric value, 2, 9, 10, where a text sort would put qzgpu.10 first.
    for (const char *n : {"qzgpu.10", "qzgpu.9", "qzgpu.2", "qzgpu.x", "qzgpu3", "qzgpu.1a"})
        node.file(std::string("/dev/") + n, "");
    // A directory with a fitting name is kept out of the ENTRY_OTHER listing and is the sole
    // result for ENTRY_DIR, so the kind filters as well as the name.
    node.dir("/dev/qzgpu.4");
    auto files = ModelEnumerator::getDevNamesCommon("/dev", qzmp::linux_::ENTRY_OTHER);
    EXPECT_EQ(files.state, qzmp::QZMP_OK);
    EXPECT_EQ(files.value, (Names{"qzgpu.2", "qzgpu.9", "qzgpu.10"}));
    auto dirs = ModelEnumerator::getDevNamesCommon("/dev", qzmp::linux_::ENTRY_DIR);
    EXPECT_EQ(dirs.value, (Names{"qzgpu.4"}));

    qztest::LogCapture log;
    auto missing = ModelEnumerator::getDevNamesCommon("/dev/none", qzmp::linux_::ENTRY_DIR);
    EXPECT_EQ(missing.state, qzmp::QZMP_FAILURE);
    EXPECT_EQ(log.take('E'),
              (std::vector<std::string>{
                  "E iterEntries >> iterFiles() fail to open : /dev/none ",
                  "E getDevNamesCommon >> Fail to list misc names under the path: /dev/none , ret =  -1 "}));
}

TEST(ProcNames, TrimmedDevnamesReplaceTheSet) {
    qzsim::Node node;
    // The blanks and the newline around the name are trimmed. The empty file of gpu1 still
    // contributes an empty string, so the set can hold a name that matches no node.
    node.file("/proc/driver/vesk/gpu0/devname", "  qzgpu.12\n");
    node.file("/proc/driver/vesk/gpu1/devname", "");
    node.file("/proc/driver/vesk/gpu0a/devname", "qzgpu.99\n");  // not a gpu[0-9]+ name
    std::unordered_set<std::string> set{"stale"};
    ModelEnumerator::getDeviceNameFromProc(set);
    EXPECT_EQ(set, (std::unordered_set<std::string>{"qzgpu.12", ""}));
}

TEST(ProcNames, UnreadableDevnameEndsTheScanAndMissingDirectoryKeepsTheSet) {
    qzsim::Node node;
    node.file("/proc/driver/vesk/gpu0/devname", "qzgpu.0\n");
    node.unreadable("/proc/driver/vesk/gpu0/devname");
    std::unordered_set<std::string> set{"stale"};
    qztest::LogCapture log;
    ModelEnumerator::getDeviceNameFromProc(set);
    // The old content is gone although nothing could be read: the set is cleared once the
    // directory has been listed, before the names are in. A caller cannot take an empty set as
    // proof that no device exists.
    EXPECT_TRUE(set.empty());
    auto errors = log.take('E');
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "E getDeviceNameFromProc >> read from  /proc/driver/vesk/gpu0/devname  failed ");

    node.remove("/proc/driver/vesk");
    set = {"kept"};
    // Here the listing itself fails, which leaves the caller's set as it was.
    ModelEnumerator::getDeviceNameFromProc(set);
    EXPECT_EQ(set, (std::unordered_set<std::string>{"kept"}));
}

// The number is read from the text and its high byte chosen as the architecture: 0x0301 gives 3
// and 0x0101 gives 1. Zero and 5 are outside the known values. An empty or non-numeric file fails
// in the same way, with DEV_ARCH_UNKN as the value.
TEST(Arch, FromTheDeviceIdFile) {
    const struct {
        const char *text;
        qzmp::QzmpReturn state;
        qzmp::DevArch arch;
    } cases[] = {
        {"0x0301\n", qzmp::QZMP_OK, qzmp::DEV_ARCH_WB2},       {"0x0101\n", qzmp::QZMP_OK, qzmp::DEV_ARCH_LORM},
        {"0x04ff\n", qzmp::QZMP_OK, qzmp::DEV_ARCH_JD1},       {"0x0501\n", qzmp::QZMP_FAILURE, qzmp::DEV_ARCH_UNKN},
        {"0x0001\n", qzmp::QZMP_FAILURE, qzmp::DEV_ARCH_UNKN}, {"", qzmp::QZMP_FAILURE, qzmp::DEV_ARCH_UNKN},
        {"junk\n", qzmp::QZMP_FAILURE, qzmp::DEV_ARCH_UNKN},
    };
    for (const auto &c : cases) {
        qzsim::Node node;
        node.gpu({.addr = "0000:3b:00.0"});
        node.file("/sys/devices/pci0000:00/0000:3b:00.0/device", c.text);
        auto r = ModelEnumerator().getPcieDevArch("0000:3b:00.0");
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.value, c.arch) << c.text;
    }
}

TEST(Arch, UnreadableDeviceIdLogsTheReturnValue) {
    // No GPU is added, so the device file does not exist. Only the last error line is compared,
    // because lower layers may log their own before it.
    qzsim::Node node;
    qztest::LogCapture log;
    auto r = ModelEnumerator().getPcieDevArch("0000:3b:00.0");
    EXPECT_EQ(r.state, qzmp::QZMP_FAILURE);
    auto errors = log.take('E');
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "E getPcieDevArch >> Fail to read device id for sbdf: 0000:3b:00.0 , ret =  -1 ");
}

TEST(Mpci, InstancesOfAParent) {
    qzsim::Node node;
    // The own node 5 goes to the front, which turns the listing 0, 4, 5 into 5, 4, 0. The
    // instances are the names after the first, hence 4 and then 0 in the log. Their keys carry the
    // parent's address and differ from each other by node number alone.
    node.gpu({.addr = "0000:3b:00.0", .family = 4, .misc = {5, 0, 4}, .procName = "gpu0"});
    qztest::LogCapture log;
    auto r = ModelEnumerator().enumerateMpci("0000:3b:00.0");
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(sorted(r.value), sorted({key(3, 4, makeSbdf(0, 0x3b, 0, 0), 4), key(3, 4, makeSbdf(0, 0x3b, 0, 0), 0)}));
    std::vector<std::string> lines;
    for (const auto &l : log.take('I'))
        if (l.rfind("I enumerateMpci", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "I enumerateMpci >> Number of detected mpc instance devices under  0000:3b:00.0  :  2 ",
                         "I enumerateMpci >> Mpci device under  0000:3b:00.0  :  qzgpu.4 ",
                         "I enumerateMpci >> Mpci device under  0000:3b:00.0  :  qzgpu.0 ",
                     }));
}

TEST(Mpci, NotAParent) {
    qzsim::Node node;
    node.gpu({.addr = "0000:3b:00.0", .misc = {0}});
    // Has two nodes, enough for a parent, so the refusal comes from its being a virtual function.
    // That is found while fetching the misc names, before the number of nodes is looked at, and
    // gives QZMP_NOT_SUPPORTED instead of QZMP_INVALID_ARGUMENT.
    node.gpu({.addr = "0000:3b:00.1", .misc = {1, 2}, .sriovVf = true});
    qztest::LogCapture log;
    ModelEnumerator en;
    auto one = en.enumerateMpci("0000:3b:00.0");
    EXPECT_EQ(one.state, qzmp::QZMP_INVALID_ARGUMENT);
    auto vf = en.enumerateMpci("0000:3b:00.1");
    EXPECT_EQ(vf.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(
        log.take('E'),
        (std::vector<std::string>{
            "E enumerateMpci >> Pcie device  0000:3b:00.0  has no instance device. It's not an MPC parent device. ",
            "E enumerateMpci >> Failed to get misc names for pcie device 0000:3b:00.1 "}));
}

const char *const kUuidA = "1b2c3d4e-0000-4000-8000-00aabbccddee";
// Differs from kUuidA in the first character only; both have the group lengths of a UUID.
const char *const kUuidB = "2b2c3d4e-0000-4000-8000-00aabbccddee";

// A parent GPU offering two mdev types but with no active device. The tests add devices with
// mdevDevice, so each starts from zero.
class Virt : public ::testing::Test {
protected:
    void SetUp() override {
        node.gpu({.addr = "0000:3b:00.0", .family = 3});
        node.mdevParent("0000:3b:00.0", {{.id = "qzgpu-1"}, {.id = "qzgpu-2"}});
    }
    qzsim::Node node;
    ModelEnumerator en;
};

TEST_F(Virt, KeysOfTheActiveDevices) {
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "7\n"});
    // 4294967305 is 4294967296 + 9, so the part that fits in 32 bits is 9. Two ids that differ by
    // a multiple of 4294967296 would therefore give the same key under one parent.
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidB, .type = "qzgpu-2", .vgpuId = "4294967305\n"});
    auto r = en.enumerateVirt("0000:3b:00.0");
    ASSERT_EQ(r.state, qzmp::QZMP_OK);
    // The vGPU id keeps its low 32 bits.
    EXPECT_EQ(sorted(r.value), sorted({key(4, 3, makeSbdf(0, 0x3b, 0, 0), 7), key(4, 3, makeSbdf(0, 0x3b, 0, 0), 9)}));
}

// The key holds neither the UUID nor the mdev type, so two devices under one parent with vGPU id 3
// have equal keys, and the set keeps one. The count of keys can be lower than the count of
// devices. The second call also shows that the enumerator sees devices added after its first
// answer.
TEST_F(Virt, SameVgpuIdGivesOneKeyAndNoDeviceIsAnEmptySuccess) {
    auto none = en.enumerateVirt("0000:3b:00.0");
    EXPECT_EQ(none.state, qzmp::QZMP_OK);
    EXPECT_TRUE(none.value.empty());
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "3\n"});
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidB, .type = "qzgpu-1", .vgpuId = "3\n"});
    auto r = en.enumerateVirt("0000:3b:00.0");
    EXPECT_EQ(r.state, qzmp::QZMP_OK);
    EXPECT_EQ(r.value.size(), 1u);
}

TEST_F(Virt, UnreadableVgpuIdFailsTheCall) {
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "1\n"});
    // An empty id file cannot be turned into a key. The call gives up as a whole: the good device
    // A is not returned either, and the last error names B.
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidB, .type = "qzgpu-1", .vgpuId = ""});
    qztest::LogCapture log;
    auto r = en.enumerateVirt("0000:3b:00.0");
    EXPECT_EQ(r.state, qzmp::QZMP_FILE_READ_FAILED);
    EXPECT_TRUE(r.value.empty());
    auto errors = log.take('E');
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), std::string("E enumerateVirt >> Failed to generate cuid for virtual device  ") + kUuidB +
                                 "  under  0000:3b:00.0 ");
}

TEST_F(Virt, NoMdevBus) {
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "1\n"});
    // The device itself was added, but with the bus gone it cannot be listed. hasMdevDevice has no
    // state to return, so it reports the same condition as false.
    node.mdevBus(false);
    qztest::LogCapture log;
    auto r = en.enumerateVirt("0000:3b:00.0");
    EXPECT_EQ(r.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(log.take('E'), (std::vector<std::string>{"E enumerateVirt >> Failed to list active mdev devices for "
                                                       "pcie sbdf  0000:3b:00.0 , state =  6 "}));
    EXPECT_FALSE(en.hasMdevDevice(kUuidA));
}

// As regular expressions, the three pattern rows would match kUuidA, so a lookup that compiled its
// argument would answer true for them. The comparison is also case-sensitive.
TEST_F(Virt, HasMdevDeviceComparesAUuidLiterally) {
    node.mdevDevice("0000:3b:00.0", {.uuid = kUuidA, .type = "qzgpu-1", .vgpuId = "1\n"});
    const struct {
        std::string name;
        bool found;
    } cases[] = {
        {kUuidA, true},
        {kUuidB, false},
        {"1B2C3D4E-0000-4000-8000-00AABBCCDDEE", false},  // another text
        {".*", false},                                    // no pattern
        {"1b2c3d4e-0000-4000-8000-00aabbccdd..", false},
        {"[0-9a-z]{8}-0000-4000-8000-00aabbccddee", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(en.hasMdevDevice(c.name), c.found) << c.name;
}

// The base class can be used by itself and answers each query with a refusal and a default value.
// A platform that overrides only some of the methods gets these answers for the rest.
TEST(Base, AnswersNotSupported) {
    qzmp::ModelEnumeratorBase base;
    EXPECT_EQ(base.enumeratePcie().state, qzmp::QZMP_NOT_SUPPORTED);
    auto one = base.enumeratePcie("0000:3b:00.0");
    EXPECT_EQ(one.state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(one.value, DevCuid{});
    EXPECT_EQ(base.enumerateMpci("0000:3b:00.0").state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_EQ(base.enumerateVirt("0000:3b:00.0").state, qzmp::QZMP_NOT_SUPPORTED);
    EXPECT_FALSE(base.hasMdevDevice(kUuidA));
}

}  // namespace

// The plain name matchers answer as their patterns do: for the usual names
// and for each of them with one character replaced, added or taken away.
TEST(NameMatchers, AnswerAsTheirPatterns) {
    using qzmp::linux_::FsHelper;
    // The digits are matched as text with no upper bound. The name ending in 18446744073709551616
    // is one more than an unsigned 64-bit integer can hold, so a matcher that converted the digits
    // could disagree with the pattern.
    const std::string misc = "qzgpu\\.[0-9]+", proc = "gpu[0-9]+";
    const struct {
        const char *what;
        bool (*plain)(std::string_view);
        const std::string &pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"misc", &qzmp::linux_::isMiscNodeName, misc, {"qzgpu.0", "qzgpu.123", "qzgpu.18446744073709551616"}},
        {"address",
         &qzmp::linux_::isPciAddressName,
         qzmp::linux_::PCI_ADDR_PATTERN,
         {"0000:3b:00.0", "00000000:3b:00.0", "abcdeZ:Zz:9a.Q", "0000000:00:00.0"}},
        {"proc", &qzmp::linux_::isProcGpuEntry, proc, {"gpu0", "gpu17"}},
    };
    // Holds the ends of the digit and letter ranges, the separators, and control characters. The
    // byte 0xe9 is appended as a char, which is negative where char is signed, and so tests range
    // comparisons on such values.
    const std::string swaps = std::string("09azAZ:._-/ q\n\x7f") + '\xe9';
    for (const auto &c : cases) {
        const FsHelper::Matcher regex(c.pattern, true);
        std::vector<std::string> texts = {"", ".", ":", "0"};
        for (const std::string &name : c.names) {
            texts.push_back(name);
            // Runs one step past the last character so that insertion at the end is covered;
            // removal and replacement need a character at this position and are guarded. With 16
            // swap characters, gpu0 yields 1 + 4 removals + 80 insertions + 64 replacements, 149
            // texts in all.
            for (size_t at = 0; at <= name.size(); ++at) {
                if (at < name.size()) texts.push_back(name.substr(0, at) + name.substr(at + 1));
                for (char s : swaps) {
                    texts.push_back(name.substr(0, at) + s + name.substr(at));
                    if (at < name.size()) texts.push_back(name.substr(0, at) + s + name.substr(at + 1));
                }
            }
        }
        size_t matches = 0;
        for (const std::string &text : texts) {
            EXPECT_EQ(c.plain(text), regex(text)) << c.what << " [" << text << "]";
            matches += regex(text) ? 1 : 0;
        }
        // Two matchers that refused everything would agree on each text, so some must match. More
        // matches than listed names means that altered names are accepted too, such as gpu00 made
        // from gpu0.
        EXPECT_GT(matches, c.names.size()) << c.what;
    }
}
