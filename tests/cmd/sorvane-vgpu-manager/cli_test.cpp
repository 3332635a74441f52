/*
 * Runs the command-line program in process through vgpumgr::entry over a fake sysfs tree and
 * compares the exit code, the standard output and the last line of error text. A test shapes the
 * tree with parents, types and mdevs, calls run(), then reads the captured streams and the writes
 * that the tree recorded. The TestRun member holds the root, the file system, the streams and the
 * environment, and MdevTree works on that same root, so what one command writes is seen by the
 * next command of the same test. run() clears the streams but not the tree or its record, so
 * output belongs to the latest command while writes add up.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cmd/sorvane-vgpu-manager/app.h"
#include "cmd/sorvane-vgpu-manager/commands.h"
#include "tests/support/mdev_tree.h"

namespace {

using vgpu_test::MdevTree;
using vgpu_test::PciSpec;

constexpr const char* kU1 = "0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f";
constexpr const char* kU2 = "5b6f2e10-1111-4a2b-8c3d-abcdefabcdef";

class VgpuCli : public ::testing::Test {
 protected:
  void SetUp() override { qztk::testing::useUtc(); }
  // Takes args by value because the program name is put in front of them, as argv[0] would be.
  // Clearing both streams first lets a test call run() several times and compare the output of one
  // command at a time.
  int run(std::vector<std::string> args) {
    t.out->clear();
    t.err->clear();
    args.insert(args.begin(), "sorvane-vgpu-manager");
    return vgpumgr::entry(args, t.env);
  }
  // The error text the program printed last (after any log lines).
  std::string lastErrLine() const {
    // One final newline is dropped before the search, since rfind would otherwise find it and the
    // result would be empty. With a log line followed by "UUID x not found", the newline found is
    // the one after the log line; text of a single line has none left and is returned whole.
    std::string e = t.err->str();
    if (!e.empty() && e.back() == '\n') e.pop_back();
    const size_t nl = e.rfind('\n');
    return nl == std::string::npos ? e : e.substr(nl + 1);
  }
  // Three parents, in sysfs order 5e, 3b, af; a fourth of another vendor.
  void threeParents() {
    // The last argument of addType is the number of free instances: 5e has two of QZ-1Q and none
    // of QZ-2Q, 3b has one of each of its types, af has no type. The --index flag counts in
    // address order, so 0 is 3b, 1 is 5e and 2 is af.
    tree.addParent("0000:5e:00.0");
    tree.addType("0000:5e:00.0", 1, "QZ-1Q", 2);
    tree.addType("0000:5e:00.0", 2, "QZ-2Q", 0);
    tree.addParent("0000:3b:00.0");
    tree.addType("0000:3b:00.0", 4, "QZ-4Q", 1);
    tree.addType("0000:3b:00.0", 1, "QZ-1Q", 1);
    tree.addParent("0000:af:00.0");
    PciSpec other;
    other.vendor = 0x10de;
    tree.addParent("0000:18:00.0", other);
    // This GPU has the lowest address and free instances of a type that the family also offers. If
    // the vendor filter failed, it would show up in the tables and shift every index by one.
    tree.addType("0000:18:00.0", 1, "QZ-1Q", 8);
  }
  qztk::testing::TestRun t;
  // Must stay below t: members are initialized in declaration order and this initializer uses
  // t.root and t.fs.
  MdevTree tree{t.root, *t.fs};
};

TEST_F(VgpuCli, TypesOfSeveralParents) {
  threeParents();
  ASSERT_EQ(run({"types"}), 0) << t.err->str();
  // Types without a free instance are left out, so QZ-2Q is missing for 5e, while a parent with
  // nothing to offer keeps its row with an empty list. Cells are padded to the widest of their
  // column plus three spaces, the last column included: the list of 3b has 17 characters, so that
  // column is 20 wide.
  EXPECT_EQ(t.out->str(),
            "PARENT         TYPES               \n"
            "0000:3b:00.0   [\"QZ-1Q\",\"QZ-4Q\"]   \n"
            "0000:5e:00.0   [\"QZ-1Q\"]           \n"
            "0000:af:00.0   []                  \n");
}

TEST_F(VgpuCli, TypesWithoutFamilyGpusPrintsTheHeader) {
  PciSpec other;
  other.vendor = 0x10de;
  tree.addParent("0000:18:00.0", other);
  // Finding no GPU of the family is a success with an empty table, unlike a missing bus directory,
  // which NoMdevBus expects to fail.
  ASSERT_EQ(run({"types"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), "PARENT   TYPES   \n");
}

TEST_F(VgpuCli, NamesAreEscapedAsJson) {
  tree.addParent("0000:3b:00.0");
  tree.addType("0000:3b:00.0", 1, "a<b>&\"c", 1);
  ASSERT_EQ(run({"types"}), 0) << t.err->str();
  // The column width counts the escaped text: the cell has 27 characters after escaping, so the
  // column is 30 wide.
  EXPECT_EQ(t.out->str(),
            "PARENT         TYPES                         \n"
            "0000:3b:00.0   [\"a\\u003cb\\u003e\\u0026\\\"c\"]   \n");
}

TEST_F(VgpuCli, ListOfSeveralParents) {
  threeParents();
  // Added in the reverse of the expected order, so the table cannot just follow the order of
  // creation.
  tree.addMdev("0000:5e:00.0", 1, kU2);
  tree.addMdev("0000:3b:00.0", 4, kU1);
  tree.addMdev("0000:18:00.0", 1, "00000000-0000-4000-8000-000000000000");  // other vendor: left out
  ASSERT_EQ(run({"ls"}), 0) << t.err->str();
  const std::string want =
      "PARENT         TYPE    PATH                                                         UUID                   "
      "                \n"
      "0000:3b:00.0   QZ-4Q   /sys/bus/mdev/devices/0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f   "
      "0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f   \n"
      "0000:5e:00.0   QZ-1Q   /sys/bus/mdev/devices/5b6f2e10-1111-4a2b-8c3d-abcdefabcdef   "
      "5b6f2e10-1111-4a2b-8c3d-abcdefabcdef   \n";
  EXPECT_EQ(t.out->str(), want);
  // The long name of the command must give the very same table as ls.
  ASSERT_EQ(run({"list"}), 0);
  EXPECT_EQ(t.out->str(), want);
}

TEST_F(VgpuCli, ListWithoutDevicesPrintsTheHeader) {
  threeParents();
  ASSERT_EQ(run({"ls"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), "PARENT   TYPE   PATH   UUID   \n");
}

TEST_F(VgpuCli, CreateListRemove) {
  threeParents();
  // Index 1 is the parent with the second-lowest address: 0000:5e:00.0.
  ASSERT_EQ(run({"create", "--index", "1", "--type", "QZ-1Q"}), 0) << t.err->str();
  const std::string out = t.out->str();
  // regex_match has to cover the whole output, so nothing but the UUID and one newline may be
  // printed. The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  ASSERT_TRUE(
      std::regex_match(out, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")))
      << out;
  // 36 characters are 32 hex digits and 4 hyphens; this cuts off the newline.
  const std::string uuid = out.substr(0, 36);
  // Comparing the whole record shows that create made a single write, and that it went to the
  // parent picked by the index.
  EXPECT_EQ(tree.writes(), (std::vector<std::string>{"/sys/class/mdev_bus/0000:5e:00.0/mdev_supported_types/"
                                                     "qzgpu-1/create " +
                                                     uuid}));
  // The fake tree reacts to the write: the count falls from 2 to 1 here and is back at 2 after the
  // removal below.
  EXPECT_EQ(tree.available("0000:5e:00.0", 1), "1\n");

  ASSERT_EQ(run({"ls"}), 0) << t.err->str();
  EXPECT_EQ(
      t.out->str(),
      "PARENT         TYPE    PATH                                                         UUID                   "
      "                \n"
      "0000:5e:00.0   QZ-1Q   /sys/bus/mdev/devices/" +
          uuid + "   " + uuid + "   \n");

  // The upper-case form is another text.
  std::string upper = uuid;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run({"rm", "--uuid", upper}), 1);
  EXPECT_EQ(lastErrLine(), "UUID " + upper + " not found");

  ASSERT_EQ(run({"remove", "-u", uuid}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), "");
  // The command removes through the device's entry on the mdev bus, not through the directory of
  // its parent.
  EXPECT_EQ(tree.writes().back(), "/sys/bus/mdev/devices/" + uuid + "/remove 1");
  EXPECT_EQ(tree.available("0000:5e:00.0", 1), "2\n");
  ASSERT_EQ(run({"ls"}), 0);
  EXPECT_EQ(t.out->str(), "PARENT   TYPE   PATH   UUID   \n");
}

TEST_F(VgpuCli, CreateFailures) {
  threeParents();
  struct C {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  };
  // Three parents make 0 to 2 the valid indexes, so 3 is the first one out of range, and the count
  // leaves out the other vendor's GPU. QZ-2Q shows two different refusals: 3b (index 0) does not
  // have the type at all, while 5e (index 1) has it with no instance free.
  const C cases[] = {
      {"index past the parents",
       {"create", "-i", "3", "-t", "QZ-1Q"},
       "GPU index 3 out of range: 3 parent device(s) found"},
      {"type not offered", {"create", "-i", "0", "-t", "QZ-2Q"}, "mdev type QZ-2Q is not supported"},
      {"no instance left", {"create", "-i", "1", "-t", "QZ-2Q"}, "mdev type QZ-2Q is not available"},
      {"missing flags", {"create"}, "required flag(s) \"index\", \"type\" not set"},
      {"missing type", {"create", "-i", "0"}, "required flag(s) \"type\" not set"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(t.out->str(), "");
    EXPECT_EQ(lastErrLine(), c.want);
  }
  EXPECT_TRUE(tree.writes().empty());  // nothing reached sysfs
}

// A value after "=" and a repeated flag, run in turn over one tree.
TEST_F(VgpuCli, FlagValuesAfterEqualsAndTheLastOneWins) {
  threeParents();
  tree.addMdev("0000:3b:00.0", 1, kU1);
  tree.addMdev("0000:5e:00.0", 1, kU2);
  const std::string types = "/sys/class/mdev_bus/";
  const std::string devices = "/sys/bus/mdev/devices/";
  struct Case {
    std::vector<std::string> args;
    std::string write;  // the last write; for create, followed by the UUID it prints
    bool creates;
  };
  // The order of the cases matters. The third removes kU1, so the fourth, which names kU1 first
  // and kU2 last, can succeed only if the last value is used. In the second case the short and the
  // long name set the same value: had the first ones won, index 2 would pick af, which offers no
  // types.
  const Case cases[] = {
      {{"create", "-i=1", "-t=QZ-1Q"}, types + "0000:5e:00.0/mdev_supported_types/qzgpu-1/create ", true},
      {{"create", "-i", "2", "--index=0", "-t", "QZ-1Q", "--type=QZ-4Q"},
       types + "0000:3b:00.0/mdev_supported_types/qzgpu-4/create ",
       true},
      {{"rm", std::string("-u=") + kU1}, devices + kU1 + "/remove 1", false},
      {{"remove", "-u", kU1, std::string("--uuid=") + kU2}, devices + kU2 + "/remove 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Stops at the first failure, because later cases rely on what the earlier ones did to the
    // tree.
    ASSERT_EQ(run(c.args), 0) << t.err->str();
    EXPECT_EQ(t.err->str(), "");
    // Guards the back() calls below, which are undefined on an empty vector.
    ASSERT_FALSE(tree.writes().empty());
    if (c.creates) {
      const std::string out = t.out->str();
      const std::regex uuidLine("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n");
      ASSERT_TRUE(std::regex_match(out, uuidLine)) << out;
      EXPECT_EQ(tree.writes().back(), c.write + out.substr(0, 36));
    } else {
      EXPECT_EQ(t.out->str(), "");
      EXPECT_EQ(tree.writes().back(), c.write);
    }
  }
}

TEST_F(VgpuCli, FlagFailuresNameTheFlag) {
  threeParents();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A flag at the end of the line lacks its value even if the same flag had one earlier, and the
  // message gives both spellings whichever was typed. The cases with "=" show that such values go
  // through the same checks as separate ones: x fails to parse as a number, and QZ-2Q is looked up
  // on index 0, which does not have it.
  const Case cases[] = {
      {{"create", "-t"}, "flag -t/--type needs a value"},
      {{"create", "-t", "QZ-1Q", "-i"}, "flag -i/--index needs a value"},
      {{"create", "-i", "0", "-t", "QZ-1Q", "--type"}, "flag -t/--type needs a value"},
      {{"rm", "-u"}, "flag -u/--uuid needs a value"},
      {{"rm", "-u", kU1, "--uuid"}, "flag -u/--uuid needs a value"},
      {{"create", "-i=x", "-t=QZ-1Q"},
       "invalid argument \"x\" for \"-i, --index\" flag: parsing \"x\": invalid syntax"},
      {{"create", "-i=0", "-t=QZ-2Q"}, "mdev type QZ-2Q is not supported"},
      {{"rm", std::string("-u=") + kU2}, std::string("UUID ") + kU2 + " not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(t.out->str(), "");
    EXPECT_EQ(lastErrLine(), c.err);
  }
  EXPECT_TRUE(tree.writes().empty());
}

TEST_F(VgpuCli, HelpNamesEveryValueInPlainWords) {
  const std::string create =
      "Create a new vGPU instance\n"
      "Usage: create [OPTIONS] [...]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  -i,--index INDEX            QZ GPU index (required)\n"
      "  -t,--type TYPE              vGPU type (required)\n"
      "\n"
      "\n";
  const std::string rm =
      "Remove the given vGPU instance\n"
      "Usage: rm [OPTIONS] [...]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  -u,--uuid UUID              vGPU instance UUID (required)\n"
      "\n"
      "\n";
  // Help can be asked for by flag or by the help command, and the name remove leads to the text of
  // rm. No parent is added in this test, so help has to work without any GPU and without the
  // required flags.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"create", "-h"}, create},
      {{"help", "create"}, create},
      {{"rm", "--help"}, rm},
      {{"help", "remove"}, rm},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(t.out->str(), want);
    EXPECT_EQ(t.err->str(), "");
  }
}

TEST_F(VgpuCli, CreateUntilNoInstanceIsLeft) {
  threeParents();
  // 3b has a single free QZ-4Q. The first create uses it up, and the second is refused on the
  // count before anything is written, which is why the record still holds one write.
  ASSERT_EQ(run({"create", "-i", "0", "-t", "QZ-4Q"}), 0) << t.err->str();
  EXPECT_EQ(run({"create", "-i", "0", "-t", "QZ-4Q"}), 1);
  EXPECT_EQ(lastErrLine(), "mdev type QZ-4Q is not available");
  EXPECT_EQ(tree.writes().size(), 1u);
}

TEST_F(VgpuCli, RefusedCreateIsTheError) {
  threeParents();
  qztk::FileHooks refuse;
  refuse.write = [](std::string_view) -> long { return -EINVAL; };
  // The hook replaces the reaction of the create file alone. The free count still reads 1, so the
  // command gets past its own check and the error comes from the write itself.
  t.fs->setHooks("/sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/qzgpu-1/create", refuse);
  EXPECT_EQ(run({"create", "-i", "0", "-t", "QZ-1Q"}), 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The system's text
  // after the last colon is left out of the comparison.
  EXPECT_EQ(lastErrLine().rfind("unable to create mdev: write /sys/class/mdev_bus/0000:3b:00.0/mdev_supported_types/"
                                "qzgpu-1/create: ",
                                0),
            0u)
      << lastErrLine();
  EXPECT_EQ(t.out->str(), "");
}

TEST_F(VgpuCli, RemoveUnknownUuid) {
  threeParents();
  tree.addMdev("0000:3b:00.0", 1, kU1);
  EXPECT_EQ(run({"rm", "-u", kU2}), 1);
  EXPECT_EQ(lastErrLine(), "UUID " + std::string(kU2) + " not found");
  EXPECT_EQ(run({"rm"}), 1);
  EXPECT_EQ(lastErrLine(), "required flag(s) \"uuid\" not set");
  EXPECT_TRUE(tree.writes().empty());
}

TEST_F(VgpuCli, RemoveOfAnotherVendorsDeviceIsNotFound) {
  threeParents();
  // A device outside the family is reported just like one that does not exist, so rm cannot be
  // used on it.
  tree.addMdev("0000:18:00.0", 1, kU1);
  EXPECT_EQ(run({"rm", "-u", kU1}), 1);
  EXPECT_EQ(lastErrLine(), "UUID " + std::string(kU1) + " not found");
}

TEST_F(VgpuCli, NoMdevBus) {
  // Nothing has been added to the tree, so the sysfs directories are missing. types and create
  // begin with the parents and ls with the devices, hence the two different paths in the messages.
  for (const char* cmd : {"types", "create"}) {
    SCOPED_TRACE(cmd);
    std::vector<std::string> args = {cmd};
    if (std::string(cmd) == "create") args = {"create", "-i", "0", "-t", "QZ-1Q"};
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(lastErrLine().rfind("unable to read PCI bus devices: open /sys/class/mdev_bus: ", 0), 0u)
        << lastErrLine();
  }
  EXPECT_EQ(run({"ls"}), 1);
  EXPECT_EQ(lastErrLine().rfind("unable to read MDEV devices directory: open /sys/bus/mdev/devices: ", 0), 0u)
      << lastErrLine();
}

TEST_F(VgpuCli, ADeviceWithoutDriverFailsListAndRemove) {
  threeParents();
  // The empty last argument gives a device without a driver link.
  tree.addMdev("0000:3b:00.0", 1, kU1, "");
  tree.addMdev("0000:3b:00.0", 1, kU2);
  const std::string want =
      "error constructing MDEV device: error detecting driver: error resolving \"driver\": "
      "realpath " +
      MdevTree::devDir("0000:3b:00.0") + "/" + kU1 + "/driver: ";
  EXPECT_EQ(run({"ls"}), 1);
  EXPECT_EQ(lastErrLine().rfind(want, 0), 0u) << lastErrLine();
  EXPECT_EQ(t.out->str(), "");
  // kU2 itself is complete, yet rm fails too: it looks the UUID up among all devices, and kU1
  // makes that listing fail. The check below shows that kU2 was left alone.
  EXPECT_EQ(run({"rm", "-u", kU2}), 1);
  EXPECT_EQ(lastErrLine().rfind(want, 0), 0u) << lastErrLine();
  EXPECT_TRUE(t.root.exists("/sys/bus/mdev/devices/" + std::string(kU2)));
}

TEST_F(VgpuCli, Version) {
  // Lines are split at the first colon only, so "v:1:2" gives the name v and the value 1:2. The
  // word plain has no colon and does not appear in the output, where one row of blanks ends the
  // table.
  tree.setVersion("name:value\nv:1:2\nplain\n");
  ASSERT_EQ(run({"version"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "Client      \n"
            " Version:   0.1.0   \n"
            "\n"
            "Kernel   \n"
            " name:   value   \n"
            " v:      1:2     \n"
            "                 \n");
}

TEST_F(VgpuCli, UsageListsTheCommandsInOrder) {
  // Called without a command, the program exits with 0 but prints the usage to the error stream,
  // whereas the help texts above go to standard output.
  EXPECT_EQ(run({}), 0);
  const std::string usage = t.err->str();
  size_t at = 0;
  for (const char* c : {"create", "rm", "ls", "types", "version"}) {
    // Each search starts at the previous hit, so a command listed too early is not found. The two
    // spaces in front tie the match to an indented entry.
    const size_t next = usage.find(std::string("  ") + c, at);
    ASSERT_NE(next, std::string::npos) << c << "\n" << usage;
    at = next;
  }
}

}  // namespace
