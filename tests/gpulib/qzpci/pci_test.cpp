/*
 * Checks how PCI devices are read and controlled through sysfs attribute files, using planted
 * files in place of hardware. The Pci tests build a device directory under a temporary root, load
 * it with NewDevice and compare the record or the error text; PciWrites starts from a loaded
 * device and inspects what its operations left in the files. Two further fixtures work on single
 * files: a configuration-space image whose capability lists are walked, and a resource file mapped
 * in the byte order its content tells. The last test sums resource sizes from objects built in
 * memory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "gpulib/qzpci/qzpci.h"
#include "internal/base/writer.h"
#include "tests/support/mdev_tree.h"
#include "tests/support/planted_file.h"

namespace {

using vgpu_test::MdevTree;
using vgpu_test::PciSpec;

constexpr const char* kAddr = "0000:3b:00.0";

// The members depend on their order: fs is built from root, and tree from both.
class Pci : public ::testing::Test {
 protected:
  std::string dir() const { return MdevTree::devDir(kAddr); }
  // An empty path stands for the device at kAddr. The result can be an error, a device, or a null
  // pointer without an error, which is how a device of another vendor is reported.
  qztk::Result<std::unique_ptr<qzpci::QzPCIDevice>> load(std::string_view path = {}) {
    return qzpci::NewDevice(fs, path.empty() ? dir() : std::string(path));
  }
  // EXPECT failures do not stop a test, so this returns null after a failed load and the caller
  // has to assert the pointer before using it.
  std::unique_ptr<qzpci::QzPCIDevice> loadOk() {
    auto d = load();
    EXPECT_TRUE(d) << d.error().text();
    EXPECT_TRUE(d && *d);
    return d ? std::move(*d) : nullptr;
  }
  qztk::testing::TempRoot root;
  std::shared_ptr<qztk::FileSystem> fs = std::make_shared<qztk::FileSystem>(root.dir());
  MdevTree tree{root, *fs};
};

TEST_F(Pci, ReadsTheWholeRecord) {
  PciSpec s;
  s.cls = 0x030200;
  s.device = 0x0101;
  s.iommuGroup = 12;
  s.numaNode = "1";
  s.resource =
      "0x00000000fb000000 0x00000000fbffffff 0x0000000000040200\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
      "0x0000038000000000 0x000003800fffffff 0x000000000014220c\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
      "0x0000000000e00000 0x0000000000e0ffff 0x0000000000040101\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  tree.addPciDevice(kAddr, s);
  auto d = loadOk();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Path, dir());
  EXPECT_EQ(d->Address, kAddr);
  EXPECT_EQ(d->Vendor, QZ_PCI_VENDOR_ID);
  EXPECT_EQ(d->Class, 0x030200u);
  EXPECT_EQ(d->Device, 0x0101);
  EXPECT_EQ(d->Driver, "qzgpu");
  EXPECT_EQ(d->IommuGroup, 12);
  EXPECT_EQ(d->NumaNode, 1);
  EXPECT_FALSE(d->IsVF);
  EXPECT_EQ(d->Config->Path, dir() + "/config");
  ASSERT_EQ(d->Resources.size(), 3u);
  EXPECT_EQ(d->Resources.count(0) + d->Resources.count(2) + d->Resources.count(4), 3u);
  EXPECT_EQ(d->Resources.at(2)->Start, 0x0000038000000000u);
  EXPECT_EQ(d->Resources.at(2)->End, 0x000003800fffffffu);
  EXPECT_EQ(d->Resources.at(2)->Flags, 0x14220cu);
  EXPECT_EQ(d->Resources.at(4)->Path, dir() + "/resource4");
}

TEST_F(Pci, DefaultsForAbsentLinksAndNuma) {
  PciSpec s;
  s.driver = "";
  s.iommuGroup = -1;
  s.numaNode = "";
  tree.addPciDevice(kAddr, s);
  auto d = loadOk();
  ASSERT_TRUE(d);
  // Absent links and an empty NUMA attribute are no errors. The number fields become -1, which
  // keeps them apart from a real group or node 0.
  EXPECT_EQ(d->Driver, "");
  EXPECT_EQ(d->IommuGroup, -1);
  EXPECT_EQ(d->NumaNode, -1);
}

TEST_F(Pci, VirtualFunctionHasAResolvingPhysfn) {
  tree.addPciDevice("0000:3b:00.0");
  tree.addPciDevice("0000:3b:00.1");
  // The link target is relative to the directory holding the link, so it leads to the sibling
  // device planted above.
  root.symlink(MdevTree::devDir("0000:3b:00.1") + "/physfn", "../0000:3b:00.0");
  auto d = qzpci::NewDevice(fs, MdevTree::devDir("0000:3b:00.1"));
  ASSERT_TRUE(d && *d);
  EXPECT_TRUE((*d)->IsVF);
}

TEST_F(Pci, OtherVendorReadsNothingElse) {
  root.writeFile(dir() + "/vendor", "0x8086\n");  // and no other attribute at all
  auto d = load();
  ASSERT_TRUE(d) << d.error().text();
  // Another vendor is a success with a null device. Since only the vendor file exists, going on to
  // the class file would have turned this into an error.
  EXPECT_EQ(*d, nullptr);
}

TEST_F(Pci, TrailingSlashKeepsThePathAsGiven) {
  tree.addPciDevice(kAddr);
  auto d = load(dir() + "/");
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->Address, kAddr);
  EXPECT_EQ((*d)->Config->Path, dir() + "/config");
  // The resource path is the given path plus "/resource0", so the trailing slash shows up doubled,
  // while the address and the config path come out the same as without it.
  EXPECT_EQ((*d)->Resources.at(0)->Path, dir() + "//resource0");
}

// One way to damage a good device directory, and the error it must cause. A null file means that
// nothing is written, and a null remove that nothing is removed.
struct FailCase {
  const char* name;
  const char* file;     // attribute to write ("" : remove `remove`)
  const char* content;  // its content
  const char* remove;   // attribute to remove first, or nullptr
  std::string want;     // whole text, or prefix when ending in "..."
};

TEST_F(Pci, Failures) {
  const std::string a = kAddr;
  const std::string tooLarge = fmt::format("{:#x}", QZ_PCI_VENDOR_ID | 0x10000);  // one bit beyond uint16
  // The table keeps tooLarge.c_str(), so that string has to outlive it. The resource cases share
  // one message for any field count other than three: "0x1 0x2" has two fields, and "0x1  0x2 0x3"
  // has four because the doubled blank encloses an empty one. Line numbers in the messages count
  // from 0.
  const FailCase cases[] = {
      {"vendor missing", nullptr, nullptr, "vendor", "unable to read PCI device vendor id for " + a + ": open ..."},
      {"vendor text", "vendor", "  vendor!\n", nullptr, "unable to convert vendor string to uint16: vendor!"},
      {"vendor too large", "vendor", tooLarge.c_str(), nullptr,
       "unable to convert vendor string to uint16: " + tooLarge},
      {"class missing", nullptr, nullptr, "class", "unable to read PCI device class for " + a + ": open ..."},
      {"class text", "class", "x", nullptr, "unable to convert class string to uint32: x"},
      {"device missing", nullptr, nullptr, "device", "unable to read PCI device id for " + a + ": open ..."},
      {"device text", "device", "0x10000", nullptr, "unable to convert device string to uint16: 0x10000"},
      {"numa text", "numa_node", "node0\n", nullptr, "unable to convert NUMA node string to int64: node0"},
      {"resource missing", nullptr, nullptr, "resource", "unable to read PCI resource file for " + a + ": open ..."},
      {"resource two fields", "resource", "0x0 0x0 0x0\n0x1 0x2\n", nullptr,
       "more than 3 entries in line '1' of resource file"},
      {"resource four fields", "resource", "0x1 0x2 0x3 0x4\n", nullptr,
       "more than 3 entries in line '0' of resource file"},
      {"resource doubled blank", "resource", "0x1  0x2 0x3\n", nullptr,
       "more than 3 entries in line '0' of resource file"},
      {"resource empty", "resource", "\n", nullptr, "more than 3 entries in line '0' of resource file"},
      {"resource field unparsable", "resource", "0x0 0x0 0x0\n0x1000 zz 0x0\n", nullptr,
       "unable to parse line '1' of resource file: parsing \"zz\": invalid syntax"},
      {"resource field too large", "resource", "0x1000 0x1ffffffffffffffff 0x0\n", nullptr,
       "unable to parse line '0' of resource file: parsing \"0x1ffffffffffffffff\": value out of range"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is built anew so that damage from the case before cannot cause this case's
    // error.
    root.remove(dir());
    tree.addPciDevice(kAddr);
    if (c.remove != nullptr) root.remove(dir() + "/" + c.remove);
    if (c.file != nullptr) root.writeFile(dir() + "/" + c.file, c.content);
    auto d = load();
    ASSERT_FALSE(d);
    const std::string& text = d.error().text();
    // A "..." ending limits the comparison to the text before it, because the system's own wording
    // of the error follows there.
    if (c.want.size() > 3 && c.want.substr(c.want.size() - 3) == "...") {
      EXPECT_EQ(text.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.want);
    }
  }
}

TEST_F(Pci, IommuGroupThatIsNoNumber) {
  PciSpec s;
  // Group -1 leaves the iommu_group link for this test to plant. The group is taken from the last
  // part of the link's target, here "grp", which does not convert to a number.
  s.iommuGroup = -1;
  tree.addPciDevice(kAddr, s);
  root.mkdirs("/sys/kernel/iommu_groups/grp");
  root.symlink(dir() + "/iommu_group", "../../../kernel/iommu_groups/grp");
  auto d = load();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "unable to convert iommu_group string to int64: grp");
}

TEST_F(Pci, LinkFailuresOtherThanMissingAreErrors) {
  tree.addPciDevice(kAddr);
  root.remove(dir() + "/driver");
  root.symlink(dir() + "/driver", "driver");  // a loop: ELOOP
  auto d = load();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text().rfind("unable to detect driver for " + std::string(kAddr) + ": realpath ", 0), 0u)
      << d.error().text();
  EXPECT_EQ(d.error().sysErrno(), ELOOP);

  // A missing driver link is no error, so with the loop removed the next failure can only come
  // from physfn.
  root.remove(dir() + "/driver");
  root.symlink(dir() + "/physfn", "physfn");
  auto p = load();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text().rfind("unable to resolve " + dir() + "/physfn: ", 0), 0u) << p.error().text();
}

// The whole class value is compared, down to its lowest byte: 0x030001 differs from the VGA value
// 0x030000 only there and matches none of the tests. IsGPU holds for the VGA and 3D values and not
// for other display classes such as 0x038000.
TEST(PciClass, Tests) {
  struct C {
    uint32_t cls;
    bool vga, d3, audio, gpu;
  };
  const C cases[] = {
      {0x030000, true, false, false, true},   {0x030200, false, true, false, true},
      {0x040100, false, false, true, false},  {0x030001, false, false, false, false},
      {0x038000, false, false, false, false},
  };
  for (const C& c : cases) {
    qzpci::QzPCIDevice d;
    d.Class = c.cls;
    SCOPED_TRACE(c.cls);
    EXPECT_EQ(d.IsVGAController(), c.vga);
    EXPECT_EQ(d.Is3DController(), c.d3);
    EXPECT_EQ(d.IsAudioController(), c.audio);
    EXPECT_EQ(d.IsGPU(), c.gpu);
  }
}

TEST_F(Pci, Print) {
  PciSpec s;
  s.iommuGroup = 5;
  tree.addPciDevice(kAddr, s);
  auto d = loadOk();
  ASSERT_TRUE(d);
  qztk::StringWriter out;
  EXPECT_FALSE(d->Print(out));
  // Class is printed without padding, so 0x030000 appears as 0x30000, and Device carries no 0x
  // prefix. The driver is not part of the output.
  EXPECT_EQ(out.str(), "Path: " + dir() + "\nAddress: 0000:3b:00.0\nVendor: 0x" +
                           fmt::format("{:x}", QZ_PCI_VENDOR_ID) +
                           "\nClass: 0x30000\nDevice: 0101\nIommuGroup: 5\nIsVF: false\nNumaNode: 0\n");
}

// ---------------------------------------------------------------------------
// Writes

class PciWrites : public Pci {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use dev without
  // checking it again.
  void SetUp() override {
    tree.addPciDevice(kAddr);
    dev = loadOk();
    ASSERT_TRUE(dev);
  }
  std::unique_ptr<qzpci::QzPCIDevice> dev;
};

TEST_F(PciWrites, ResetAndRemoveWriteOneWithoutCreatingFiles) {
  // Availability is looked up at the time of the call: the same dev object answers true further
  // down, once the file exists.
  EXPECT_FALSE(dev->IsResetAvailable());
  const qztk::Error e = dev->Reset();
  EXPECT_EQ(e.text().rfind("unable to write to reset file: open " + dir() + "/reset: ", 0), 0u) << e.text();
  EXPECT_FALSE(root.exists(dir() + "/reset"));

  // The old content is longer than the new, so a write that did not truncate would leave "1tale".
  root.writeFile(dir() + "/reset", "stale");
  root.writeFile(dir() + "/remove", "");
  EXPECT_TRUE(dev->IsResetAvailable());
  EXPECT_TRUE(dev->IsRemoveAvailable());
  EXPECT_FALSE(dev->Reset());
  EXPECT_FALSE(dev->Remove());
  EXPECT_EQ(root.readFile(dir() + "/reset"), "1");  // truncated, no line end
  EXPECT_EQ(root.readFile(dir() + "/remove"), "1");
}

TEST_F(PciWrites, BindWritesOverrideThenBindFile) {
  root.writeFile(dir() + "/driver_override", "");
  root.writeFile("/sys/bus/pci/drivers/vfio-pci/bind", "");
  // The two files take different values: driver_override gets the driver's name, and the driver's
  // bind file gets the device's address.
  EXPECT_FALSE(dev->Bind("vfio-pci"));
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "vfio-pci");
  EXPECT_EQ(root.readFile("/sys/bus/pci/drivers/vfio-pci/bind"), kAddr);
}

TEST_F(PciWrites, FailedBindClearsTheOverride) {
  root.writeFile(dir() + "/driver_override", "");
  const qztk::Error e = dev->Bind("nodriver");
  EXPECT_EQ(e.text().rfind("unable to write to bind file: open /sys/bus/pci/drivers/nodriver/bind: ", 0), 0u)
      << e.text();
  // The override was written before the bind file failed to open, so it has to be undone, or the
  // device would stay tied to a driver it never got. Writing a lone line end is how the kernel is
  // told to clear it.
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "\n");
  EXPECT_FALSE(root.exists("/sys/bus/pci/drivers/nodriver"));
}

TEST_F(PciWrites, DriverNamesThatLeaveTheDriversDirectoryAreRefused) {
  root.writeFile(dir() + "/driver_override", "keep");
  // Joined to the drivers directory, the name ".." would lead to this file, so it is planted to
  // catch a write that escapes.
  root.writeFile("/sys/bus/pci/bind", "");
  // "x..y" is a single path component and would stay inside the directory, but it is refused as
  // well: two dots in a row are enough.
  for (const char* name : {"../../devices", "a/b", "..", ".", "", "x..y"}) {
    SCOPED_TRACE(name);
    const qztk::Error e = dev->Bind(name);
    EXPECT_EQ(e.text().rfind("invalid driver name \"", 0), 0u) << e.text();
  }
  // The old text shows that the name is checked before the first write, not only before the bind
  // file is opened.
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "keep");
  EXPECT_EQ(root.readFile("/sys/bus/pci/bind"), "");
}

TEST_F(PciWrites, UnbindWithoutDriverWritesNothing) {
  root.remove(dir() + "/driver");
  root.writeFile(dir() + "/driver_override", "keep");
  // A device without a driver is already unbound, so this succeeds early and leaves even the
  // override alone.
  EXPECT_FALSE(dev->Unbind());
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "keep");
}

TEST_F(PciWrites, UnbindWritesAddressAndClearsOverride) {
  root.writeFile("/sys/bus/pci/drivers/qzgpu/unbind", "");
  root.writeFile(dir() + "/driver_override", "qzgpu");
  // The write goes through the device's driver link, which leads to the unbind file planted under
  // the qzgpu driver.
  EXPECT_FALSE(dev->Unbind());
  EXPECT_EQ(root.readFile("/sys/bus/pci/drivers/qzgpu/unbind"), kAddr);
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "\n");
}

TEST_F(PciWrites, UnbindToleratesNoSuchDeviceOnly) {
  root.writeFile("/sys/bus/pci/drivers/qzgpu/unbind", "");
  root.writeFile(dir() + "/driver_override", "qzgpu");
  int refusal = ENODEV;
  qztk::FileHooks hooks;
  // The hook answers a write with a negative errno. It captures refusal by reference, so changing
  // the variable later changes the answer without setting the hook again, and refusal has to
  // outlive its use.
  hooks.write = [&refusal](std::string_view) -> long { return -refusal; };
  fs->setHooks(dir() + "/driver/unbind", hooks);
  // ENODEV says that the device is not bound to the driver, which is the state Unbind wants, so it
  // counts as success and the override is still cleared.
  EXPECT_FALSE(dev->Unbind());
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "\n");

  // With EBUSY the device may still be bound, so the error is returned and the override must stay
  // as it was.
  refusal = EBUSY;
  root.writeFile(dir() + "/driver_override", "qzgpu");
  const qztk::Error e = dev->Unbind();
  EXPECT_EQ(e.text().rfind("unable to write to unbind file: write " + dir() + "/driver/unbind: ", 0), 0u) << e.text();
  EXPECT_EQ(root.readFile(dir() + "/driver_override"), "qzgpu");
}

TEST_F(PciWrites, AttributeThatIsALinkOrAFifoIsRefusedAndNothingWritten) {
  using planted::Kind;
  root.writeFile("/sys/bus/pci/drivers/qzgpu/unbind", "");
  struct Case {
    std::string file;
    std::string context;
    std::function<qztk::Error(const qzpci::QzPCIDevice&)> write;
  };
  const std::string override = dir() + "/driver_override";
  const std::vector<Case> cases = {
      {dir() + "/reset", "unable to write to reset file: ", [](const auto& d) { return d.Reset(); }},
      {dir() + "/remove", "unable to write to remove file: ", [](const auto& d) { return d.Remove(); }},
      {override, "unable to write to driver_override file: ", [](const auto& d) { return d.Bind("qzgpu"); }},
      {"/sys/bus/pci/drivers/qzgpu/bind",
       "unable to write to bind file: ", [](const auto& d) { return d.Bind("qzgpu"); }},
      {dir() + "/driver/unbind", "unable to write to unbind file: ", [](const auto& d) { return d.Unbind(); }},
  };
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kLink, Kind::kFifo, Kind::kFifoUnread}) {
      SCOPED_TRACE(c.file + " as a " + planted::kindName(kind));
      // Bind writes to both of these files, so both have to be plain files again before the plant
      // takes the place of at most one of them. Otherwise a plant left in the override would make
      // the bind file cases fail too early.
      for (const std::string& f : {override, std::string("/sys/bus/pci/drivers/qzgpu/bind")}) {
        root.remove(f);  // the FIFO planted in the case before
        root.writeFile(f, "");
      }
      const planted::Plant plant(root, c.file, kind);
      // The whole text is compared, so the refusal has to come from the file under test and not
      // from another file the operation writes.
      EXPECT_EQ(c.write(*dev).text(), c.context + plant.refusal(c.file));
      EXPECT_EQ(plant.reached(), plant.untouched());
    }
  }
}

// ---------------------------------------------------------------------------
// Configuration space

class ConfigSpace : public ::testing::Test {
 protected:
  // A 256- or 4096-byte image with the capability bit set.
  std::string image(size_t size) {
    // Bytes 0 to 3 hold vendor 0x1234 and device 0x5678, low byte first. Byte 6 is the low half of
    // the status register, where bit 4 (0x10) announces a capability list.
    std::string img(size, '\0');
    img[0] = 0x34;
    img[1] = 0x12;
    img[2] = 0x78;
    img[3] = 0x56;
    img[6] = 0x10;
    return img;
  }
  // Copies v in host byte order, which is the order configuration space uses only on a
  // little-endian host. The caller must keep at + 4 within the image.
  static void put32(std::string& img, size_t at, uint32_t v) { std::memcpy(&img[at], &v, 4); }
  // Writes the image to a file, reads it back and walks its lists. io_ is set before the walk, so
  // a test can inspect the image beside the returned views, and even after the walk failed.
  qztk::Result<std::unique_ptr<qzpci::PCICapabilities>> caps(const std::string& img) {
    root.writeFile("/config", img);
    cs.Path = "/config";
    cs.fs = fs;
    auto io = cs.Read();
    if (!io) return io.error();
    io_ = std::move(*io);
    return io_->GetPCICapabilities();
  }
  qztk::testing::TempRoot root;
  std::shared_ptr<qztk::FileSystem> fs = std::make_shared<qztk::FileSystem>(root.dir());
  qzpci::ConfigSpace cs;
  std::unique_ptr<qzpci::ConfigSpaceIO> io_;
};

TEST_F(ConfigSpace, IdsAndStandardList) {
  std::string img = image(256);
  // The byte at 0x34 points to the first standard capability. In a capability the first byte is
  // the id and the second the offset of the next one, with 0 ending the list.
  img[0x34] = 0x40;
  put32(img, 0x40, 0x00005001);  // id 1 (power management), next 0x50
  put32(img, 0x50, 0x00006010);  // id 0x10 (PCI Express), next 0x60
  put32(img, 0x60, 0x00000001);  // id 1 again: replaces the first
  auto c = caps(img);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(io_->GetVendorID(), 0x1234);
  EXPECT_EQ(io_->GetDeviceID(), 0x5678);
  EXPECT_TRUE((*c)->Extended.empty());
  ASSERT_EQ((*c)->Standard.size(), 2u);
  const auto& pm = *(*c)->Standard.at(1);
  // A capability's view runs from its header to the end of the image, not to the next capability.
  // The length of 160 shows that the entry at 0x60 was kept; the one at 0x40 would have 192.
  EXPECT_EQ(pm.Len(), 256u - 0x60);
  EXPECT_EQ(pm.Read8(0), 1);
  EXPECT_EQ(pm.Read8(1), 0);
  const auto& pcie = *(*c)->Standard.at(0x10);
  EXPECT_EQ(pcie.Len(), 256u - 0x50);
  EXPECT_EQ(pcie.Read8(1), 0x60);
  // Views share the image and leave the file alone.
  pcie.Write8(2, 0xab);
  // Offset 2 in the capability at 0x50 is offset 0x52 in the image.
  EXPECT_EQ(io_->Read8(0x52), 0xab);
  EXPECT_EQ(pm.Slice(0, 0).Len(), 0u);
  EXPECT_EQ(root.readFile("/config"), img);
}

TEST_F(ConfigSpace, ExtendedList) {
  std::string img = image(4096);
  img[0x34] = 0;
  // The extended list starts at 0x100 without a pointer to it. A header holds the next offset in
  // bits 20 to 31, the version in bits 16 to 19 and the id in the low 16 bits, so this word is
  // 0x14820001: next 0x148, version 2, id 1.
  put32(img, 0x100, (0x148u << 20) | (2u << 16) | 1u);
  put32(img, 0x148, (0x000u << 20) | (1u << 16) | 0x0bu);
  auto c = caps(img);
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_EQ((*c)->Extended.size(), 2u);
  EXPECT_EQ((*c)->Extended.at(1)->Version, 2);
  EXPECT_EQ((*c)->Extended.at(1)->Len(), 4096u - 0x100);
  EXPECT_EQ((*c)->Extended.at(0x0b)->Version, 1);
  EXPECT_EQ((*c)->Extended.at(0x0b)->Read16(0), 0x0b);

  auto empty = caps(image(4096));  // all zeros at 0x100: the single entry with id 0
  ASSERT_TRUE(empty);
  ASSERT_EQ((*empty)->Extended.size(), 1u);
  EXPECT_EQ((*empty)->Extended.count(0), 1u);
}

TEST_F(ConfigSpace, CyclesEndTheWalk) {
  std::string img = image(4096);
  img[0x34] = 0x40;
  put32(img, 0x40, 0x00005001);
  // Returning to an offset already visited ends the walk without an error, and the entries found
  // so far are kept.
  put32(img, 0x50, 0x00004005);                                            // back to 0x40
  // A header of all ones gives 0xfff as the next offset. With the two lowest bits dropped that is
  // 0xffc, the last word of the image, whose own header leads to 0xffc again.
  for (size_t at = 0x100; at < 4096; at += 4) put32(img, at, 0xffffffff);  // extended space of all ones
  auto c = caps(img);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->Standard.size(), 2u);
  // 0x100, then 0xffc pointing at itself: both id 0xffff, the later one kept.
  ASSERT_EQ((*c)->Extended.size(), 1u);
  EXPECT_EQ((*c)->Extended.at(0xffff)->Len(), 4u);
}

TEST_F(ConfigSpace, Failures) {
  struct C {
    const char* name;
    std::string img;
    const char* want;
  };
  // The list pointer is set here, so the clear capability bit alone must stop the walk.
  std::string noBit = image(256);
  noBit[6] = 0;
  noBit[0x34] = 0x40;
  // The image ends at 64, so pointer 0x40 names the first byte outside it.
  std::string short64 = image(64);
  short64[0x34] = 0x40;
  std::string ff = image(256);
  ff[0x34] = static_cast<char>(0xff);
  // All ones also set the capability bit, so the walk gets as far as the pointer 0xff and fails
  // there.
  std::string ones(256, static_cast<char>(0xff));
  std::string stdOut = image(256);
  // The pointer itself lies inside the image, but 0xfd + 4 is 257, one byte past its 256.
  stdOut[0x34] = static_cast<char>(0xfd);  // a header of 4 bytes does not fit
  std::string extOut = image(512);
  // The header at 0x1fc ends exactly at 512 and is still accepted; the failure comes from the one
  // after it.
  put32(extOut, 0x100, 0x1ffu << 20 << 0 | 0x1u);  // next 0x1fc
  put32(extOut, 0x1fc, 0x200u << 20);              // next 0x200: outside
  const C cases[] = {
      {"capability bit clear", noBit, "pci device does not support capability list"},
      {"first pointer past the end", short64, "capability list pointer out of bounds"},
      {"pointer 0xff", ff, "config space broken"},
      {"all ones", ones, "config space broken"},
      {"standard header outside", stdOut, "capability list pointer out of bounds"},
      {"extended header outside", extOut, "extended capability list pointer out of bounds"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = caps(c.img);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // io_ still holds the image of the last case, the one with 512 bytes.
  EXPECT_EQ(io_->Len(), 512u);  // the image stays usable
}

TEST_F(ConfigSpace, ReadFailures) {
  cs.Path = "/missing";
  cs.fs = fs;
  auto r = cs.Read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("failed to open file: open /missing: ", 0), 0u);
  // 32 bytes are refused by Read() itself, while the 64-byte image in the Failures test gets past
  // it and fails only in the walk.
  root.writeFile("/short", std::string(0x20, '\0'));
  cs.Path = "/short";
  auto s = cs.Read();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "config space too short: 32 bytes");
}

// ---------------------------------------------------------------------------
// Memory resources

class Resources : public ::testing::Test {
 protected:
  qzpci::MemoryResource resource(uint32_t word, size_t size = 4096) {
    std::string content(size, '\0');
    if (size >= 8) std::memcpy(&content[4], &word, 4);
    content[8] = 0x11;
    content[9] = 0x22;
    root.writeFile("/res0", content);
    qzpci::MemoryResource r;
    r.Start = 0xfb000000;
    // End is the last address inside the resource, so its length is End - Start + 1.
    r.End = r.Start + size - 1;
    r.Path = "/res0";
    r.fs = fs;
    return r;
  }
  qztk::testing::TempRoot root;
  std::shared_ptr<qztk::FileSystem> fs = std::make_shared<qztk::FileSystem>(root.dir());
};

// The word 0 selects little endian and 0x01000001 big endian. Both have the same bytes in either
// order, so they can be recognized before the order is known. The bytes 11 22 at offset 8 then
// read as 0x2211 or 0x1122.
TEST_F(Resources, ByteOrderFromTheWordAtOffsetFour) {
  auto le = resource(0).OpenRO();
  ASSERT_TRUE(le) << le.error().text();
  EXPECT_EQ(le->Read16(8), 0x2211);
  EXPECT_FALSE(le->Close());
  auto be = resource(0x01000001).OpenRO();
  ASSERT_TRUE(be) << be.error().text();
  EXPECT_EQ(be->Read16(8), 0x1122);
  EXPECT_FALSE(be->Close());
}

TEST_F(Resources, WritesReachTheFile) {
  qzpci::MemoryResource r = resource(0);
  auto rw = r.OpenRW();
  ASSERT_TRUE(rw);
  rw->Write32(16, 0x12345678);
  EXPECT_FALSE(rw->Sync());
  EXPECT_FALSE(rw->Close());
  // The second mapping is opened after the first was closed, so the value has to come from the
  // file.
  auto ro = r.OpenRO();
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->Read32(16), 0x12345678u);
  EXPECT_FALSE(ro->Close());
}

TEST_F(Resources, Failures) {
  auto odd = resource(0x12345678).OpenRO();
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "unknown endianness for mmio: 0x12345678");
  // The byte-order word would take bytes 4 to 7, so a resource of 4 bytes is refused with its size
  // in the message instead of a word.
  auto small = resource(0, 4).OpenRO();
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), "unknown endianness for mmio: resource of 4 bytes holds no byte-order word");
  qzpci::MemoryResource big = resource(0);
  big.End += 1;  // one byte more than the file
  auto tooBig = big.OpenRW();
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().text(), "failed to open file for mmio: requested size larger than file size");
}

TEST(GetTotalAddressableMemory, Sums) {
  constexpr uint64_t MiB = 1ull << 20;
  struct Bar {
    int index;
    uint64_t size;
    uint64_t flags;
  };
  struct C {
    const char* name;
    std::vector<Bar> bars;
    uint64_t plain32, plain64, round32, round64;
  };
  // Bits 1 and 2 of the flags sort the sizes: 0x40200 has both clear and counts as 32 bit, and
  // 0x14220c has only bit 2 set and counts as 64 bit. Rounding works on the sums and goes up to a
  // power of two, so 16 + 32 MiB become 64 while 256 stays. For 2^63 + 1 that power would be 2^64,
  // which does not fit in 64 bits, hence 0.
  const C cases[] = {
      {"empty", {}, 0, 0, 0, 0},
      {"32 and 64 bit", {{0, 16 * MiB, 0x40200}, {2, 256 * MiB, 0x14220c}}, 16 * MiB, 256 * MiB, 16 * MiB, 256 * MiB},
      {"48 MiB rounds to 64", {{0, 16 * MiB, 0}, {1, 32 * MiB, 1}}, 48 * MiB, 0, 64 * MiB, 0},
      {"flags 2 and 6 count nowhere", {{0, MiB, 2}, {1, MiB, 6}, {3, MiB, 4}}, 0, MiB, 0, MiB},
      {"rom and beyond never count", {{6, MiB, 0}, {7, MiB, 4}}, 0, 0, 0, 0},
      {"past 2^63 rounds to 0", {{0, (1ull << 63) + 1, 4}}, 0, (1ull << 63) + 1, 0, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    qzpci::MemoryResources rs;
    for (const Bar& b : c.bars) {
      auto r = std::make_unique<qzpci::MemoryResource>();
      r->Start = 0x1000;
      r->End = r->Start + b.size - 1;
      r->Flags = b.flags;
      rs[b.index] = std::move(r);
    }
    // The second argument turns rounding on. The pair holds the 32 bit sum first, then the 64 bit
    // sum.
    EXPECT_EQ(qzpci::GetTotalAddressableMemory(rs, false), std::make_pair(c.plain32, c.plain64));
    EXPECT_EQ(qzpci::GetTotalAddressableMemory(rs, true), std::make_pair(c.round32, c.round64));
  }
}

}  // namespace
