/*
 * Exercises the argument scan, the choice of level, the line forms of LeveledLogger and the
 * opening and closing of log files. The scan and level tests call parseArgs and getLevel directly.
 * The LogLines tests write to in-memory writers under a fixed clock, so whole lines can be
 * compared. The LoggerSetUp tests go through updateRaw to UpdateLogger, log through the result,
 * hand it to Reset and mostly read the files back from a temporary root. Time zone, umask and
 * working directory belong to the process, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "internal/logger/logger.h"
#include "internal/testing/temp_root.h"

namespace qztk::logger {
namespace {

using testing::TestRun;

// One argument vector and the four values the scan must report for it. An empty string or false
// means the option must stay unset.
struct ScanCase {
  std::vector<std::string> args;
  std::string file;
  std::string format;
  bool debug;
  bool version;
};

// The rows show that one, two or three leading dashes are accepted but none is not, that a value
// follows '=' or is the next argument, and that a flag ignores its value: --debug=false still
// turns debug on.
TEST(LoggerArgs, RawScanTable) {
  const ScanCase cases[] = {
      {{"prog", "ls"}, "", "", false, false},
      {{"prog", "-debug"}, "", "", true, false},
      {{"prog", "---debug"}, "", "", true, false},
      {{"prog", "debug"}, "", "", false, false},
      {{"prog", "--debug=false"}, "", "", true, false},
      {{"prog", "ls", "--version"}, "", "", false, true},
      {{"prog", "--log", "x.log", "ls"}, "x.log", "", false, false},
      {{"prog", "--log", "-i"}, "-i", "", false, false},  // the next argument whatever it looks like
      {{"prog", "--log=/tmp/x.log", "--log-format"}, "/tmp/x.log", "", false, false},  // trailing option ignored
      {{"prog", "ls", "--log"}, "", "", false, false},
      {{"prog", "--log-format", "JSON"}, "", "JSON", false, false},
      {{"prog", "--log-format=json", "--log-format=text"}, "", "text", false, false},  // later wins
      {{"prog", "--Debug", "--logx", "a"}, "", "", false, false},                      // exact lower-case names
      // Once all four were seen the scan stops: the second --log is not read.
      {{"prog", "--debug", "--version", "--log=a", "--log-format=json", "--log=b"}, "a", "json", true, true},
      {{"--log", "p"}, "p", "", false, false},  // the program name is scanned too
  };
  for (const auto& c : cases) {
    // Puts the row's arguments into the failure message, since the checks below print only the
    // differing values.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LoggerConfig got = parseArgs(c.args);
    EXPECT_EQ(got.file, c.file);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.debug, c.debug);
    EXPECT_EQ(got.version, c.version);
  }
}

// Level names match in either case, and both warn and warning give kWarning.
TEST(LoggerArgs, Levels) {
  const std::pair<const char*, Level> ok[] = {
      {"panic", Level::kPanic},     {"FATAL", Level::kFatal}, {"error", Level::kError}, {"warn", Level::kWarning},
      {"WARNING", Level::kWarning}, {"Info", Level::kInfo},   {"debug", Level::kDebug}, {"trace", Level::kTrace}};
  for (const auto& [text, level] : ok) {
    LevelChoice c = getLevel({}, text);
    EXPECT_EQ(c.level, level) << text;
    EXPECT_FALSE(c.err) << text;
  }
  // An unknown name still yields a usable level, info, together with an error. The set-up goes on
  // with that level and logs the error as a warning, as a later test shows.
  LevelChoice bad = getLevel({}, "verbose");
  EXPECT_EQ(bad.level, Level::kInfo);
  EXPECT_EQ(bad.err.text(), "invalid log-level 'verbose'");
  LoggerConfig debug;
  debug.debug = true;
  // The debug flag is decided before the text is judged, so the same bad name gives kDebug and no
  // error.
  EXPECT_EQ(getLevel(debug, "verbose").level, Level::kDebug);
  EXPECT_FALSE(getLevel(debug, "verbose").err);
}

class LogLines : public ::testing::Test {
 protected:
  // The expected lines end in Z, so the process must be on UTC before anything is formatted.
  void SetUp() override { testing::useUtc(); }
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  std::shared_ptr<StringWriter> err = std::make_shared<StringWriter>();
  // The second time lies 75 seconds before the first. The coloured form prints the difference as
  // [0075]; the other forms print only the first time.
  Clock clock = Clock::fixed(testing::fixedTime(), testing::fixedTime() - std::chrono::seconds(75));
};

TEST_F(LogLines, TextForm) {
  LeveledLogger lg(out, err, clock);
  lg.infof("Starting sorvane-sgpu-manager: {}", "[prog ls]");
  lg.warnf("plain");
  lg.log(Level::kError, "", {{"z", "a b"}, {"a", "x/y@1.2"}, {"q", "say \"hi\"\n"}});
  // A new logger starts at info, so this entry must leave no trace in the output.
  lg.debugf("not written at info");
  EXPECT_EQ(out->str(),
            "time=\"2026-12-15T04:02:40Z\" level=info msg=\"Starting sorvane-sgpu-manager: [prog ls]\"\n"
            "time=\"2026-12-15T04:02:40Z\" level=warning msg=plain\n"
            "time=\"2026-12-15T04:02:40Z\" level=error a=x/y@1.2 q=\"say \\\"hi\\\"\\n\" z=\"a b\"\n");
  EXPECT_EQ(err->str(), "");
}

TEST_F(LogLines, JsonForm) {
  LeveledLogger lg(out, err, clock);
  lg.setFormat(Format::kJson);
  lg.setLevel(Level::kTrace);
  lg.tracef("a <b> & \"c\"");
  // The fields are sorted together with level, msg and time, which puts b first and uuid last.
  // Unlike the text form, JSON keeps the empty msg.
  lg.log(Level::kWarning, "", {{"uuid", "x"}, {"b", "1"}});
  EXPECT_EQ(out->str(),
            "{\"level\":\"trace\",\"msg\":\"a \\u003cb\\u003e \\u0026 \\\"c\\\"\",\"time\":\"2026-12-15T04:02:40Z\"}\n"
            "{\"b\":\"1\",\"level\":\"warning\",\"msg\":\"\",\"time\":\"2026-12-15T04:02:40Z\",\"uuid\":\"x\"}\n");
}

TEST_F(LogLines, ColouredFormOnATerminal) {
  // The true argument makes this writer count as a terminal, which selects the coloured form
  // without a setFormat call.
  auto tty = std::make_shared<StringWriter>(true);
  LeveledLogger lg(tty, err, clock);
  lg.errorf("Error loading config: boom\n");
  lg.log(Level::kInfo, "m", {{"k", "v 1"}});
  // The message loses its trailing newline and is padded to 44 columns: 26 characters plus 18
  // spaces here, 1 plus 43 for "m". One space follows the padding, and a field brings another in
  // front of it, hence the two spaces before k.
  EXPECT_EQ(tty->str(), "\x1b[31mERRO\x1b[0m[0075] Error loading config: boom" + std::string(18, ' ') + " \n" +
                            "\x1b[36mINFO\x1b[0m[0075] m" + std::string(43, ' ') + "  \x1b[36mk\x1b[0m=\"v 1\"\n");
}

TEST_F(LogLines, LocalOffset) {
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // In POSIX notation CET-1 means one hour east of UTC, so 04:02:40Z reads 05:02:40+01:00. A zero
  // offset is written as Z instead.
  EXPECT_EQ(rfc3339(testing::fixedTime()), "2026-12-15T05:02:40+01:00");
  // The zone holds for the whole process, and the next tests compare lines in UTC.
  testing::useUtc();
}

TEST_F(LogLines, FailedWriteIsReportedOnStandardError) {
  // The error already names the operation and the path; the logger only puts its own prefix in
  // front. infof returns nothing to the caller, so the error writer is the one place where the
  // loss shows.
  out->failWith(Error::make("write /var/log/x.log: no space left on device"));
  LeveledLogger lg(out, err, clock);
  lg.infof("x");
  EXPECT_EQ(err->str(), "Failed to write to log, write /var/log/x.log: no space left on device\n");
}

// The set-up with every argument open to the scan.
Result<Logger> updateRaw(Package& pkg, std::string_view debugFile, std::string_view level,
                         const std::vector<std::string>& args) {
  // The flags run parallel to args, one for each, so the vector takes its size from args.
  return UpdateLogger(pkg, debugFile, level, args, std::vector<bool>(args.size(), true));
}

// Gives each test its own temporary root, captured standard error and package state. t must be
// declared before pkg, because members are initialised in order of declaration and pkg is built
// from t.env.
class LoggerSetUp : public ::testing::Test {
 protected:
  void SetUp() override { testing::useUtc(); }
  TestRun t;
  Package pkg{Context::from(t.env)};
};

// /dev/null as the debug file means no debug file at all: it is not opened and does not appear in
// logFiles. UpdateLogger also does not install its result in pkg; it returns the new logger and
// remembers the current one as previousLogger.
TEST_F(LoggerSetUp, DefaultsAndNoOptionsWriteNothing) {
  auto lg = updateRaw(pkg, "/dev/null", "info", {"prog", "ls"});
  ASSERT_TRUE(lg);
  EXPECT_TRUE(lg->logFiles.empty());
  (*lg)->errorf("nowhere");
  EXPECT_EQ(t.err->str(), "");
  // The package-level logger is left as it was.
  EXPECT_EQ(pkg.current().leveled, lg->previousLogger);
}

TEST_F(LoggerSetUp, DebugAndOptionFilesWithDirectoriesAndModes) {
  // Neither directory exists yet, so the set-up has to create both paths. --debug overrides the
  // WARNING given as level, which is why a debug entry reaches the files below.
  auto lg = updateRaw(pkg, "/var/log/sgpu/debug.log", "WARNING", {"prog", "--log", "/tmp/a/b/c.log", "--debug"});
  ASSERT_TRUE(lg) << lg.error().text();
  ASSERT_EQ(lg->logFiles.size(), 2u);
  // The debug file comes first in logFiles, the option file second.
  EXPECT_EQ(lg->logFiles[0]->path(), "/var/log/sgpu/debug.log");
  EXPECT_EQ((*lg)->level(), Level::kDebug);
  (*lg)->debugf("both");
  // The directory is asked for with 0755 and the umask takes bits away: 022 leaves 0755, 077
  // leaves 0700.
  EXPECT_EQ(
      t.root.mode("/tmp/a/b"), 0755 & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put back at once.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  // Only the owner's bits are compared, as the others depend on the umask.
  EXPECT_EQ(t.root.mode("/tmp/a/b/c.log") & 0600, 0600);
  const std::string line = "time=\"2026-12-15T04:02:40Z\" level=debug msg=both\n";
  EXPECT_EQ(t.root.readFile("/var/log/sgpu/debug.log"), line);
  EXPECT_EQ(t.root.readFile("/tmp/a/b/c.log"), line);
  // Reset returns an error object, and false means that closing went well.
  EXPECT_FALSE(Reset(pkg, *lg));

  // A later run appends.
  auto again = updateRaw(pkg, "/var/log/sgpu/debug.log", "info", {"prog"});
  ASSERT_TRUE(again);
  (*again)->infof("second");
  EXPECT_FALSE(Reset(pkg, *again));
  EXPECT_EQ(t.root.readFile("/var/log/sgpu/debug.log"), line + "time=\"2026-12-15T04:02:40Z\" level=info msg=second\n");
}

// Equal paths for the debug file and the option file are not merged. Each entry is written through
// both, and the second copy lands behind the first instead of over it. The JSON format holds for
// both.
TEST_F(LoggerSetUp, SameFileTwiceGetsEveryEntryTwice) {
  auto lg = updateRaw(pkg, "/l.log", "info", {"prog", "--log=/l.log", "--log-format", "json"});
  ASSERT_TRUE(lg);
  (*lg)->infof("x");
  Reset(pkg, *lg);
  const std::string line = "{\"level\":\"info\",\"msg\":\"x\",\"time\":\"2026-12-15T04:02:40Z\"}\n";
  EXPECT_EQ(t.root.readFile("/l.log"), line + line);
}

// With --version neither named file is opened, and even the directory of the debug file is not
// created.
TEST_F(LoggerSetUp, VersionOpensNothing) {
  auto lg = updateRaw(pkg, "/var/log/debug.log", "info", {"prog", "version", "--version", "--log", "/o.log"});
  ASSERT_TRUE(lg);
  EXPECT_TRUE(lg->logFiles.empty());
  EXPECT_FALSE(t.root.exists("/var/log"));
  EXPECT_FALSE(t.root.exists("/o.log"));
}

TEST_F(LoggerSetUp, DebugFileFailureStopsOptionFileFailureWarns) {
  // A plain file stands where the debug file needs a directory, so creating that directory fails
  // with ENOTDIR, whatever the user's rights.
  t.root.writeFile("/blocker", "");
  auto bad = updateRaw(pkg, "/blocker/debug.log", "info", {"prog"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "error opening debug log file: failed to create directory: mkdir /blocker: " + sysErrorText(ENOTDIR));

  // Opening a directory for writing fails with EISDIR. As this is the option file, the set-up
  // still succeeds, with one file in logFiles.
  t.root.mkdirs("/a-dir.log");
  auto lg = updateRaw(pkg, "/debug.log", "verbose", {"prog", "--log", "/a-dir.log"});
  ASSERT_TRUE(lg) << lg.error().text();
  EXPECT_EQ(lg->logFiles.size(), 1u);
  Reset(pkg, *lg);
  // Both warnings wait until the debug file is open and are then written to it, the level first.
  // The unknown level fell back to info, which lets warnings through.
  EXPECT_EQ(t.root.readFile("/debug.log"),
            "time=\"2026-12-15T04:02:40Z\" level=warning msg=\"invalid log-level 'verbose'\"\n"
            "time=\"2026-12-15T04:02:40Z\" level=warning msg=\"Failed to open log file: open /a-dir.log: " +
                sysErrorText(EISDIR) + "\"\n");
}

// A log file is a regular file of one link that no link planted by another
// user leads to: the debug file stops the set-up, the option file warns.
TEST_F(LoggerSetUp, OnlyASafelyReachedRegularFileIsALogFile) {
  // The content is compared again at the end, to show that nothing was written through the hard
  // link.
  t.root.writeFile("/victim", "root's own\n");
  ASSERT_EQ(::mkfifo(t.root.host("/fifo.log").c_str(), 0644), 0);
  // The second name raises the link count of the file to two, and that count is what gets
  // /hard.log refused.
  ASSERT_EQ(::link(t.root.host("/victim").c_str(), t.root.host("/hard.log").c_str()), 0);
  t.root.mkdirs("/private");
  t.root.mkdirs("/shared");
  // Set by chmod, because the umask would cut the mode given at creation. Write permission for
  // others on this directory is what makes the links inside it unacceptable.
  ASSERT_EQ(::chmod(t.root.host("/shared").c_str(), 0777), 0);
  t.root.symlink("/shared/logs", "/private");
  // The target does not exist, so creating directories along /shared/new/b would have to make
  // /private/a through the link.
  t.root.symlink("/shared/new", "/private/a");
  t.root.symlink("/var/log", "/private");  // the administrator's links, in a directory of root's
  t.root.symlink("/var/last.log", "/private/sgpu/x.log");
  t.root.symlink("/shared/last.log", "/private/last.log");
  struct Case {
    const char* path;
    std::string err;  // empty: opened
  };
  // The last two rows end in the same file. Opening /var/log/sgpu/x.log creates /private/sgpu, the
  // directory that /var/last.log points into, so keep them in this order.
  const Case cases[] = {
      {"/fifo.log", "open /fifo.log: not a regular file"},
      {"/hard.log", "open /hard.log: file has more than one link"},
      {"/shared/logs/x.log",
       "failed to create directory: mkdir /shared/logs: symbolic link in a directory that others may write"},
      {"/shared/new/b/x.log",
       "failed to create directory: mkdir /shared/new: symbolic link in a directory that others may write"},
      {"/shared/last.log", "open /shared/last.log: symbolic link in a directory that others may write"},
      {"/new/sub/", "open /new/sub/: " + sysErrorText(EISDIR)},
      {"/var/log/sgpu/x.log", ""},
      {"/var/last.log", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.err.empty()) {
      // Log files are opened for appending, so what the other accepted row wrote must go before
      // the content is compared with a single line.
      t.root.remove("/private/sgpu/x.log");
      auto debug = updateRaw(pkg, c.path, "info", {"prog"});
      ASSERT_TRUE(debug) << debug.error().text();
      (*debug)->infof("in");
      Reset(pkg, *debug);
      EXPECT_EQ(t.root.readFile("/private/sgpu/x.log"), "time=\"2026-12-15T04:02:40Z\" level=info msg=in\n");
      continue;
    }
    // Each refused path is tried in both roles: as the debug file it makes the whole set-up fail,
    // as the option file it leaves a working logger with only /debug.log.
    auto debug = updateRaw(pkg, c.path, "info", {"prog"});
    ASSERT_FALSE(debug);
    EXPECT_EQ(debug.error().text(), "error opening debug log file: " + c.err);
    auto option = updateRaw(pkg, "/debug.log", "info", {"prog", "--log", c.path});
    ASSERT_TRUE(option) << option.error().text();
    EXPECT_EQ(option->logFiles.size(), 1u);
    Reset(pkg, *option);
  }
  // Read once after the loop: every refused row has appended its warning to the same file.
  const std::string warnings = t.root.readFile("/debug.log");
  for (const Case& c : cases) {
    if (!c.err.empty()) {
      EXPECT_NE(warnings.find("level=warning msg=\"Failed to open log file: " + c.err + "\""), std::string::npos)
          << c.path << "\n"
          << warnings;
    }
  }
  EXPECT_EQ(t.root.readFile("/victim"), "root's own\n");
  // These are the places the refused paths would have reached: /private/x.log through
  // /shared/logs, /private/a through /shared/new.
  EXPECT_FALSE(t.root.exists("/private/x.log"));
  EXPECT_FALSE(t.root.exists("/private/a"));
  // The trailing slash of /new/sub/ is rejected before any directory is made.
  EXPECT_FALSE(t.root.exists("/new"));
}

// Without a log file of the run, the warning that the option file could not
// be opened reaches standard error.
TEST_F(LoggerSetUp, ARefusedOptionFileIsReportedOnStandardErrorWithoutALogFile) {
  t.root.mkdirs("/a-dir.log");
  // Neither file is available here: /dev/null stands for none and the option names a directory.
  auto lg = updateRaw(pkg, "/dev/null", "info", {"prog", "--log", "/a-dir.log"});
  ASSERT_TRUE(lg) << lg.error().text();
  EXPECT_TRUE(lg->logFiles.empty());
  EXPECT_EQ(t.err->str(),
            "time=\"2026-12-15T04:02:40Z\" level=warning msg=\"Failed to open log file: open /a-dir.log: " +
                sysErrorText(EISDIR) + "\"\n");
  (*lg)->infof("nowhere");
  Reset(pkg, *lg);
  // Only the warning of the set-up goes to standard error; entries logged afterwards are still
  // dropped.
  EXPECT_EQ(t.err->str().find("nowhere"), std::string::npos);
}

// A character device and the caller's own streams are log files: a write
// that fails there is reported on standard error for each entry.
TEST_F(LoggerSetUp, DevicesAndTheCallersOwnStreamsAreLogFiles) {
  // Uses a file system over the real root, since /proc and /dev/full do not exist in the temporary
  // one. Standard error and clock remain those of the test.
  Package real{Context{t.err, t.env.clock, std::make_shared<FileSystem>()}};
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The path names the write end of the pipe by its descriptor, a stream this process already
  // holds. Every write to /dev/full fails with ENOSPC.
  auto lg = updateRaw(real, "/proc/self/fd/" + std::to_string(pipeFds[1]), "info", {"prog", "--log", "/dev/full"});
  ASSERT_TRUE(lg) << lg.error().text();
  ASSERT_EQ(lg->logFiles.size(), 2u);
  (*lg)->infof("one");
  (*lg)->infof("two");
  Reset(real, *lg);
  ::close(pipeFds[1]);
  char buf[256] = {};
  // Both lines are already in the pipe, so one read gets them. The write ends are closed before
  // it, so an empty pipe would end the read instead of blocking it. One byte of buf stays zero to
  // end the string.
  ASSERT_GT(::read(pipeFds[0], buf, sizeof buf - 1), 0);
  ::close(pipeFds[0]);
  EXPECT_EQ(std::string(buf),
            "time=\"2026-12-15T04:02:40Z\" level=info msg=one\ntime=\"2026-12-15T04:02:40Z\" level=info msg=two\n");
  const std::string failed = "Failed to write to log, write /dev/full: " + sysErrorText(ENOSPC) + "\n";
  // One report for each of the two entries: a failed write neither disables the file nor keeps the
  // entry from the pipe.
  EXPECT_EQ(t.err->str(), failed + failed);
}

TEST_F(LoggerSetUp, ResetClosesFilesAndRestoresThePreviousLogger) {
  const auto before = pkg.current().leveled;
  auto lg = updateRaw(pkg, "/d.log", "info", {"prog"});
  ASSERT_TRUE(lg);
  // A copy of the shared pointer keeps the file object alive after Reset, so it can still be asked
  // to close again.
  auto file = lg->logFiles.at(0);
  EXPECT_FALSE(Reset(pkg, *lg));
  EXPECT_EQ(pkg.current().leveled, before);
  EXPECT_TRUE(pkg.current().logFiles.empty());
  EXPECT_EQ(file->close().sysErrno(), EBADF);  // already closed

  // A Logger without a previous one leaves a new default logger behind.
  Logger orphan;
  // With no previous logger to restore, Reset must not leave a null pointer in pkg. The
  // replacement writes text at info level to standard error.
  EXPECT_FALSE(Reset(pkg, orphan));
  ASSERT_TRUE(pkg.current().leveled);
  EXPECT_NE(pkg.current().leveled, before);
  pkg.current()->infof("to standard error");
  EXPECT_EQ(t.err->str(), "time=\"2026-12-15T04:02:40Z\" level=info msg=\"to standard error\"\n");
}

TEST_F(LoggerSetUp, RelativeLogFileIsUnderTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(t.root.dir().c_str()), 0);
  auto lg = updateRaw(pkg, "/dev/null", "info", {"prog", "--log", "x.log"});
  // Changed back before the result is checked, so that a failed set-up cannot leave later tests in
  // the wrong directory. The entry is written after this, through the file already open.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(lg) << lg.error().text();
  (*lg)->infof("here");
  Reset(pkg, *lg);
  EXPECT_EQ(t.root.readFile("/x.log"), "time=\"2026-12-15T04:02:40Z\" level=info msg=here\n");
}

}  // namespace
}  // namespace qztk::logger
