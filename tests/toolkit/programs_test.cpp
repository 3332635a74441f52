/*
 * Calls the entry points of both manager programs in-process over a temporary root and checks exit
 * codes, both output streams and log files. The parameterised tests state what the two programs
 * share and take the differing paths and names from a table; the remaining tests cover how each
 * program's version command reads and prints its kernel version file. Expected texts are mostly
 * compared whole, so a stray extra line fails a test as well.
 */
#include <gtest/gtest.h>

#include "cmd/sorvane-sgpu-manager/app.h"
#include "cmd/sorvane-vgpu-manager/app.h"
#include "internal/testing/temp_root.h"

namespace {

using qztk::testing::TestRun;

using Entry = int (*)(const std::vector<std::string>&, qztk::Environment&);

struct Program {
  const char* name;
  Entry entry;
  // The shared tests never create this file, so a version command that gets as far as reading it
  // ends with an open error and exit code 1.
  const char* versionFile;
  // The config.toml section in which the tests set the program's debug log path.
  const char* section;
};

const Program kPrograms[] = {
    {"sorvane-sgpu-manager", &sgpumgr::entry, "/proc/sgpu_km/version", "sorvane-sgpu-manager"},
    {"sorvane-vgpu-manager", &vgpumgr::entry, "/sys/kernel/debug/vesk/version", "sorvane-vgpu-manager"},
};

class Programs : public ::testing::TestWithParam<Program> {
 protected:
  // The expected log times end in "Z", so the machine's own time zone must not show.
  void SetUp() override { qztk::testing::useUtc(); }
  int run(std::vector<std::string> args) {
    // The entry points expect the program name first, as in argv.
    args.insert(args.begin(), GetParam().name);
    return GetParam().entry(args, t.env);
  }
  TestRun t;
};

TEST_P(Programs, BareRootPrintsUsageOnStandardError) {
  // A call without a command is not an error: it exits with 0 although the usage goes to standard
  // error.
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_NE(t.err->str().find("Usage: " + std::string(GetParam().name)), std::string::npos);
  EXPECT_NE(t.err->str().find("version"), std::string::npos);
}

TEST_P(Programs, HelpGoesToStandardOutput) {
  EXPECT_EQ(run({"version", "-h"}), 0);
  EXPECT_NE(t.out->str().find("version information"), std::string::npos);
  EXPECT_EQ(t.err->str(), "");
}

TEST_P(Programs, ParserFailuresAreTheFinalErrorWithoutUsage) {
  EXPECT_EQ(run({"nosuch"}), 1);
  EXPECT_EQ(t.err->str(), "The following argument was not expected: nosuch\n");
  // The next check compares the whole stream, so the first message has to go.
  t.err->clear();
  // Logging options given as flags are unknown flags of the command.
  EXPECT_EQ(run({"version", "--debug"}), 1);
  EXPECT_EQ(t.err->str(), "The following argument was not expected: --debug\n");
  EXPECT_EQ(t.out->str(), "");
}

TEST_P(Programs, VersionMissingFileFails) {
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(t.err->str(), "open " + std::string(GetParam().versionFile) + ": " + qztk::sysErrorText(ENOENT) + "\n");
}

TEST_P(Programs, ConfigFailureIsLoggedOnStandardError) {
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml", "[sorvane-container-runtime]\nmode = 1\n");
  EXPECT_EQ(run({"version"}), 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The parser's own detail after the last colon is left open.
  EXPECT_EQ(t.err->str().rfind("time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to "
                               "read config values: failed to load sorvane-container-runtime config: failed to "
                               "unmarshal runtime config: ",
                               0),
            0u)
      << t.err->str();
}

TEST_P(Programs, LoggerFailureStopsTheRun) {
  // A plain file stands where the log's parent directory would have to be, so creating that
  // directory fails with ENOTDIR.
  t.root.writeFile("/blocker", "");
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                   std::string("[") + GetParam().section + "]\ndebug = \"/blocker/x.log\"\n");
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.err->str(), "failed to set up logger: error opening debug log file: failed to create directory: mkdir "
                          "/blocker: " +
                              qztk::sysErrorText(ENOTDIR) + "\n");
}

TEST_P(Programs, RunIsLoggedToTheDebugFileAndOptionsAfterTheMarkerWork) {
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                   std::string("[") + GetParam().section + "]\ndebug = \"/var/log/run.log\"\n");
  // The exit code is 1 because the version file is absent, which also puts an error line into the
  // log. Behind "--" the logging options get past the command's parser and still take effect,
  // whereas a bare --debug is refused.
  EXPECT_EQ(run({"version", "--", "--debug", "--log", "/tmp/extra.log"}), 1);
  const std::string name = GetParam().name;
  const std::string log = t.root.readFile("/var/log/run.log");
  EXPECT_EQ(log.rfind("time=\"2026-12-15T04:02:40Z\" level=info msg=\"Starting " + name + ": [" + name +
                          " version -- --debug --log /tmp/extra.log]\"\n"
                          "time=\"2026-12-15T04:02:40Z\" level=debug msg=\"Using config=&{QZContainerRuntimeConfig:",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("level=error msg=\"open " + std::string(GetParam().versionFile)), std::string::npos);
  // Equal contents show that the second log also holds the very first line, "Starting".
  EXPECT_EQ(t.root.readFile("/tmp/extra.log"), log);
}

// "sorvane-" is 8 characters long, so the suffixes are "sgpu" and "vgpu". The full names contain
// hyphens, which test names may not.
INSTANTIATE_TEST_SUITE_P(Both, Programs, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name).substr(8, 4); });

TEST(SgpuVersion, ClientAndKernelBlocks) {
  TestRun t;
  t.root.writeFile("/proc/sgpu_km/version", "  1.4.0-rc2\n");
  EXPECT_EQ(sgpumgr::entry({"sorvane-sgpu-manager", "version"}, t.env), 0) << t.err->str();
  // Each column is as wide as its longest cell plus three: " Version:" has 9 characters, so
  // "Client" is padded to 12.
  EXPECT_EQ(t.out->str(),
            "Client      \n"
            " Version:   0.1.0   \n"
            "\n"
            "Kernel      \n"
            " Version:   1.4.0-rc2   \n");
  EXPECT_EQ(t.err->str(), "");
}

TEST(VgpuVersion, PairsSplitAtTheFirstColon) {
  TestRun t;
  // "v:1:2" gives key "v" and value "1:2", and "driver: 3.2" keeps the space after its colon.
  // Blank lines at both ends are dropped, but "no colon" becomes an empty pair, printed as padding
  // alone: 11 for the key column (" driver:" plus three) and 8 for the values ("value" plus
  // three), 19 spaces in all.
  t.root.writeFile("/sys/kernel/debug/vesk/version", "\nname:value\nv:1:2\nno colon\ndriver: 3.2\n\n");
  EXPECT_EQ(vgpumgr::entry({"sorvane-vgpu-manager", "version"}, t.env), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "Client      \n"
            " Version:   0.1.0   \n"
            "\n"
            "Kernel     \n"
            " name:     value   \n"
            " v:        1:2     \n" +
                std::string(19, ' ') +
                "\n"
                " driver:    3.2    \n");
}

TEST(VgpuVersion, EmptyFileGivesOneEmptyPair) {
  // Trimming leaves an empty text, which still counts as one line and so gives one pair.
  auto pairs = vgpumgr::parseVersion(" \n");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].key, "");
  EXPECT_EQ(pairs[0].value, "");
}

TEST(VgpuVersion, FailedFlushIsTheError) {
  TestRun t;
  t.root.writeFile("/sys/kernel/debug/vesk/version", "a:b");
  // The version file is readable here, so the output stream is the only thing that can fail. Its
  // error must reach both the exit code and standard error.
  t.out->failWith(qztk::Error::make("write /dev/stdout: broken pipe"));
  EXPECT_EQ(vgpumgr::entry({"sorvane-vgpu-manager", "version"}, t.env), 1);
  EXPECT_EQ(t.err->str(), "write /dev/stdout: broken pipe\n");
}

}  // namespace
