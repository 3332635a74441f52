#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "internal/config/config.h"
#include "internal/testing/temp_root.h"

namespace qztk::config {
namespace {

using testing::TestRun;

const char kFile[] = "/etc/sorvane-container-runtime/config.toml";
// A link's text that leads from the configuration's directory under a test's
// root up to the machine's own "/" (".." stays at "/" there).
const char kUpToTheTop[] = "../../../../../../../../../../../../../../../../";

void expectDefaults(const Config& c) {
  const RuntimeConfig& r = c.QZContainerRuntimeConfig;
  EXPECT_EQ(r.logConfig.DebugFilePath, "/dev/null");
  EXPECT_EQ(r.logConfig.LogLevel, "info");
  EXPECT_EQ(r.Root, "");
  EXPECT_EQ(r.RuntimePath, "/usr/bin/vesk/runc");
  EXPECT_EQ(r.Runtimes, (std::vector<std::string>{"docker-runc", "runc"}));
  EXPECT_EQ(r.Mode, "auto");
  EXPECT_TRUE(r.Modes.CDI.SpecDirs.empty());
  for (const LogConfig* lc :
       {&c.QZVirtualGPUManagerCLIConfig, &c.QZScalableGPUManagerCLIConfig, &c.QZCTKConfig.logConfig}) {
    EXPECT_EQ(lc->DebugFilePath, "/dev/null");
    EXPECT_EQ(lc->LogLevel, "info");
  }
  EXPECT_EQ(c.QZCTKConfig.Path, "/usr/bin/vesk/sorvane-ctk");
  EXPECT_EQ(c.QZCTKConfig.UpdateURL.rfind("https://", 0), 0u);
  EXPECT_NE(c.QZCTKConfig.UpdateURL.find("/driver_caps_config.yaml"), std::string::npos);
}

TEST(ConfigFile, MissingFileGivesTheDefaults) {
  TestRun t;
  auto c = GetConfig(t.env);
  ASSERT_TRUE(c) << c.error().text();
  expectDefaults(*c);
}

TEST(ConfigFile, PathFromXdgConfigHome) {
  TestRun t;
  EXPECT_EQ(configPath(t.env), kFile);
  t.env.vars["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(configPath(t.env), kFile);
  t.env.vars["XDG_CONFIG_HOME"] = "/home/u/.config/";
  EXPECT_EQ(configPath(t.env), "/home/u/.config/sorvane-container-runtime/config.toml");
  t.env.vars["XDG_CONFIG_HOME"] = "rel/../cfg";
  EXPECT_EQ(configPath(t.env), "cfg/sorvane-container-runtime/config.toml");

  t.root.writeFile("/home/u/.config/sorvane-container-runtime/config.toml",
                   "[sorvane-sgpu-manager]\nlog-level = \"debug\"\n");
  t.env.vars["XDG_CONFIG_HOME"] = "/home/u/.config/";
  EXPECT_EQ(GetConfig(t.env)->QZScalableGPUManagerCLIConfig.LogLevel, "debug");
}

TEST(ConfigFile, EmptyFileGivesTheDefaults) {
  TestRun t;
  t.root.writeFile(kFile, "");
  auto c = GetConfig(t.env);
  ASSERT_TRUE(c) << c.error().text();
  expectDefaults(*c);
}

TEST(ConfigFile, FileThatMayNotBeReadIsSilentlyIgnored) {
  TestRun t;
  t.root.writeFile(kFile, "not toml [");
  FileHooks refuse;
  refuse.open = [](int) { return EACCES; };
  t.fs->setHooks(kFile, refuse);
  auto c = GetConfig(t.env);
  ASSERT_TRUE(c) << c.error().text();
  expectDefaults(*c);
  EXPECT_EQ(t.err->str(), "");
}

TEST(ConfigFile, DirectoryOrBadTomlFails) {
  TestRun t;
  t.root.mkdirs(kFile);
  auto dir = GetConfig(t.env);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(),
            std::string("failed to read config values: read ") + kFile + ": " + sysErrorText(EISDIR));
  t.root.remove(kFile);
  t.root.writeFile(kFile, "[sorvane-sgpu-manager\n");
  auto bad = GetConfig(t.env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("failed to read config values: toml: line 1", 0), 0u) << bad.error().text();
}

// The file is a regular file of at most 1 MiB: a FIFO is not waited for, a
// device not read, a larger file not read to its end.
TEST(ConfigFile, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(TestRun&)> lay;
    std::string err;  // after "failed to read config values: read <file>: "; empty: loads
  };
  const std::string oneMiB = "# " + std::string((1 << 20) - 3, 'x') + "\n";
  const Case cases[] = {
      {"fifo",
       [](TestRun& t) {
         t.root.mkdirs("/etc/sorvane-container-runtime");
         ASSERT_EQ(::mkfifo(t.root.host(kFile).c_str(), 0644), 0);
       },
       "not a regular file"},
      // Up from the test's root to the machine's /dev.
      {"link to a device", [](TestRun& t) { t.root.symlink(kFile, kUpToTheTop + std::string("dev/zero")); },
       "not a regular file"},
      {"1 MiB", [&](TestRun& t) { t.root.writeFile(kFile, oneMiB); }, ""},
      {"1 MiB and a byte", [&](TestRun& t) { t.root.writeFile(kFile, oneMiB + "\n"); }, "larger than 1048576 bytes"},
      {"link to a file",
       [](TestRun& t) {
         t.root.writeFile("/etc/real.toml", "[sorvane-sgpu-manager]\nlog-level = \"debug\"\n");
         t.root.symlink(kFile, "../real.toml");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    c.lay(t);
    auto cfg = GetConfig(t.env);
    if (c.err.empty()) {
      EXPECT_TRUE(cfg) << cfg.error().text();
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().text(), std::string("failed to read config values: read ") + kFile + ": " + c.err);
    }
  }
}

// A link on the way or in the file's place is followed only where no one but
// root and the run's user can have put it; one that another user may have
// planted is refused, and what it leads to is never parsed.
TEST(ConfigFile, ALinkOthersMayHavePutThereIsRefused) {
  TestRun t;
  t.root.writeFile("/secret", "root:$6$hash:19000:0:99999:7:::\n", 0600);
  t.root.mkdirs("/shared");
  ASSERT_EQ(::chmod(t.root.host("/shared").c_str(), 0777), 0);
  t.root.symlink("/shared/config.toml", "../secret");
  t.root.symlink("/shared/dir", "../etc");
  t.root.symlink(kFile, "../../shared/config.toml");
  auto file = GetConfig(t.env);
  ASSERT_FALSE(file);
  EXPECT_EQ(
      file.error().text(),
      "failed to read config values: read /shared/config.toml: symbolic link in a directory that others may write");

  t.root.remove(kFile);
  t.root.writeFile("/etc/real/config.toml", "[sorvane-sgpu-manager]\nlog-level = \"debug\"\n");
  t.env.vars["XDG_CONFIG_HOME"] = "/shared/dir/real/..";
  t.root.symlink("/etc/real/sorvane-container-runtime", ".");
  auto way = GetConfig(t.env);
  ASSERT_FALSE(way);
  EXPECT_EQ(way.error().text(),
            "failed to read config values: read /shared/dir: symbolic link in a directory that others may write");
}

// A run of root reads a configuration only when no other user may have put
// or changed it: the file and every directory on its way belong to root and
// others may not write them.  A file that is not there gives the defaults.
TEST(ConfigFile, ARootRunReadsOnlyWhatNoOtherUserMayChange) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(TestRun&)> lay;
    std::string where;  // refused there; "-": read; "": the defaults
  };
  const std::string dir = "/etc/sorvane-container-runtime";
  const Case cases[] = {
      {"root's own", [](TestRun&) {}, "-"},
      {"a directory others may write", [&](TestRun& t) { ASSERT_EQ(::chmod(t.root.host(dir).c_str(), 0777), 0); }, dir},
      {"a group's directory", [&](TestRun& t) { ASSERT_EQ(::chmod(t.root.host("/etc").c_str(), 0775), 0); }, "/etc"},
      {"a file others may write", [](TestRun& t) { ASSERT_EQ(::chmod(t.root.host(kFile).c_str(), 0646), 0); }, kFile},
      {"a file of another user",
       [](TestRun& t) {
         if (::geteuid() == 0) ASSERT_EQ(::chown(t.root.host(kFile).c_str(), 65534, -1), 0);
       },
       root ? kFile : "-"},
      {"no file in a directory others may write",
       [&](TestRun& t) {
         t.root.remove(kFile);
         ASSERT_EQ(::chmod(t.root.host(dir).c_str(), 0777), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t;
    // A run of root in which the test's own files count as root's.
    t.fs->setUsers(0, ::geteuid());
    t.root.writeFile(kFile, "[sorvane-sgpu-manager]\nlog-level = \"$(id>pwned)\"\n");
    c.lay(t);
    auto cfg = GetConfig(t.env);
    if (c.where == "-") {
      ASSERT_TRUE(cfg) << cfg.error().text();
      EXPECT_EQ(cfg->QZScalableGPUManagerCLIConfig.LogLevel, "$(id>pwned)");
    } else if (c.where.empty()) {
      ASSERT_TRUE(cfg) << cfg.error().text();
      expectDefaults(*cfg);
    } else {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().text(),
                "failed to read config values: read " + c.where + ": owned or writable by another user");
    }
    // Another user's run reads what that user can read.
    t.fs->setUsers(4242, ::geteuid());
    auto other = GetConfig(t.env);
    EXPECT_TRUE(other) << other.error().text();
  }
}

// Documents on which the TOML reader fails its own checks (or, without
// them, would go on with undefined behaviour) are refused like any other.
TEST(ConfigFile, DocumentsThatFailTheReadersChecksAreRefused) {
  const std::string cases[] = {
      std::string("[\0]\n", 4),  // a table header's key starting with a character no key starts with
      "[!sorvane-sgpu-manager]\n",
      "[[!]]\n",
      "d = 1979-04-27T:\n",  // a time part without a digit
      "x = [}\n",            // an array closed by a brace
      "x = [1,}]\n",
      "\xc3\xa9\n",                     // U+00E9 where a key or a blank may stand
      "a = 1 \xd0\x96\n",               // U+0416 after a value
      "a = \"x\" \xe3\x80\x81\n",       // U+3001 after a value
      "a = \"\"\"x\\\n\xef\xb9\xbf\n",  // U+FE7F opening the line after a line-ending backslash, never closed
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    auto doc = parseDocument(text, kFile);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text().rfind("toml: ", 0), 0u) << doc.error().text();
  }
}

// After a line-ending backslash the reader skips the blanks of the next line:
// a character beyond ASCII that opens it (and is no blank) is kept.
TEST(ConfigFile, CharactersBeyondAsciiAfterALineEndingBackslash) {
  const std::string cases[] = {"\xc3\xa9", "\xd0\x96", "\xe3\x80\x81", "\xef\xb9\xbf"};
  for (const std::string& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    auto cfg = loadConfigFrom("[sorvane-sgpu-manager]\nlog-level = \"\"\"x\\\n  " + c + "y\"\"\"\n");
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->QZScalableGPUManagerCLIConfig.LogLevel, "x" + c + "y");
  }
}

TEST(ConfigFile, OneSectionKeepsEverythingElse) {
  auto c = loadConfigFrom("[sorvane-sgpu-manager]\ndebug = \"/var/log/sgpu.log\"\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.DebugFilePath, "/var/log/sgpu.log");
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.LogLevel, "info");
  Config expected = *c;
  expected.QZScalableGPUManagerCLIConfig.DebugFilePath = "/dev/null";
  expectDefaults(expected);
}

TEST(ConfigFile, EveryTableAndDottedKeys) {
  auto c = loadConfigFrom(R"(
"sorvane-vgpu-manager.log-level" = "ignored: a quoted key is no path"
sorvane-vgpu-manager.debug = "/v.log"
unknown-key = 1
[unknown-table]
x = 2
[sorvane-container-runtime]
debug = "/r.log"
log-level = "trace"
root = "/run/root"
runtime-path = "/opt/runc"
runtimes = ["crun"]
mode = "cdi"
extra = true
[sorvane-container-runtime.modes.cdi]
spec-dirs = ["/etc/cdi", "/var/run/cdi"]
[sorvane-ctk]
path = "/opt/ctk"
update-url = "https://example.invalid/caps.yaml"
log-level = "warn"
[sorvane-sgpu-manager]
log-level = "verbose"
)");
  ASSERT_TRUE(c) << c.error().text();
  const RuntimeConfig& r = c->QZContainerRuntimeConfig;
  EXPECT_EQ(r.logConfig.DebugFilePath, "/r.log");
  EXPECT_EQ(r.logConfig.LogLevel, "trace");
  EXPECT_EQ(r.Root, "/run/root");
  EXPECT_EQ(r.RuntimePath, "/opt/runc");
  EXPECT_EQ(r.Runtimes, std::vector<std::string>{"crun"});  // the list replaces the default whole
  EXPECT_EQ(r.Mode, "cdi");
  EXPECT_EQ(r.Modes.CDI.SpecDirs, (std::vector<std::string>{"/etc/cdi", "/var/run/cdi"}));
  EXPECT_EQ(c->QZVirtualGPUManagerCLIConfig.DebugFilePath, "/v.log");
  EXPECT_EQ(c->QZVirtualGPUManagerCLIConfig.LogLevel, "info");
  EXPECT_EQ(c->QZCTKConfig.Path, "/opt/ctk");
  EXPECT_EQ(c->QZCTKConfig.UpdateURL, "https://example.invalid/caps.yaml");
  EXPECT_EQ(c->QZCTKConfig.logConfig.LogLevel, "warn");
  EXPECT_EQ(c->QZCTKConfig.logConfig.DebugFilePath, "/dev/null");
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.LogLevel, "verbose");  // validated by the logger set-up
}

TEST(ConfigFile, RuntimeNamesInCapitals) {
  auto c = loadConfigFrom(R"(
[SORVANE-CONTAINER-RUNTIME]
MODE = "legacy"
Root = "/mixed-case-is-not-matched"
runtimes = []
[SORVANE-SGPU-MANAGER]
debug = "/caps-only-for-the-runtime-table"
)");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->QZContainerRuntimeConfig.Mode, "legacy");
  EXPECT_EQ(c->QZContainerRuntimeConfig.Root, "");
  EXPECT_TRUE(c->QZContainerRuntimeConfig.Runtimes.empty());
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.DebugFilePath, "/dev/null");
}

TEST(ConfigFile, WrongTypesInTheRuntimeTableNestThreeMessages) {
  const char* cases[] = {
      "[sorvane-container-runtime]\nruntimes = \"x\"\n",
      "[sorvane-container-runtime]\nmode = 3\n",
      "[sorvane-container-runtime]\nmodes = 1\n",
      "[sorvane-container-runtime]\nruntimes = [\"a\", 2]\n",
      "[sorvane-container-runtime.modes]\ncdi = \"x\"\n",
      "[sorvane-container-runtime.modes.cdi]\nspec-dirs = \"x\"\n",
      "sorvane-container-runtime = 5\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TestRun t;
    t.root.writeFile(kFile, text);
    auto c = GetConfig(t.env);
    ASSERT_FALSE(c);
    const std::string prefix =
        "failed to read config values: failed to load sorvane-container-runtime config: "
        "failed to unmarshal runtime config: incompatible types: TOML key \"sorvane-container-runtime";
    EXPECT_EQ(c.error().text().rfind(prefix, 0), 0u) << c.error().text();
  }
}

TEST(ConfigFile, NonTextValuesOfTheKeyReadersKeepTheDefault) {
  auto c = loadConfigFrom("[sorvane-sgpu-manager]\ndebug = 1\nlog-level = [\"debug\"]\n[sorvane-ctk]\npath = {}\n");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.DebugFilePath, "/dev/null");
  EXPECT_EQ(c->QZScalableGPUManagerCLIConfig.LogLevel, "info");
  EXPECT_EQ(c->QZCTKConfig.Path, "/usr/bin/vesk/sorvane-ctk");
}

TEST(ConfigFile, ReadersWithoutADocumentGiveTheirDefaults) {
  expectDefaults(*getConfigFrom(nullptr));
  EXPECT_EQ(getRuntimeConfigFrom(nullptr)->Mode, "auto");
  EXPECT_EQ(getCTKConfigFrom(nullptr).Path, "/usr/bin/vesk/sorvane-ctk");
}

TEST(ConfigFile, RecordText) {
  Config c = getDefaultConfig();
  c.QZCTKConfig.UpdateURL = "https://h/driver_caps_config.yaml";
  c.QZContainerRuntimeConfig.Modes.CDI.SpecDirs = {"/a", "/b"};
  EXPECT_EQ(recordText(c),
            "&{QZContainerRuntimeConfig:{LogConfig:{DebugFilePath:/dev/null LogLevel:info} Root: "
            "RuntimePath:/usr/bin/vesk/runc Runtimes:[docker-runc runc] Mode:auto Modes:{CDI:{SpecDirs:[/a /b]}}} "
            "QZVirtualGPUManagerCLIConfig:{DebugFilePath:/dev/null LogLevel:info} "
            "QZScalableGPUManagerCLIConfig:{DebugFilePath:/dev/null LogLevel:info} "
            "QZCTKConfig:{LogConfig:{DebugFilePath:/dev/null LogLevel:info} Path:/usr/bin/vesk/sorvane-ctk "
            "UpdateURL:https://h/driver_caps_config.yaml}}");
}

}  // namespace
}  // namespace qztk::config
