/*
 * Runs the entry functions of the two manager programs inside the test process and checks their
 * exit status, their output and the files they leave. A TestRun gives each test a temporary root
 * directory, captured output streams and an environment. Tests common to both programs run once
 * for each row of kPrograms, which holds what differs between them. A test first puts the files it
 * needs under the root, since the configuration is read before the command runs, and then compares
 * the streams. Root and streams keep their content from one run to the next, so loops clear them.
 * The plain tests at the end cover the version output of each program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>

#include "cmd/sorvane-sgpu-manager/app.h"
#include "cmd/sorvane-vgpu-manager/app.h"
#include "internal/testing/temp_root.h"

namespace {

using qztk::testing::TestRun;

using Entry = int (*)(const std::vector<std::string>&, qztk::Environment&);

// What the shared tests need to know about one program. Keep words and valueFlags in step with its
// command tree: a missing entry is simply not tested, while a stale word fails the completion
// test.
struct Program {
  const char* name;
  Entry entry;
  const char* versionFile;
  const char* section;
  std::vector<std::string> words;  // every subcommand, alias and long flag
  // Every flag that takes a value, short and long, after the words its
  // command needs before it.
  std::vector<std::vector<std::string>> valueFlags;
};

// In valueFlags the flag under test comes last, so that a test can append its value: {"create",
// "-i", "0", "-m"} gives -i a proper value and leaves -m open. Both names start with the eight
// characters "sorvane-", on which the cuts by position further down depend.
const Program kPrograms[] = {
    {"sorvane-sgpu-manager",
     &sgpumgr::entry,
     "/proc/sgpu_km/version",
     "sorvane-sgpu-manager",
     {"create", "rm", "remove", "ls", "list", "describe", "version", "completion", "help", "--index", "--uuid",
      "--memory", "--weight", "--help"},
     {{"create", "-i"},
      {"create", "--index"},
      {"create", "-u"},
      {"create", "--uuid"},
      {"create", "-i", "0", "-m"},
      {"create", "--memory"},
      {"create", "-w"},
      {"create", "--weight"},
      {"rm", "-i"},
      {"remove", "--index"},
      {"rm", "-i", "0", "-u"},
      {"rm", "--uuid"},
      {"ls", "-i"},
      {"list", "--index"}}},
    {"sorvane-vgpu-manager",
     &vgpumgr::entry,
     "/sys/kernel/debug/vesk/version",
     "sorvane-vgpu-manager",
     {"create", "rm", "remove", "ls", "list", "types", "version", "completion", "help", "--index", "--type", "--uuid",
      "--help"},
     {{"create", "-i"},
      {"create", "--index"},
      {"create", "-i", "0", "-t"},
      {"create", "--type"},
      {"rm", "-u"},
      {"remove", "--uuid"}}},
};

// GoogleTest builds a new fixture object for each test, so each starts with a TestRun of its own.
class Programs : public ::testing::TestWithParam<Program> {
 protected:
  // The expected log lines carry times in UTC, so the zone of the machine must not show in them.
  void SetUp() override { qztk::testing::useUtc(); }
  // Puts the program's name in front, as the first entry of argv would be, and returns the exit
  // status. The arguments are taken by value, so the caller's list stays as it was.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), GetParam().name);
    return GetParam().entry(args, t.env);
  }
  TestRun t;
};

// Without a command the usage goes to standard error, yet the status is 0. Asking for help, as in
// the next test, prints to standard output instead.
TEST_P(Programs, BareRootPrintsUsageOnStandardError) {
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

// Parsing stops at the first mistake, and that one alone is named: "ls --bogus=1 --other" reports
// --bogus, without its value, and "-xyz" reports just -x. An unknown command wins over a flag
// behind it, and a flag in front of the command wins over the command.
TEST_P(Programs, ParserFailuresNameTheMistakeWithoutUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"frobnicate", "--bogus"}, "unknown command \"frobnicate\""},
      {{"-"}, "unknown command \"-\""},
      {{"ls", "--bogus"}, "unknown flag: --bogus"},
      {{"ls", "--bogus=1", "--other"}, "unknown flag: --bogus"},
      {{"list", "extra", "-x"}, "unknown flag: -x"},
      {{"ls", "-xyz"}, "unknown flag: -x"},
      {{"create", "--bogus"}, "unknown flag: --bogus"},
      {{"help", "--bogus"}, "unknown flag: --bogus"},
      // The root has no flags of its own.
      {{"--version"}, "unknown flag: --version"},
      {{"--bogus", "frobnicate"}, "unknown flag: --bogus"},
      {{"--", "frobnicate"}, "unknown command \"frobnicate\""},
      // Logging options given as flags are unknown flags, before the command
      // or after it.
      {{"--debug", "ls"}, "unknown flag: --debug"},
      {{"version", "--debug"}, "unknown flag: --debug"},
      {{"ls", "--log", "/tmp/x.log"}, "unknown flag: --log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    t.out->clear();
    t.err->clear();
    EXPECT_EQ(run(c.args), 1);
    // The whole of standard error is compared, so a usage text or a second message would fail the
    // test.
    EXPECT_EQ(t.err->str(), std::string(c.err) + "\n");
    EXPECT_EQ(t.out->str(), "");
  }
}

// A sink whose writes throw, as a command meets a library that throws or
// memory that runs out.
class ThrowingWriter : public qztk::Writer {
 public:
  // raise is expected to throw; the plain return in write is there for one that does not.
  explicit ThrowingWriter(std::function<void()> raise) : raise_(std::move(raise)) {}
  qztk::Error write(std::string_view) override {
    raise_();
    return {};
  }

 private:
  std::function<void()> raise_;
};

TEST_P(Programs, AnExceptionIsOneErrorLineAndStatusOne) {
  // The version file must exist, or the command would fail on it before it writes anything and the
  // sink would never throw.
  t.root.writeFile(GetParam().versionFile, "1.0");
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* err;
  };
  // The line break inside "table\nbroken" becomes a blank, which keeps the message on one line.
  // The int stands for whatever is thrown without being a std::exception and so has no message to
  // print.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory\n"},
      {"runtime_error", [] { throw std::runtime_error("table\nbroken"); }, "internal error: table broken\n"},
      {"int", [] { throw 42; }, "internal error: unknown exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.err->clear();
    // From here the command writes to the throwing sink and no longer to t.out.
    t.env.out = std::make_shared<ThrowingWriter>(c.raise);
    EXPECT_EQ(run({"version"}), 1);
    EXPECT_EQ(t.err->str(), c.err);
  }
}

TEST_P(Programs, VersionMissingFileFails) {
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.out->str(), "");
  // The text for ENOENT is taken from sysErrorText, so the expectation does not spell out the
  // system's wording.
  EXPECT_EQ(t.err->str(), "open " + std::string(GetParam().versionFile) + ": " + qztk::sysErrorText(ENOENT) + "\n");
}

TEST_P(Programs, ConfigFailureIsLoggedOnStandardError) {
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml", "[sorvane-container-runtime]\nmode = 1\n");
  EXPECT_EQ(run({"version"}), 1);
  // rfind with position 0 can match at the start only, so this is a test for a prefix. The
  // reader's own words after it are left open.
  EXPECT_EQ(t.err->str().rfind("time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to "
                               "read config values: failed to load sorvane-container-runtime config: failed to "
                               "unmarshal runtime config: ",
                               0),
            0u)
      << t.err->str();
}

TEST_P(Programs, AConfigurationFifoIsAConfigurationError) {
  t.root.mkdirs("/etc/sorvane-container-runtime");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. The
  // run must find out what kind of file it has without waiting, or this test would hang.
  ASSERT_EQ(::mkfifo(t.root.host("/etc/sorvane-container-runtime/config.toml").c_str(), 0644), 0);
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.err->str(),
            "time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to read config values: read "
            "/etc/sorvane-container-runtime/config.toml: not a regular file\"\n");
}

// A run of root reads no configuration that another user may have put or
// changed ("debug" and "log-level" would make root write where they say):
// the configuration error, status 1, nothing created.
TEST_P(Programs, ARootRunRefusesAConfigurationOthersMayChange) {
  const std::string dir = "/etc/sorvane-container-runtime";
  t.root.writeFile(dir + "/config.toml", std::string("[") + GetParam().section +
                                             "]\ndebug = \"/etc/profile.d/x-$(id>pwned).sh\"\n"
                                             "log-level = \"$(id>pwned)\"\n");
  // Set with chmod, as the mode given when a directory is made is cut by the process's umask.
  ASSERT_EQ(::chmod(t.root.host(dir).c_str(), 0777), 0);
  t.fs->setUsers(0, ::geteuid());  // root's run; the test's own files count as root's
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.err->str(),
            "time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to read config values: read "
            "/etc/sorvane-container-runtime: owned or writable by another user\"\n");
  // The debug option names a file in this directory, so the directory would be there if the
  // refused configuration had been used.
  EXPECT_FALSE(t.root.exists("/etc/profile.d"));
}

// A log option that names no file the run may log to is said on standard
// error when the run has no log file; a path that ends in "/" makes nothing.
TEST_P(Programs, ARefusedLogOptionIsSaidOnStandardError) {
  // No version file was written, so the command itself fails and gives status 1. The warning about
  // the log file does not end the run, and it must come first on standard error.
  EXPECT_EQ(run({"version", "--", "--log", "/var/log/sub/"}), 1);
  EXPECT_EQ(t.err->str().rfind("time=\"2026-12-15T04:02:40Z\" level=warning msg=\"Failed to open log file: open "
                               "/var/log/sub/: " +
                                   qztk::sysErrorText(EISDIR) + "\"\n",
                               0),
            0u)
      << t.err->str();
  EXPECT_FALSE(t.root.exists("/var"));
}

// A file that does not parse stops even -h; the message names the file and
// the line of the fault.
TEST_P(Programs, BadConfigFileIsNamedWithTheLineOfTheFault) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"[sorvane-sgpu-manager\n", 1},
      {"[sorvane-sgpu-manager]\ndebug = \"/x.log\"\nlog-level =\n", 3},
      {"[sorvane-sgpu-manager]\ndebug = \"/a.log\"\ndebug = \"/b.log\"\n", 3},
      {"sorvane-container-runtime = 5\n", 1},
      {"# runtime\n\n[sorvane-container-runtime]\nroot = \"/r\"\nmode = 1\n", 5},
      {"[sorvane-container-runtime]\nruntimes = [\n  \"crun\",\n  2,\n]\n", 4},
      {"[sorvane-container-runtime.modes]\n\n\n\n\n\n\n\n\ncdi = \"x\"\n", 10},
  };
  const std::string file = "/home/u/.config/sorvane-container-runtime/config.toml";
  // The value ends in a slash, while the path expected in the message has a single one at that
  // place: the two parts must be joined without doubling it.
  t.env.vars["XDG_CONFIG_HOME"] = "/home/u/.config/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t.out->clear();
    t.err->clear();
    t.root.writeFile(file, c.text);
    EXPECT_EQ(run({"-h"}), 1);
    EXPECT_EQ(t.out->str(), "");
    const std::string err = t.err->str();
    EXPECT_EQ(err.rfind("time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to read config "
                        "values: ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("line " + std::to_string(c.line) + " "), std::string::npos) << err;
    EXPECT_NE(err.find("of " + file), std::string::npos) << err;
  }
}

// Files on which the TOML reader fails its own checks end the run like any
// other bad file.
TEST_P(Programs, ConfigFileThatFailsTheReadersChecksIsAnError) {
  // The first text has a zero byte inside, so its length of 4 is given; taken from the literal
  // alone it would end after the bracket.
  const std::string cases[] = {
      std::string("[\0]\n", 4),
      "[sorvane-container-runtime]\nd = 1979-04-27T:\n",
      "x = [}\n",
      "\xc3\xa9\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    t.out->clear();
    t.err->clear();
    t.root.writeFile("/etc/sorvane-container-runtime/config.toml", text);
    EXPECT_EQ(run({"version"}), 1);
    EXPECT_EQ(t.out->str(), "");
    const std::string err = t.err->str();
    // Checked up to "toml: " only, since the rest differs from one text to the next.
    EXPECT_EQ(err.rfind("time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to read config "
                        "values: toml: ",
                        0),
              0u)
        << err;
  }
}

// A key or a table header of 250,000 parts (500 KB, within the size bound)
// is refused before the reader builds a level for each part.
TEST_P(Programs, AConfigurationNestedTooDeepIsAnError) {
  std::string key = "a";
  // The first part is already there, so the loop adds 249,999 more, which makes 250,000 parts in
  // 499,999 bytes.
  for (int i = 1; i < 250000; ++i) key += ".a";
  const std::string cases[] = {key + " = 1\n", "# deep\n[" + key + "]\n"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    t.out->clear();
    t.err->clear();
    t.root.writeFile("/etc/sorvane-container-runtime/config.toml", cases[i]);
    EXPECT_EQ(run({"version"}), 1);
    EXPECT_EQ(t.out->str(), "");
    EXPECT_EQ(t.err->str(),
              "time=\"2026-12-15T04:02:40Z\" level=error msg=\"Error loading config: failed to read config "
              "values: toml: line " +
                  std::to_string(i + 1) +
                  " of /etc/sorvane-container-runtime/config.toml: keys, tables or arrays nested deeper "
                  "than 128 levels\"\n");
  }
}

TEST_P(Programs, LoggerFailureStopsTheRun) {
  // A regular file stands where the log's directory should be, so making that directory fails with
  // ENOTDIR. The message has no time or level, unlike the configuration errors, as there is no
  // logger yet to write it.
  t.root.writeFile("/blocker", "");
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                   std::string("[") + GetParam().section + "]\ndebug = \"/blocker/x.log\"\n");
  EXPECT_EQ(run({"version"}), 1);
  EXPECT_EQ(t.err->str(),
            "failed to set up logger: error opening debug log file: failed to create directory: mkdir "
            "/blocker: " +
                qztk::sysErrorText(ENOTDIR) + "\n");
}

// A debug file that is no regular file of one link, or that a link planted by
// another user leads to, stops the run before anything else is done.
TEST_P(Programs, AnUnsafeDebugFileStopsTheRun) {
  // Sets up the three refused kinds: a FIFO, a file whose second name /hard.log brings its link
  // count to 2, and a link /shared/logs in a directory open to all for writing. The link leads to
  // /private, which does not exist.
  ASSERT_EQ(::mkfifo(t.root.host("/fifo.log").c_str(), 0644), 0);
  t.root.writeFile("/victim", "");
  ASSERT_EQ(::link(t.root.host("/victim").c_str(), t.root.host("/hard.log").c_str()), 0);
  t.root.mkdirs("/shared");
  ASSERT_EQ(::chmod(t.root.host("/shared").c_str(), 0777), 0);
  t.root.symlink("/shared/logs", "/private");
  struct Case {
    const char* path;
    const char* err;
  };
  const Case cases[] = {
      {"/fifo.log", "open /fifo.log: not a regular file"},
      {"/hard.log", "open /hard.log: file has more than one link"},
      {"/shared/logs/run.log",
       "failed to create directory: mkdir /shared/logs: symbolic link in a directory that others may write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    t.err->clear();
    t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                     std::string("[") + GetParam().section + "]\ndebug = \"" + c.path + "\"\n");
    EXPECT_EQ(run({"version"}), 1);
    EXPECT_EQ(t.err->str(), std::string("failed to set up logger: error opening debug log file: ") + c.err + "\n");
    EXPECT_EQ(t.out->str(), "");
  }
  // Following the link would have created the directory it leads to.
  EXPECT_FALSE(t.root.exists("/private"));
}

TEST_P(Programs, RunIsLoggedToTheDebugFileAndOptionsAfterTheMarkerWork) {
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                   std::string("[") + GetParam().section + "]\ndebug = \"/var/log/run.log\"\n");
  // Behind "--" the logging options still set up the logger, but the parser does not see them as
  // flags. The status is 1 because the version file is missing, which also supplies the error line
  // looked for below.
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
  // --log adds a second file beside the configured one, and both receive the same lines.
  EXPECT_EQ(t.root.readFile("/tmp/extra.log"), log);

  // Given as flags they set the logger up, and the parser refuses them.
  t.root.remove("/var/log/run.log");
  // Both files go, so that what is read next comes from the second run alone.
  t.root.remove("/tmp/extra.log");
  EXPECT_EQ(run({"version", "--debug", "--log", "/tmp/extra.log"}), 1);
  const std::string flagged = t.root.readFile("/var/log/run.log");
  EXPECT_NE(flagged.find("level=debug msg=\"Using config=&{QZContainerRuntimeConfig:"), std::string::npos) << flagged;
  // The logger is set up before the parser runs, so even the refusal of --debug ends up in the
  // log, and in the file that --log named.
  EXPECT_NE(flagged.find("level=error msg=\"unknown flag: --debug\""), std::string::npos) << flagged;
  EXPECT_EQ(t.root.readFile("/tmp/extra.log"), flagged);
}

// A value of one of the program's flags that looks like a logging option (a
// wrapper passes a tenant's text on) is that flag's value only: no log file,
// no other format or level, nothing skipped.
TEST_P(Programs, FlagValuesAreNoLoggingOptions) {
  // With a debug file configured, there is a log to look at whatever the command does.
  t.root.writeFile("/etc/sorvane-container-runtime/config.toml",
                   std::string("[") + GetParam().section + "]\ndebug = \"/var/log/run.log\"\n");
  // In the second entry "--log" itself is the value, and the path behind it is a further argument
  // of the command, not the name of a log file.
  const std::vector<std::vector<std::string>> values = {
      {"--log=/tmp/evil/a.sh"}, {"--log", "/tmp/evil/b.sh"}, {"--log-format=json"}, {"--debug"}, {"--version"}};
  for (const auto& flag : GetParam().valueFlags) {
    for (const auto& value : values) {
      std::vector<std::string> args = flag;
      args.insert(args.end(), value.begin(), value.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      t.root.remove("/var/log/run.log");
      // The status is not checked, as it depends on the command and on what it makes of the value.
      run(args);
      EXPECT_FALSE(t.root.exists("/tmp/evil"));
      const std::string log = t.root.readFile("/var/log/run.log");
      // A start in the text format shows that --log-format=json had no effect. The next check does
      // the same for --debug, which would bring lines of level debug.
      EXPECT_EQ(log.rfind("time=\"2026-12-15T04:02:40Z\" level=info msg=\"Starting ", 0), 0u) << log;
      EXPECT_EQ(log.find("level=debug"), std::string::npos) << log;
    }
  }
}

TEST_P(Programs, HelpCommandEqualsDashH) {
  // The empty name stands for the root, where "help" is compared with "-h". Keep "version" last:
  // the check after the loop reads the output of the final run.
  for (const std::string name : {"", "create", "remove", "version"}) {
    SCOPED_TRACE(name);
    t.out->clear();
    EXPECT_EQ(run(name.empty() ? std::vector<std::string>{"help"} : std::vector<std::string>{"help", name}), 0);
    const std::string viaHelp = t.out->str();
    t.out->clear();
    EXPECT_EQ(run(name.empty() ? std::vector<std::string>{"-h"} : std::vector<std::string>{name, "-h"}), 0);
    EXPECT_EQ(viaHelp, t.out->str());
    EXPECT_EQ(t.err->str(), "");
  }
  EXPECT_NE(t.out->str().find("version information"), std::string::npos);
}

TEST_P(Programs, HelpOfAnUnknownCommandIsAnError) {
  EXPECT_EQ(run({"help", "nosuch"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(t.err->str(), "The following command was not found: nosuch\n");
}

TEST_P(Programs, BashCompletionNamesItsOwnTreeOnly) {
  EXPECT_EQ(run({"completion", "bash"}), 0);
  EXPECT_EQ(t.err->str(), "");
  const std::string script = t.out->str();
  const std::string name = GetParam().name;
  // The function's name is made from the program's, with underscores for dashes: characters 0 to 6
  // give "sorvane" and 8 to 11 give "sgpu", so the script must define and use
  // _sorvane_sgpu_manager.
  EXPECT_NE(script.find("complete -F _" + name.substr(0, 7) + "_" + name.substr(8, 4) + "_manager " + name + "\n"),
            std::string::npos)
      << script;
  // Tells whether w stands in the script as a word of its own. A plain search would also find "ls"
  // in the shell's "else"; here the "e" before it rules that place out and the search goes on one
  // character further.
  auto mentions = [&](const std::string& w) {
    // Words of the script stand between blanks, quotes, bars or parentheses.
    for (size_t at = script.find(w); at != std::string::npos; at = script.find(w, at + 1)) {
      // At either end of the script a blank is assumed, which also avoids an index out of range. A
      // line break is not among the accepted neighbours, so a word that appears solely at the end
      // of a line does not count.
      const char before = at == 0 ? ' ' : script[at - 1];
      const char after = at + w.size() < script.size() ? script[at + w.size()] : ' ';
      if (std::string_view(" \"|(").find(before) != std::string_view::npos &&
          std::string_view(" \"|)").find(after) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  };
  for (const auto& w : GetParam().words) EXPECT_TRUE(mentions(w)) << w;
  // Nothing of the other program's tree.
  for (const auto& p : kPrograms) {
    for (const auto& w : p.words) {
      // Words that both programs know are left out. For the first program this leaves "types" and
      // "--type", for the second "describe", "--memory" and "--weight".
      if (std::find(GetParam().words.begin(), GetParam().words.end(), w) == GetParam().words.end()) {
        EXPECT_FALSE(mentions(w)) << w;
      }
    }
  }
}

TEST_P(Programs, CompletionOfAnUnknownShellIsAnError) {
  EXPECT_EQ(run({"completion", "powershell"}), 1);
  EXPECT_EQ(t.out->str(), "");
  EXPECT_EQ(t.err->str(), "The following shell is not supported: powershell; use bash, zsh or fish\n");
}

// The last part names each instance after its program, "sgpu" or "vgpu", in place of a number.
// GoogleTest wants these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, Programs, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name).substr(8, 4); });

// Blanks and the line break around the version are trimmed. Each column is as wide as its widest
// cell plus 3: " Version:" has 9 characters, so "Client" and "Kernel" are filled up to 12.
TEST(SgpuVersion, ClientAndKernelBlocks) {
  TestRun t;
  t.root.writeFile("/proc/sgpu_km/version", "  1.4.0-rc2\n");
  EXPECT_EQ(sgpumgr::entry({"sorvane-sgpu-manager", "version"}, t.env), 0) << t.err->str();
  EXPECT_EQ(t.out->str(),
            "Client      \n"
            " Version:   0.1.0   \n"
            "\n"
            "Kernel      \n"
            " Version:   1.4.0-rc2   \n");
  EXPECT_EQ(t.err->str(), "");
}

// The split is at the first colon, so "v:1:2" gives the key v and the value 1:2, and "driver: 3.2"
// keeps the blank in front of its value. The widest cells, " driver:" with 8 and "value" with 5,
// make columns of 11 and 8. The line without a colon becomes an empty pair, printed as 11 + 8 = 19
// blanks, while the blank lines at both ends are trimmed away.
TEST(VgpuVersion, PairsSplitAtTheFirstColon) {
  TestRun t;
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

// Trimming leaves an empty text, which still counts as one line, so the result has one empty pair
// rather than none.
TEST(VgpuVersion, EmptyFileGivesOneEmptyPair) {
  auto pairs = vgpumgr::parseVersion(" \n");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].key, "");
  EXPECT_EQ(pairs[0].value, "");
}

// The version file is in order and only the output fails, so the status of 1 shows that an error
// in writing out is passed on as the result of the command.
TEST(VgpuVersion, FailedFlushIsTheError) {
  TestRun t;
  t.root.writeFile("/sys/kernel/debug/vesk/version", "a:b");
  t.out->failWith(qztk::Error::make("write /dev/stdout: broken pipe"));
  EXPECT_EQ(vgpumgr::entry({"sorvane-vgpu-manager", "version"}, t.env), 1);
  EXPECT_EQ(t.err->str(), "write /dev/stdout: broken pipe\n");
}

}  // namespace
