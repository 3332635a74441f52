/*
 * Tests the mdev library directly over a fake sysfs tree: listing parents and devices, reading
 * their types, creating and deleting mdevs, and ordering type names. Tests shape the tree through
 * MdevTree or break single files through TempRoot, then build objects with NewParentDevice,
 * NewDevice or the listing calls of Mdev. Root, file system and tree share one directory, so a
 * write made by the library changes the tree, which also records it for comparison. Where the
 * system's own text ends an error message, the checks compare a prefix. The MdevDevices fixture
 * extends Mdev with two parents that have one type each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "gpulib/qzmdev/qzmdev.h"
#include "tests/support/mdev_tree.h"
#include "tests/support/planted_file.h"

namespace {

using vgpu_test::MdevTree;
using vgpu_test::PciSpec;

// kU1 sorts before kU2 as text, which the tests on listing order rely on.
constexpr const char* kU1 = "0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f";
constexpr const char* kU2 = "5b6f2e10-1111-4a2b-8c3d-abcdefabcdef";

class Mdev : public ::testing::Test {
 protected:
  std::vector<std::string> addresses(const std::vector<std::shared_ptr<qzmdev::ParentDevice>>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p->Address());
    return out;
  }
  // The order of these members matters: fs is built on root, tree on both, and mdev on fs.
  // Destruction runs the other way, so root goes last.
  qztk::testing::TempRoot root;
  std::shared_ptr<qztk::FileSystem> fs = std::make_shared<qztk::FileSystem>(root.dir());
  MdevTree tree{root, *fs};
  qzmdev::Mdev mdev{fs};
};

TEST_F(Mdev, ParentsInNumericAddressOrderOfTheFamilyOnly) {
  // Added out of order on purpose. The result follows the address as a number with the domain
  // weighing most, so 0001:00 comes after bus ff of domain 0000.
  tree.addParent("0000:0a:00.0");
  tree.addParent("0001:00:00.0");
  tree.addParent("0000:09:00.0");
  tree.addParent("0000:ff:1f.7");
  PciSpec other;
  other.vendor = 0x10de;
  tree.addParent("0000:05:00.0", other);
  auto ps = mdev.GetAllParentDevices();
  ASSERT_TRUE(ps) << ps.error().text();
  EXPECT_EQ(addresses(*ps), (std::vector<std::string>{"0000:09:00.0", "0000:0a:00.0", "0000:ff:1f.7", "0001:00:00.0"}));
  EXPECT_EQ((*ps)[0]->Path(), "/sys/class/mdev_bus/0000:09:00.0");  // as listed, not resolved
}

TEST_F(Mdev, ParentListingFailures) {
  // No parent has been added yet, so the bus directory is missing. The error must still answer
  // isNotExist() after context was put in front of its text.
  auto none = mdev.GetAllParentDevices();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text().rfind("unable to read PCI bus devices: open /sys/class/mdev_bus: ", 0), 0u)
      << none.error().text();
  EXPECT_TRUE(none.error().isNotExist());

  tree.addParent("0000:0a:00.0");
  tree.addParent("0000:09:00.0");
  // One of the two parents loses its vendor file. The listing then fails as a whole instead of
  // returning the other parent alone.
  root.remove(MdevTree::devDir("0000:0a:00.0") + "/vendor");
  auto broken = mdev.GetAllParentDevices();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text().rfind("error constructing QZ parent device: failed to construct QZ PCI device: "
                                        "unable to read PCI device vendor id for 0000:0a:00.0: open ",
                                        0),
            0u)
      << broken.error().text();
}

TEST_F(Mdev, OtherVendorsOnlyGiveAnEmptyList) {
  PciSpec other;
  other.vendor = 0x1002;
  tree.addParent("0000:05:00.0", other);
  auto ps = mdev.GetAllParentDevices();
  ASSERT_TRUE(ps);
  // A bus with GPUs of other vendors only is a success with an empty list, unlike the missing bus
  // directory above.
  EXPECT_TRUE(ps->empty());
}

TEST(AddressKey, Values) {
  // The hex digits are read as one number with the separators skipped: 0000:0a:00.0 gives
  // 00000a000, which is 0xa000. Text that is no address gives 0. A 64-bit key holds 16 digits, so
  // a longer address gets the highest value instead of wrapping around to a low one.
  EXPECT_EQ(qzmdev::addressKey("0000:0a:00.0"), 0xa000u);
  EXPECT_EQ(qzmdev::addressKey("0000:09:00.0"), 0x9000u);
  EXPECT_EQ(qzmdev::addressKey("0001:00:00.0"), 0x100000u);
  EXPECT_EQ(qzmdev::addressKey("not-an-address"), 0u);
  EXPECT_EQ(qzmdev::addressKey("ffff:ffff:ffff:ffff:f"), ~0ull);  // 17 digits saturate
}

TEST_F(Mdev, TypeTableAndFreeInstances) {
  tree.addParent("0000:3b:00.0");
  // Four directories but three names. Directories are taken in text order, 10, 11, 12 and then 2,
  // and a later one replaces an earlier one of the same name, so QZ-2Q has the 3 instances of
  // qzgpu-2 and not the 1 of qzgpu-11.
  tree.addType("0000:3b:00.0", 2, "QZ-2Q", 3);
  tree.addType("0000:3b:00.0", 10, "QZ-1Q", 0);
  tree.addType("0000:3b:00.0", 11, "QZ-2Q", 1);  // same name: qzgpu-2 sorts last and wins
  tree.addType("0000:3b:00.0", 12, "QZ-4Q", 1);
  // Overwrites the count of 1 with a 3 that has a space before it and a newline after it, so the
  // reader has to trim both ends.
  root.writeFile(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-12/available_instances", " 3\n");
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(p && *p) << p.error().text();
  const auto& paths = (*p)->mdevPaths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths.at("QZ-2Q"), "/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-2");
  EXPECT_EQ((*p)->GetAvailableMDEVInstances("QZ-2Q").count, 3);
  EXPECT_EQ((*p)->GetAvailableMDEVInstances("QZ-4Q").count, 3);
  // An unknown type gives a count of -1 without an error, whereas an unreadable count gives -1
  // with one (see UnreadableCounts). A caller that checks the error alone would miss the first
  // case.
  auto none = (*p)->GetAvailableMDEVInstances("QZ-8Q");
  EXPECT_EQ(none.count, -1);
  EXPECT_FALSE(none.error);
  // Not supported and used up both read as a plain false here; neither is an error.
  auto unsupported = (*p)->IsMDEVTypeAvailable("QZ-8Q");
  ASSERT_TRUE(unsupported);
  EXPECT_FALSE(*unsupported);
  auto zero = (*p)->IsMDEVTypeAvailable("QZ-1Q");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(*zero);
  EXPECT_EQ((*p)->GetAvailableTypes(), (std::vector<std::string>{"QZ-2Q", "QZ-4Q"}));
}

TEST_F(Mdev, UnreadableCounts) {
  tree.addParent("0000:3b:00.0");
  tree.addType("0000:3b:00.0", 1, "QZ-1Q", 2);
  tree.addType("0000:3b:00.0", 2, "QZ-2Q", 2);
  const std::string t = MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/";
  // Breaks the two counts in different ways: one is no number, the other file is gone. Both must
  // come back as -1 with an error.
  root.writeFile(t + "qzgpu-1/available_instances", "many\n");
  root.remove(t + "qzgpu-2/available_instances");
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(p && *p);
  auto word = (*p)->GetAvailableMDEVInstances("QZ-1Q");
  EXPECT_EQ(word.count, -1);
  EXPECT_EQ(word.error.text(), "unable to convert available_instances to an int: parsing \"many\": invalid syntax");
  auto a = (*p)->IsMDEVTypeAvailable("QZ-1Q");
  ASSERT_FALSE(a);
  // The outer call adds the type's name in front of the inner text, which is otherwise kept word
  // for word.
  EXPECT_EQ(a.error().text(),
            "failed to get available instances for mdev type QZ-1Q: unable to convert available_instances to an "
            "int: parsing \"many\": invalid syntax");
  auto missing = (*p)->GetAvailableMDEVInstances("QZ-2Q");
  EXPECT_EQ(missing.count, -1);
  EXPECT_EQ(missing.error.text().rfind("unable to read available_instances file: open ", 0), 0u);
  EXPECT_TRUE((*p)->GetAvailableTypes().empty());  // left out without a report
}

TEST_F(Mdev, ParentWithoutTypes) {
  tree.addParent("0000:3b:00.0");
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(p && *p);
  EXPECT_TRUE((*p)->mdevPaths().empty());
  EXPECT_TRUE((*p)->GetAvailableTypes().empty());
  // The name is looked up in the type table first, so the refusal names the type and the parent
  // and not a file that could not be opened.
  EXPECT_EQ((*p)->CreateMDEVDevice("QZ-1Q", kU1).text(),
            "unable to create mdev QZ-1Q: mdev not supported by parent device 0000:3b:00.0");
}

TEST_F(Mdev, UnreadableTypeNameFails) {
  tree.addParent("0000:3b:00.0");
  tree.addType("0000:3b:00.0", 1, "QZ-1Q", 2);
  const std::string name = MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/name";
  root.remove(name);
  root.mkdirs(name);  // a directory: the read fails
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  // The table is keyed by the type's name, so one unreadable name fails the whole parent. An
  // unreadable count, in contrast, only drops its type from the available ones.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text().rfind("unable to read file /sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/"
                                   "qzgpu-1/name: read ",
                                   0),
            0u)
      << p.error().text();
}

TEST_F(Mdev, CreateAndDeleteWriteTheCommandTexts) {
  tree.addParent("0000:3b:00.0");
  tree.addType("0000:3b:00.0", 1, "QZ-1Q", 2);
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(p && *p);
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means success here. Results
  // such as p work the other way round.
  EXPECT_FALSE((*p)->CreateMDEVDevice("QZ-1Q", kU1));
  EXPECT_EQ(tree.available("0000:3b:00.0", 1), "1\n");
  EXPECT_TRUE(root.exists("/sys/bus/mdev/devices/" + std::string(kU1)));
  EXPECT_FALSE((*p)->DeleteMDEVDevice(kU1));
  EXPECT_FALSE(root.exists("/sys/bus/mdev/devices/" + std::string(kU1)));
  // Both writes go through the class path that the parent was built with. Deleting through the
  // parent uses its own subdirectory for the UUID, while a device's Delete uses the entry on the
  // mdev bus.
  EXPECT_EQ(tree.writes(),
            (std::vector<std::string>{
                "/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-1/create " + std::string(kU1),
                "/sys/class/mdev_bus/0000:3b:00.0/" + std::string(kU1) + "/remove 1"}));
}

TEST_F(Mdev, CreateAndDeleteFailures) {
  tree.addParent("0000:3b:00.0");
  tree.addType("0000:3b:00.0", 1, "QZ-1Q", 0);
  auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(p && *p);
  // No instance is free, yet the write is tried: CreateMDEVDevice leaves the decision to the
  // create file. The error keeps the system's number, so a caller can recognise ENOSPC without
  // reading the text.
  const qztk::Error refused = (*p)->CreateMDEVDevice("QZ-1Q", kU1);
  EXPECT_EQ(refused.text().rfind("unable to create mdev: write /sys/class/mdev_bus/0000:3b:00.0/", 0), 0u)
      << refused.text();
  EXPECT_EQ(refused.sysErrno(), ENOSPC);
  root.remove(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/create");
  const qztk::Error noFile = (*p)->CreateMDEVDevice("QZ-1Q", kU1);
  EXPECT_EQ(noFile.text().rfind("unable to open create file: open ", 0), 0u) << noFile.text();
  // Opening for writing must not create the file when it is missing, or a command would end up in
  // an ordinary file and look like a success.
  EXPECT_FALSE(root.exists(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/create"));
  const qztk::Error unknown = (*p)->DeleteMDEVDevice(kU2);
  EXPECT_EQ(
      unknown.text().rfind(
          "unable to open remove file: open /sys/class/mdev_bus/0000:3b:00.0/" + std::string(kU2) + "/remove: ", 0),
      0u)
      << unknown.text();
}

TEST_F(Mdev, PhysicalFunction) {
  tree.addParent("0000:3b:00.0");
  tree.addParent("0000:3b:00.4");
  // The physfn link is what makes 3b:00.4 a virtual function. Its target is relative to the
  // device's directory and leads to the neighbouring one.
  root.symlink(MdevTree::devDir("0000:3b:00.4") + "/physfn", "../0000:3b:00.0");
  auto pf = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
  ASSERT_TRUE(pf && *pf);
  auto self = (*pf)->GetPhysicalFunction();
  ASSERT_TRUE(self);
  // A physical function returns its own PCI object; the comparison is between pointers, so an
  // equal copy would not pass.
  EXPECT_EQ(self->get(), (*pf)->pci().get());
  auto vf = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.4");
  ASSERT_TRUE(vf && *vf);
  ASSERT_TRUE((*vf)->IsVF());
  auto phys = (*vf)->GetPhysicalFunction();
  ASSERT_TRUE(phys && *phys) << phys.error().text();
  // For a virtual function the link is resolved, and the path is the real device directory.
  EXPECT_EQ((*phys)->Path, MdevTree::devDir("0000:3b:00.0"));
}

// ---------------------------------------------------------------------------
// Type order

TEST(TypeOrder, EdgeCasesOfTheTest) {
  // Plain text order gives the same answers for the first two pairs: 0 is below 1, and in 16g
  // against 1g the character 6 is below g, so the larger size comes first. The last two pairs
  // differ from it. Text order would put a2048 before m1024, but the rule for "m" goes first. It
  // would also put xaaab before xaaax, but without its tail the latter is xaaa, a prefix of the
  // other and therefore lower.
  EXPECT_TRUE(qzmdev::typeNameLess("ab03", "ab12"));
  EXPECT_FALSE(qzmdev::typeNameLess("ab12", "ab03"));
  EXPECT_TRUE(qzmdev::typeNameLess("abcde-16g", "abcde-1g"));
  EXPECT_FALSE(qzmdev::typeNameLess("abcde-1g", "abcde-16g"));
  // Five-character names beginning with "m" go before the others.
  EXPECT_TRUE(qzmdev::typeNameLess("m1024", "a2048"));
  // A tail that repeats the head is dropped: "xaaax" compares as "xaaa".
  EXPECT_TRUE(qzmdev::typeNameLess("xaaax", "xaaab"));
}

TEST(TypeOrder, IsATotalOrderWhateverTheInputOrder) {
  // Mixes ordinary names with the awkward ones: the empty name, a single character, names that
  // fall under the rule for "m", and repeating tails.
  std::vector<std::string> names = {"m1024",  "a2048", "ab",    "",      "abcde-1g", "abcde-16g", "QZ-4Q", "QZ-2Q",
                                    "QZ-16Q", "m",     "mabcd", "xaaax", "xaaab",    "zz-99",     "QZ-2A"};
  // Irreflexive, asymmetric and total.
  for (const auto& a : names) {
    EXPECT_FALSE(qzmdev::typeNameLess(a, a)) << a;
    for (const auto& b : names) {
      if (a == b) continue;
      // Exactly one direction must hold. If both were false, two different names would tie and
      // their order after sorting would depend on the input; if both were true, std::sort would
      // have undefined behaviour.
      EXPECT_NE(qzmdev::typeNameLess(a, b), qzmdev::typeNameLess(b, a)) << a << " " << b;
    }
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end(), qzmdev::typeNameLess);
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  // The loop over pairs cannot see a cycle such as a before b, b before c, c before a. Sorting
  // many shuffles of the same names and expecting one result is meant to bring that out.
  for (int i = 0; i < 20; ++i) {
    auto shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::sort(shuffled.begin(), shuffled.end(), qzmdev::typeNameLess);
    EXPECT_EQ(shuffled, sorted);
  }
}

// ---------------------------------------------------------------------------
// mdev devices

class MdevDevices : public Mdev {
 protected:
  // Type number 1 belongs to 3b and number 2 to 5e; the tests below name the type by that number
  // when they add an mdev.
  void SetUp() override {
    tree.addParent("0000:3b:00.0");
    tree.addParent("0000:5e:00.0");
    tree.addType("0000:3b:00.0", 1, "QZ-1Q", 4);
    tree.addType("0000:5e:00.0", 2, "QZ-2Q", 4);
  }
};

TEST_F(MdevDevices, ListedInUuidOrderWithParentTypeDriverAndGroup) {
  // The lower UUID sits on the higher parent address, so the expected order can only come from the
  // UUIDs and not from the parents.
  tree.addMdev("0000:5e:00.0", 2, kU1, "vfio_mdev", "12");
  // The leading zero makes this an octal number, so the group reads as 8 and not as 10.
  tree.addMdev("0000:3b:00.0", 1, kU2, "vfio_mdev", "010");
  auto ds = mdev.GetAllDevices();
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 2u);
  const auto& a = *(*ds)[0];
  EXPECT_EQ(a.UUID, kU1);
  EXPECT_EQ(a.Path, "/sys/bus/mdev/devices/" + std::string(kU1));
  EXPECT_EQ(a.MDEVType, "QZ-2Q");
  EXPECT_EQ(a.Driver, "vfio_mdev");
  EXPECT_EQ(a.IommuGroup, 12);
  EXPECT_EQ(a.Parent->Address(), "0000:5e:00.0");
  EXPECT_EQ(a.Parent->Path(), MdevTree::devDir("0000:5e:00.0"));  // the real parent directory
  EXPECT_EQ((*ds)[1]->IommuGroup, 8);
  EXPECT_EQ((*ds)[1]->Parent->Address(), "0000:3b:00.0");
}

TEST_F(MdevDevices, EmptyAndMissingDirectories) {
  auto empty = mdev.GetAllDevices();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A directory that is there but empty gives an empty list; one that is gone is an error.
  root.remove("/sys/bus/mdev");
  auto missing = mdev.GetAllDevices();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("unable to read MDEV devices directory: open /sys/bus/mdev/devices: ", 0), 0u);
}

TEST_F(MdevDevices, DeviceOfAnotherVendorsParentIsLeftOut) {
  PciSpec other;
  other.vendor = 0x10de;
  tree.addParent("0000:af:00.0", other);
  tree.addType("0000:af:00.0", 1, "other", 1);
  // kU1 comes first in the listing order, so the listing has to skip it and go on to kU2.
  tree.addMdev("0000:af:00.0", 1, kU1);
  tree.addMdev("0000:3b:00.0", 1, kU2);
  auto ds = mdev.GetAllDevices();
  ASSERT_TRUE(ds) << ds.error().text();
  ASSERT_EQ(ds->size(), 1u);
  EXPECT_EQ((*ds)[0]->UUID, kU2);
}

TEST_F(MdevDevices, OneFailingDeviceFailsTheListing) {
  // The empty driver name leaves out the driver link. A broken device of the family fails the
  // listing even though kU2 is complete, whereas another vendor's device is skipped.
  tree.addMdev("0000:3b:00.0", 1, kU1, "");
  tree.addMdev("0000:3b:00.0", 1, kU2);
  auto ds = mdev.GetAllDevices();
  ASSERT_FALSE(ds);
  EXPECT_EQ(ds.error().text().rfind("error constructing MDEV device: error detecting driver: error resolving "
                                    "\"driver\": realpath " +
                                        MdevTree::devDir("0000:3b:00.0") + "/" + kU1 + "/driver: ",
                                    0),
            0u)
      << ds.error().text();
}

TEST_F(MdevDevices, FailuresOfOneDevice) {
  // The real device directory below the parent. The entry on the mdev bus is a link that leads
  // here.
  const std::string m = MdevTree::devDir("0000:3b:00.0") + "/" + kU1;
  struct C {
    const char* name;
    std::function<void()> breakIt;
    std::string want;  // prefix
  };
  // Each case breaks one step of building the device, and the expected prefix names that step.
  // Removing the real directory leaves the bus entry pointing nowhere, so already the first
  // resolution fails.
  const C cases[] = {
      {"dangling entry", [&] { root.remove(m); },
       "error resolving symlink for /sys/bus/mdev/devices/" + std::string(kU1) + ": realpath "},
      {"type name missing",
       [&] { root.remove(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/name"); },
       "error getting mdev type: unable to read mdev_type name for mdev " + m + ": open "},
      {"no type link", [&] { root.remove(m + "/mdev_type"); },
       "error getting mdev type: error resolving \"mdev_type\": "},
      {"group no number",
       [&] {
         root.remove(m + "/iommu_group");
         // The target has to exist so that the link resolves and the failure comes from turning
         // its last part, g7, into a number.
         root.mkdirs("/sys/kernel/iommu_groups/g7");
         root.symlink(m + "/iommu_group", "../../../../kernel/iommu_groups/g7");
       },
       "error getting iommu_group: unable to convert iommu_group string to int64: g7"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case left behind: the bus entry, the device directory and the
    // type's own entry for the device. The type name is written again because one case removes it.
    // Without this, addMdev would meet leftovers and a case could fail for the reason of the one
    // before.
    root.remove("/sys/bus/mdev/devices/" + std::string(kU1));
    root.remove(m);
    root.remove(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/devices/" + kU1);
    root.writeFile(MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/name", "QZ-1Q\n");
    tree.addMdev("0000:3b:00.0", 1, kU1);
    c.breakIt();
    auto d = qzmdev::NewDevice(fs, "/sys/bus/mdev/devices", kU1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text().rfind(c.want, 0), 0u) << d.error().text();
  }
}

TEST_F(MdevDevices, DeleteWritesOneByte) {
  tree.addMdev("0000:3b:00.0", 1, kU1);
  auto d = qzmdev::NewDevice(fs, "/sys/bus/mdev/devices", kU1);
  ASSERT_TRUE(d && *d) << d.error().text();
  EXPECT_FALSE((*d)->Delete());
  EXPECT_EQ(tree.writes().back(), "/sys/bus/mdev/devices/" + std::string(kU1) + "/remove 1");
  // The first write made the tree drop the device, so the second call finds no file to open. The
  // object itself still exists and knows its path.
  const qztk::Error again = (*d)->Delete();
  EXPECT_EQ(
      again.text().rfind("unable to open remove file: open /sys/bus/mdev/devices/" + std::string(kU1) + "/remove: ", 0),
      0u)
      << again.text();
}

// ---------------------------------------------------------------------------
// What is planted in place of a command file

using planted::Kind;
using planted::Plant;

TEST_F(MdevDevices, CommandFileThatIsALinkOrAFifoIsRefusedAndNothingWritten) {
  const std::string type = MdevTree::devDir("0000:3b:00.0") + "/mdev_supported_types/qzgpu-1/create";
  struct Case {
    const char* what;
    std::string planted;  // where it stands
    std::string opened;   // the path the program opens
    std::string openCtx;
    // Builds the parent or device anew on each call, with the planted file already in place. A
    // failure while building is returned as well and would show up as a different text below.
    std::function<qztk::Error()> write;
  };
  // The two remove cases share one planted place but open it by different paths, through the
  // parent's class entry and through the mdev bus, and the error must give the path that was
  // opened.
  const std::vector<Case> cases = {
      {"create", type, "/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-1/create",
       "unable to open create file: ",
       [this] {
         auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
         return p ? (*p)->CreateMDEVDevice("QZ-1Q", kU2) : p.error();
       }},
      {"a parent's remove", MdevTree::devDir("0000:3b:00.0") + "/" + kU1 + "/remove",
       "/sys/class/mdev_bus/0000:3b:00.0/" + std::string(kU1) + "/remove", "unable to open remove file: ",
       [this] {
         auto p = qzmdev::NewParentDevice(fs, "/sys/class/mdev_bus/0000:3b:00.0");
         return p ? (*p)->DeleteMDEVDevice(kU1) : p.error();
       }},
      {"a device's remove", MdevTree::devDir("0000:3b:00.0") + "/" + kU1 + "/remove",
       "/sys/bus/mdev/devices/" + std::string(kU1) + "/remove", "unable to open remove file: ",
       [this] {
         auto d = qzmdev::NewDevice(fs, "/sys/bus/mdev/devices", kU1);
         return d ? (*d)->Delete() : d.error();
       }},
  };
  // Provides the remove files that the second and third case replace. The create case uses kU2
  // because kU1 is taken.
  tree.addMdev("0000:3b:00.0", 1, kU1);
  for (const Case& c : cases) {
    for (Kind kind : {Kind::kLink, Kind::kFifo, Kind::kFifoUnread}) {
      SCOPED_TRACE(std::string(c.what) + " as a " + planted::kindName(kind));
      const Plant plant(root, c.planted, kind);
      fs->clearHooks(c.opened);  // the planted file is no command file of the framework
      const qztk::Error e = c.write();
      EXPECT_EQ(e.text(), c.openCtx + plant.refusal(c.opened));
      // The error text alone would not show whether something was written before the refusal, so
      // what arrived at the planted file is compared as well.
      EXPECT_EQ(plant.reached(), plant.untouched());
    }
  }
  // Checked after all rounds: no command reached the tree by any of the three ways.
  EXPECT_EQ(tree.writes(), std::vector<std::string>{});
}

}  // namespace
