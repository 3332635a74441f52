// sorvane-sgpu-manager end to end: the entry function over the fake module
// (and a scripted library view for describe), whole outputs compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "cmd/sorvane-sgpu-manager/app.h"
#include "internal/testing/temp_root.h"
#include "tests/support/fake_describe.h"
#include "tests/support/sgpu_module.h"

namespace {

using qztk::sysErrorText;
using sgpu_test::FakeLibrary;
using sgpu_test::FakeModule;

// The tests share one way in: run() calls the program's entry function in process, the fake module
// stands in for the kernel side under a temporary root, and t collects what was printed. Each test
// gets a new fixture, but within a test the module's state and its list of writes carry over from
// one run() to the next.
class SgpuCli : public ::testing::Test {
 protected:
  // Puts GPUs 0 and 1 in place for every test. ListFailsForAGpuWithoutDirectory counts on 5 being
  // absent, and the describe test adds 2 itself.
  void SetUp() override {
    qztk::testing::useUtc();
    module.addGpu(0);
    module.addGpu(1);
  }
  // Both outputs are cleared first, so a test can compare the whole text of the latest run. The
  // arguments are taken by value because the program name is inserted at the front; the caller's
  // list stays as it was for traces and messages.
  int run(std::vector<std::string> args) {
    t.out->clear();
    t.err->clear();
    args.insert(args.begin(), "sorvane-sgpu-manager");
    return sgpumgr::entry(args, t.env, sgpumgr::Deps{lib.factory()});
  }
  // The error text the program printed last (after any log lines).
  std::string lastErrLine() const {
    std::string e = t.err->str();
    // Drops the final newline so that the search below finds the break before the last line, not
    // the one that ends it: "a\nb\n" becomes "a\nb" and gives "b". Text with no other newline is
    // returned whole.
    if (!e.empty() && e.back() == '\n') e.pop_back();
    const size_t nl = e.rfind('\n');
    return nl == std::string::npos ? e : e.substr(nl + 1);
  }

  // Must stay declared before module, whose initializer uses t.root and t.fs; members are
  // constructed in the order of declaration.
  qztk::testing::TestRun t;
  FakeModule module{t.root, *t.fs};
  FakeLibrary lib;
};

TEST_F(SgpuCli, CreatePrintsTheNewInstance) {
  ASSERT_EQ(run({"create", "-i", "1", "-u", "abcdefghijkl", "-m", "4096", "-w", "3"}), 0) << t.err->str();
  // The padding is part of the comparison. Each column is as wide as its longest cell plus three
  // spaces, the last one too, so the 12-character UUID makes the sGPU-UUID column 15 wide. The
  // render node's number is 128 plus the sGPU id, here 129.
  EXPECT_EQ(t.out->str(),
            "GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES                        "
            "                         \n"
            "1        abcdefghijkl   1         4096          free:4096     3        [/dev/sgpu_ctl1 /dev/sgpu_card1 "
            "/dev/sgpu_renderD129]   \n");
  // The control file takes the GPU index with the UUID directly behind it, and this has to be the
  // first write of a create. A removal sends "-" and the UUID instead.
  EXPECT_EQ(module.writes()[0], "/proc/sgpu_km/inst_ctl 1abcdefghijkl");
}

TEST_F(SgpuCli, FlagValuesBecomeTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> writes;  // the first three
  };
  const std::string d1 = FakeModule::instanceDir(1, "abcdefghijkl");
  // Numbers may carry a base prefix: 0b11 is 3, 0o1 is 1, and the leading zero of 010 makes it
  // octal 8. 4294967297 is 2^32 + 1, which leaves GPU 1. 18446744073709551615 is 2^64 - 1, the
  // largest unsigned 64-bit value, and must reach memsize undiminished. Where no weight is given,
  // the default 1 is still written.
  const Case cases[] = {
      // The low 32 bits of the index.
      {{"--index", "4294967297", "--uuid", "abcdefghijkl", "--memory", "10"},
       {"/proc/sgpu_km/inst_ctl 1abcdefghijkl", d1 + "/memsize 10", d1 + "/weight 1"}},
      {{"--index", "0x1", "--uuid", "abcdefghijkl", "--memory", "0b11", "--weight", "010"},
       {"/proc/sgpu_km/inst_ctl 1abcdefghijkl", d1 + "/memsize 3", d1 + "/weight 8"}},
      {{"-i", "0o1", "-u", "abcdefghijkl", "-m", "18446744073709551615"},
       {"/proc/sgpu_km/inst_ctl 1abcdefghijkl", d1 + "/memsize 18446744073709551615", d1 + "/weight 1"}},
  };
  for (const Case& c : cases) {
    // The index is spelled differently in each case, so it is enough to tell which one failed.
    SCOPED_TRACE(c.args[1]);
    module.clearWrites();
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args), 0) << t.err->str();
    // Guards the begin() + 3 below, which would run past the end of a shorter list.
    ASSERT_GE(module.writes().size(), 3u);
    EXPECT_EQ(std::vector<std::string>(module.writes().begin(), module.writes().begin() + 3), c.writes);
    // Every case creates the same UUID on GPU 1, so the instance has to go before the next round.
    ASSERT_EQ(run({"rm", "-i", "1", "-u", "abcdefghijkl"}), 0) << t.err->str();
  }
}

// A value after "=" and a repeated flag, run in turn over one module.
TEST_F(SgpuCli, FlagValuesAfterEqualsAndTheLastOneWins) {
  // The fake module numbers instances on: the second create gets id 2.
  const std::string header =
      "GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES                        "
      "                         \n";
  const std::string table1 = header +
                             "1        abcdefghijkl   1         4096          free:4096     3        "
                             "[/dev/sgpu_ctl1 /dev/sgpu_card1 /dev/sgpu_renderD129]   \n";
  const std::string table2 = header +
                             "1        abcdefghijkl   2         4096          free:4096     3        "
                             "[/dev/sgpu_ctl2 /dev/sgpu_card2 /dev/sgpu_renderD130]   \n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string write;  // one of the writes to the module, or none at all
  };
  // The order matters, as each case works on what the earlier ones left: create, two listings, a
  // removal, a second create, a removal by the alias. The short and long spellings of a flag set
  // the same value, so "--index 0 -i=1" means GPU 1. The "-i=0" behind "--" is no longer read as a
  // flag, and the listing stays on GPU 1.
  const Case cases[] = {
      {{"create", "-i=1", "-u=abcdefghijkl", "-m=4096", "-w=3"}, table1, "/proc/sgpu_km/inst_ctl 1abcdefghijkl"},
      {{"ls", "--index", "0", "-i=1"}, table1, ""},
      {{"list", "-i=1", "--", "-i=0"}, table1, ""},
      {{"rm", "-i=1", "--uuid", "zzzzzzzzzzzz", "-u=abcdefghijkl"}, "", "/proc/sgpu_km/inst_ctl -abcdefghijkl"},
      {{"create", "-i", "0", "--index=1", "--uuid=zzzzzzzzzzzz", "-u", "abcdefghijkl", "-m", "5", "--memory=4096", "-w",
        "2", "--weight=0x3"},
       table2,
       "/proc/sgpu_km/inst_ctl 1abcdefghijkl"},
      {{"remove", "-u", "abcdefghijkl", "-i", "0", "-i=1"}, "", "/proc/sgpu_km/inst_ctl -abcdefghijkl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    module.clearWrites();
    // Stops the test at the first failure, since the later cases would run on a module in the
    // wrong state.
    ASSERT_EQ(run(c.args), 0) << t.err->str();
    EXPECT_EQ(t.out->str(), c.out);
    EXPECT_EQ(t.err->str(), "");
    const auto& w = module.writes();
    // The listings are the cases without an expected write, and they must not write to the module
    // at all.
    if (c.write.empty()) {
      EXPECT_TRUE(w.empty());
    } else {
      // Looks anywhere in the list, because a create also writes the memory size and the weight.
      EXPECT_NE(std::find(w.begin(), w.end(), c.write), w.end()) << ::testing::PrintToString(w);
    }
  }
}

TEST_F(SgpuCli, FlagFailuresNameTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A flag without its value is reported ahead of any required flag that is missing: "create -m"
  // complains about -m, not about the index and UUID. An earlier good value doesn't help, as in
  // "-w 2 --weight". A flag ending in "=" does count as having a value, which then fails as a
  // number. Of two UUIDs it is the last that gets checked, so a good one followed by "abc" is
  // refused.
  const Case cases[] = {
      {{"create", "-i", "0", "-u"}, "flag -u/--uuid needs a value"},
      {{"create", "-m"}, "flag -m/--memory needs a value"},
      {{"create", "-i", "0", "-u", "abcdefghijkl", "-m", "1", "-w", "2", "--weight"}, "flag -w/--weight needs a value"},
      {{"rm", "-u", "abcdefghijkl", "--index"}, "flag -i/--index needs a value"},
      {{"ls", "-i", "1", "-i"}, "flag -i/--index needs a value"},
      {{"create", "-i=1", "-u=abcdefghijkl", "-m=x"},
       "invalid argument \"x\" for \"-m, --memory\" flag: parsing \"x\": invalid syntax"},
      {{"create", "--index=", "-u", "abcdefghijkl", "-m", "1"},
       "invalid argument \"\" for \"-i, --index\" flag: parsing \"\": invalid syntax"},
      {{"rm", "-i", "0", "-u=abc"}, "invalid sGPU instance UUID: abc"},
      {{"rm", "-i", "0", "-u", "abcdefghijkl", "--uuid=abc"}, "invalid sGPU instance UUID: abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(t.out->str(), "");
    EXPECT_EQ(lastErrLine(), c.err);
  }
  // Nothing clears the writes inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(module.writes().empty());
}

TEST_F(SgpuCli, HelpNamesEveryValueInPlainWords) {
  const std::string create =
      "Create a new sGPU instance\n"
      "Usage: create [OPTIONS] [...]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  -i,--index INDEX            The index of the parent QZ GPU (required)\n"
      "  -u,--uuid UUID              The UUID of the sGPU instance (required)\n"
      "  -m,--memory BYTES           The memory size of the sGPU instance (required)\n"
      "  -w,--weight WEIGHT          The computing power weight of the sGPU instance (optional) (default 1)\n"
      "\n"
      "\n"
      "UUID is the instance's id: exactly 12 characters, each a letter, a digit, \"_\" or \"-\"\n"
      "(a 36-character UUID is refused). BYTES is the memory size in bytes.\n"
      "Example, 1 GiB on GPU 0:\n"
      "  sorvane-sgpu-manager create -i 0 -u tenant-a-001 -m 1073741824\n";
  const std::string rm =
      "Remove the given sGPU instance\n"
      "Usage: rm [OPTIONS] [...]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  -i,--index INDEX            The index of the parent QZ GPU (required)\n"
      "  -u,--uuid UUID              The UUID of the sGPU instance (required)\n"
      "\n"
      "\n";
  const std::string ls =
      "List all sGPU instances\n"
      "Usage: ls [OPTIONS] [...]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  -i,--index INDEX            The index of the parent QZ GPU (optional) (default 0)\n"
      "\n"
      "\n";
  // Help can be asked for with -h, --help or the help command. An alias gets the text of the main
  // name: "help remove" shows the usage of rm, "help list" that of ls.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"create", "-h"}, create}, {{"help", "create"}, create}, {{"rm", "--help"}, rm},
      {{"help", "remove"}, rm},   {{"ls", "-h"}, ls},           {{"help", "list"}, ls},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(t.out->str(), want);
    // Help that was asked for goes to standard output and leaves the error output empty.
    EXPECT_EQ(t.err->str(), "");
  }
}

// The example that create's help gives works as it stands, and the UUID of
// the kind the user may try first is refused as the help says.
TEST_F(SgpuCli, TheHelpsExampleCreates) {
  ASSERT_EQ(run({"create", "-h"}), 0);
  // Copied out because the next run() clears t.out.
  const std::string help = t.out->str();
  const size_t at = help.find("sorvane-sgpu-manager create ");
  ASSERT_NE(at, std::string::npos) << help;
  std::vector<std::string> args;
  // Takes the text from the program name to the end of that line. It is then split at whitespace
  // only, so an example with quoted arguments would come apart wrongly here.
  std::istringstream words(help.substr(at, help.find('\n', at) - at));
  for (std::string w; words >> w;) args.push_back(w);
  args.erase(args.begin());  // the program name; run() puts it back
  ASSERT_EQ(run(args), 0) << t.err->str();
  EXPECT_EQ(module.writes()[0], "/proc/sgpu_km/inst_ctl 0tenant-a-001");
  // 1073741824 is 1024 * 1024 * 1024, the 1 GiB the help speaks of.
  EXPECT_EQ(module.writes()[1], FakeModule::instanceDir(0, "tenant-a-001") + "/memsize 1073741824");

  module.clearWrites();
  EXPECT_EQ(run({"create", "-i", "0", "-u", "0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f", "-m", "1024"}), 1);
  EXPECT_EQ(lastErrLine(), "invalid sGPU instance UUID: 0c5a1d4e-7a2b-4c1d-9e8f-1a2b3c4d5e6f");
  EXPECT_TRUE(module.writes().empty());
}

TEST_F(SgpuCli, RefusedBeforeTheModuleIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Missing flags are listed together in alphabetical order, not in the order of the help text.
  // The UUIDs of 11 and 13 characters sit on either side of the one permitted length, 12. An empty
  // err means that the wording isn't checked, only the exit status and the empty output.
  const Case cases[] = {
      {{"create", "-i", "0", "-u", "abcdefghijkl"}, "required flag(s) \"memory\" not set"},
      {{"create"}, "required flag(s) \"index\", \"memory\", \"uuid\" not set"},
      {{"rm", "-u", "abcdefghijkl"}, "required flag(s) \"index\" not set"},
      {{"create", "-i", "0", "-u", "abcdefghijk", "-m", "1"}, "invalid sGPU instance UUID: abcdefghijk"},
      {{"create", "-i", "0", "-u", "abcdefghijklm", "-m", "1"}, "invalid sGPU instance UUID: abcdefghijklm"},
      {{"rm", "-i", "0", "-u", "abc"}, "invalid sGPU instance UUID: abc"},
      // Twelve bytes, but no UUID an instance directory can be named by.
      {{"create", "-i", "0", "-u", "../../../etc", "-m", "1"}, "invalid sGPU instance UUID: ../../../etc"},
      {{"create", "-i", "0", "-u", "abcdefghijkl", "-m", "-1"}, ""},
      {{"create", "-i", "0", "-u", "abcdefghijkl", "-m", "1", "-w", "1.5"}, ""},
  };
  for (const Case& c : cases) {
    // With more than four arguments, the fifth is the UUID in these cases; the shorter ones are
    // traced by the command's name.
    SCOPED_TRACE(c.args.size() > 4 ? c.args[4] : c.args[0]);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(t.out->str(), "");
    if (!c.err.empty()) {
      EXPECT_EQ(lastErrLine(), c.err);
    }
  }
  EXPECT_TRUE(module.writes().empty());
}

TEST_F(SgpuCli, FailedCreateReportsTheCauseAndLeavesNothing) {
  // Makes the write to the weight file fail with EINVAL. By then the instance has been made and
  // its memory size written, so the create has something to undo.
  module.refuseWeight = true;
  EXPECT_EQ(run({"create", "-i", "0", "-u", "abcdefghijkl", "-m", "1"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(lastErrLine(), "failed to set sGPU instance computing power weight: write " +
                               FakeModule::instanceDir(0, "abcdefghijkl") + "/weight: " + sysErrorText(EINVAL));
  // The instance's directory must be gone again, or a failed create would leave a half-configured
  // instance behind.
  EXPECT_FALSE(t.root.exists(FakeModule::instanceDir(0, "abcdefghijkl")));
}

TEST_F(SgpuCli, RemoveAndItsAlias) {
  // The second round creates the same UUID again, so it also relies on the first removal having
  // been complete.
  for (const char* name : {"rm", "remove"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run({"create", "-i", "0", "-u", "abcdefghijkl", "-m", "1"}), 0) << t.err->str();
    module.clearWrites();
    ASSERT_EQ(run({name, "--index", "0", "--uuid", "abcdefghijkl"}), 0) << t.err->str();
    EXPECT_EQ(t.out->str(), "");
    // The removal request has to be the last write of the command.
    EXPECT_EQ(module.writes().back(), "/proc/sgpu_km/inst_ctl -abcdefghijkl");
    EXPECT_FALSE(t.root.exists("/dev/sgpu_card1"));
  }
  // The instance is already gone, so a further removal fails on looking up its directory and names
  // that path in the error.
  EXPECT_EQ(run({"rm", "-i", "0", "-u", "abcdefghijkl"}), 1);
  EXPECT_EQ(lastErrLine(), "stat " + FakeModule::instanceDir(0, "abcdefghijkl") + ": " + sysErrorText(ENOENT));
}

TEST_F(SgpuCli, ListShowsTheInstancesOfOneGpu) {
  // Added in the reverse of the expected order: the listing must put "aaaaaaaaaaaa" first although
  // it was added second. The memory info "a b" shows that this text is printed as it stands, inner
  // space included.
  module.addInstance(0, "bbbbbbbbbbbb", 12, 1024, "a b", 2);
  module.addInstance(0, "aaaaaaaaaaaa", 3, 1073741824, "free:1073741824", 1);
  module.addInstance(1, "cccccccccccc", 4, 1, "x", 1);
  const std::string gpu0 =
      "GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO       WEIGHT   DEVICES                          "
      "                         \n"
      "0        aaaaaaaaaaaa   3         1073741824    free:1073741824   1        [/dev/sgpu_ctl3 /dev/sgpu_card3 "
      "/dev/sgpu_renderD131]     \n"
      "0        bbbbbbbbbbbb   12        1024          a b               2        [/dev/sgpu_ctl12 /dev/sgpu_card12 "
      "/dev/sgpu_renderD140]   \n";
  // Without -i the listing is for GPU 0; the instance on GPU 1 must not show up in it.
  ASSERT_EQ(run({"ls"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), gpu0);
  // Extra words after the command are accepted and change nothing.
  ASSERT_EQ(run({"list", "extra", "words"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), gpu0);
  ASSERT_EQ(run({"ls", "-i", "1"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES                        "
            "                         \n"
            "1        cccccccccccc   4         1             x             1        [/dev/sgpu_ctl4 /dev/sgpu_card4 "
            "/dev/sgpu_renderD132]   \n");
  // Listing only reads; a write here would mean that ls changes the module's state.
  EXPECT_TRUE(module.writes().empty());
}

TEST_F(SgpuCli, ListFailsForAGpuWithoutDirectory) {
  EXPECT_EQ(run({"ls", "-i", "5"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(lastErrLine(), "stat /proc/sgpu_km/5: " + sysErrorText(ENOENT));
}

TEST_F(SgpuCli, InstancesWithoutNodeNumbersGetNoRow) {
  module.addInstance(0, "aaaaaaaaaaaa", 3, 1, "x", 1);
  // Without this file the device nodes' numbers can't be worked out. The instance is then left out
  // and the command still succeeds, printing the header alone, with columns just as wide as their
  // titles.
  t.root.remove("/proc/sgpu_km/major");
  ASSERT_EQ(run({"ls"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), "GPU-ID   sGPU-UUID   sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES   \n");
}

TEST_F(SgpuCli, LoggingOptionsWorkOnlyAfterTheMarker) {
  // Ahead of "--" the command's own flags are parsed, and --debug isn't one of them.
  EXPECT_EQ(run({"ls", "--debug"}), 1);
  EXPECT_EQ(lastErrLine(), "unknown flag: --debug");
  // Behind "--" the same word switches on debug logging, and --log names the file, which is
  // created under the temporary root. The listing itself is printed as usual.
  EXPECT_EQ(run({"ls", "--", "--debug", "--log", "/tmp/sgpu.log"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(), "GPU-ID   sGPU-UUID   sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES   \n");
  const std::string log = t.root.readFile("/tmp/sgpu.log");
  // The logged command line is the full one, with the program name and the "--" marker still in
  // it.
  EXPECT_NE(log.find("level=info msg=\"Starting sorvane-sgpu-manager: [sorvane-sgpu-manager ls -- --debug --log "
                     "/tmp/sgpu.log]\""),
            std::string::npos)
      << log;
  // This line has debug level, so finding it shows that --debug took effect. Only its beginning is
  // compared.
  EXPECT_NE(log.find("level=debug msg=\"Using config=&{"), std::string::npos);
}

TEST_F(SgpuCli, VersionReadsTheModule) {
  ASSERT_EQ(run({"version"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "Client      \n"
            " Version:   0.1.0   \n"
            "\n"
            "Kernel      \n"
            " Version:   2.3.1   \n");
  // A directory in place of the file makes the read fail with EISDIR, even for a user whom file
  // permissions wouldn't stop. The client's version must not be printed either: the output is all
  // or nothing.
  t.root.remove("/proc/sgpu_km/version");
  t.root.mkdirs("/proc/sgpu_km/version");
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(lastErrLine(), "read /proc/sgpu_km/version: " + sysErrorText(EISDIR));
}

TEST_F(SgpuCli, DescribeShowsEveryGpuWithAnSgpuDirectory) {
  // One total for each GPU the library reports, by index. GPU 1 is reported too but loses its
  // module directory below, so it gets no section and its 1000 appears nowhere.
  lib.totals = {8000, 1000, 0};
  module.addGpu(2);
  t.root.remove("/proc/sgpu_km/1");
  module.addInstance(0, "aaaaaaaaaaaa", 1, 2000, "free:2000", 1);
  // Together with the 2000 above this allocates 3999 of 8000, or 49.98 percent, which must show as
  // 49: the percentage is cut off, not rounded. GPU 2 has a total of 0 and must show 0%, without a
  // division by zero.
  module.addInstance(0, "bbbbbbbbbbbb", 2, 1999, "free:1999", 4);
  ASSERT_EQ(run({"describe"}), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "GPU ID:        0   \n"
            "Memory:        \n"
            "  Total:       8000             \n"
            "  Allocated:   3999/8000(49%)   \n"
            "Instances:     \n"
            "  GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES                        "
            "                         \n"
            "  0        aaaaaaaaaaaa   1         2000          free:2000     1        [/dev/sgpu_ctl1 /dev/sgpu_card1 "
            "/dev/sgpu_renderD129]   \n"
            "  0        bbbbbbbbbbbb   2         1999          free:1999     4        [/dev/sgpu_ctl2 /dev/sgpu_card2 "
            "/dev/sgpu_renderD130]   \n"
            "\n"
            "\n"
            "GPU ID:        2   \n"
            "Memory:        \n"
            "  Total:       0         \n"
            "  Allocated:   0/0(0%)   \n"
            "Instances:     \n"
            "  GPU-ID   sGPU-UUID   sGPU-ID   MEMORY-SIZE   MEMORY-INFO   WEIGHT   DEVICES   \n"
            "\n"
            "\n");
}

// Through the binding itself, in its emulation mode: the marker file and two
// of the family's GPUs in PCI sysfs, of which only the second has an sGPU
// directory.
TEST(SgpuDescribe, EmulatedNodeThroughTheBinding) {
  qztk::testing::useUtc();
  qztk::testing::TestRun t;
  FakeModule module{t.root, *t.fs};
  module.addGpu(1);
  module.addInstance(1, "aaaaaaaaaaaa", 1, 42949672960, "free:42949672960", 1);
  t.root.writeFile("/host/etc/qzparams_ext", "");
  // GPUs are numbered in the order of their addresses from 0, so the second address is GPU 1, the
  // only one with a module directory and hence the only one in the output.
  for (const char* address : {"0000:3a:00.0", "0000:3b:00.0"}) {
    const std::string d = std::string("/sys/bus/pci/devices/") + address;
    // Written the way sysfs shows it: "0x", four hex digits and a newline.
    t.root.writeFile(d + "/vendor", fmt::format("0x{:04x}\n", QZ_PCI_VENDOR_ID));
    t.root.writeFile(d + "/class", "0x030000\n");
    t.root.writeFile(d + "/device", "0x0101\n");
  }
  ASSERT_EQ(sgpumgr::entry({"sorvane-sgpu-manager", "describe"}, t.env), 0) << t.err->str();
  // The total isn't set up by this test but comes from the emulation. The instance's 42949672960
  // bytes are 40 GiB of its 80 GiB, hence the 50%.
  EXPECT_EQ(t.out->str(),
            "GPU ID:        1   \n"
            "Memory:        \n"
            "  Total:       85899345920                    \n"
            "  Allocated:   42949672960/85899345920(50%)   \n"
            "Instances:     \n"
            "  GPU-ID   sGPU-UUID      sGPU-ID   MEMORY-SIZE   MEMORY-INFO        WEIGHT   DEVICES                   "
            "                              \n"
            "  1        aaaaaaaaaaaa   1         42949672960   free:42949672960   1        [/dev/sgpu_ctl1 "
            "/dev/sgpu_card1 /dev/sgpu_renderD129]   \n"
            "\n"
            "\n");
}

TEST_F(SgpuCli, DescribeFailsWithoutDevices) {
  // The module has its two GPU directories, but the library has been given no devices. That is an
  // error of its own, not an empty description.
  EXPECT_EQ(run({"describe"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(lastErrLine(), "failed to create node instance: no devices found");
}

TEST_F(SgpuCli, FailedWriteOfATableIsTheError) {
  module.addInstance(0, "aaaaaaaaaaaa", 3, 1, "x", 1);
  // Set before run(), which clears the output first, so the test relies on clear() leaving the
  // failure in force.
  t.out->failWith(qztk::Error::make("write /dev/stdout: broken pipe"));
  // A listing that couldn't be written out must not end with status 0, or a script would take the
  // missing table for success.
  EXPECT_EQ(run({"ls"}), 1);
  EXPECT_EQ(lastErrLine(), "write /dev/stdout: broken pipe");
}

TEST_F(SgpuCli, HelpAndUsage) {
  EXPECT_EQ(run({"create", "--help"}), 0);
  EXPECT_NE(t.out->str().find("The memory size of the sGPU instance (required)"), std::string::npos);
  EXPECT_EQ(t.err->str(), "");
  // Without a command the usage goes to the error output, unlike help that was asked for, yet the
  // status is still 0. Only some words are looked for, so the layout of this text is free to
  // change.
  EXPECT_EQ(run({}), 0);
  for (const char* word : {"create", "rm", "ls", "describe", "version", "The QZ sGPU Manager"}) {
    EXPECT_NE(t.err->str().find(word), std::string::npos) << word;
  }
}

}  // namespace
