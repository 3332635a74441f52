/*
 * Checks how executables are found by name through PATH and a root directory. The fixture lays out
 * files that must be accepted beside ones that must be rejected, and the tests set PATH in t.env
 * before building the locator that is to use it. Locate tries the prefixes in order and gives back
 * the accepted paths or an error. Why a candidate was passed over can be read only in the debug
 * log, which ends up in t.err.
 */
#include <gtest/gtest.h>

#include "internal/lookup/ldcache.h"
#include "internal/lookup/locator.h"
#include "internal/testing/temp_root.h"

namespace qztk::lookup {
namespace {

using testing::TestRun;

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useUtc();
    t.root.writeFile("/opt/a/tool", "", 0755);
    t.root.writeFile("/opt/b/tool", "", 0001);  // only the others' execute bit
    t.root.writeFile("/opt/c/tool", "", 0644);
    // A directory normally carries execute bits too, so it has to be rejected by its type and not
    // by its mode.
    t.root.mkdirs("/opt/d/tool");
    t.root.writeFile("/r/usr/bin/tool", "", 0700);
    log = std::make_shared<logger::LeveledLogger>(t.err, t.err, t.env.clock);
    // At the default level, info, the messages about the candidates would be dropped.
    log->setLevel(logger::Level::kDebug);
  }
  TestRun t;
  std::shared_ptr<logger::LeveledLogger> log;
};

TEST_F(LocatorTest, PrefixesFromThePathAndTheRoot) {
  EXPECT_TRUE(NewExecutableLocator(log, t.env, "")->prefixes().empty());
  t.env.vars["PATH"] = "/opt/a/::/opt/b";
  // The empty element between the two colons is kept as an empty prefix.
  EXPECT_EQ(NewExecutableLocator(log, t.env, "")->prefixes(), (std::vector<std::string>{"/opt/a", "", "/opt/b"}));
  // The root goes in front of each PATH entry, so the empty one becomes /r itself, and six fixed
  // directories follow. Without a root these six are not added.
  EXPECT_EQ(NewExecutableLocator(log, t.env, "/r")->prefixes(),
            (std::vector<std::string>{"/r/opt/a", "/r", "/r/opt/b", "/r/usr/local/sbin", "/r/usr/local/bin",
                                      "/r/usr/sbin", "/r/usr/bin", "/r/sbin", "/r/bin"}));
}

TEST_F(LocatorTest, EveryAcceptedCandidateInPrefixOrder) {
  // d and c are tried first and rejected, the one as a directory, the other for want of an execute
  // bit. The search goes on after the first hit, so b and a are both returned.
  t.env.vars["PATH"] = "/opt/d:/opt/c:/opt/b:/opt/a";
  auto found = NewExecutableLocator(log, t.env, "")->Locate("tool");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, (std::vector<std::string>{"/opt/b/tool", "/opt/a/tool"}));
  EXPECT_NE(t.err->str().find("level=debug msg=\"Checking candidate '/opt/d/tool'\""), std::string::npos);
  EXPECT_NE(t.err->str().find("msg=\"Candidate '/opt/d/tool' does not meet requirements: specified path "
                              "'/opt/d/tool' is a directory\""),
            std::string::npos);
  EXPECT_NE(t.err->str().find("specified file '/opt/c/tool' is not executable"), std::string::npos);

  auto under = NewExecutableLocator(log, t.env, "/r")->Locate("tool");
  ASSERT_TRUE(under);
  EXPECT_EQ(*under, std::vector<std::string>{"/r/usr/bin/tool"});
}

TEST_F(LocatorTest, Failures) {
  EXPECT_EQ(NewExecutableLocator(log, t.env, "")->Locate("tool").error().text(), "file tool not found");
  t.env.vars["PATH"] = "/opt/a";
  // An empty name ends as an ordinary miss; the two spaces in the text surround the empty name.
  EXPECT_EQ(NewExecutableLocator(log, t.env, "")->Locate("").error().text(), "file  not found");
  auto dir = NewExecutableLocator(log, t.env, "")->Locate("/opt/d/tool");
  EXPECT_EQ(dir.error().text(),
            "absolute path /opt/d/tool is not an executable file: specified path '/opt/d/tool' is a directory");
  // A name with a slash is checked as a path and not searched for under the prefixes. The message
  // says absolute even for this relative one.
  auto rel = NewExecutableLocator(log, t.env, "")->Locate("opt/none");
  // Finding the text at position 0 makes this a prefix check, which leaves the system's own error
  // text open.
  EXPECT_EQ(rel.error().text().rfind("absolute path opt/none is not an executable file: error getting info for "
                                     "opt/none: stat opt/none: ",
                                     0),
            0u);
  auto ok = NewExecutableLocator(log, t.env, "")->Locate("/opt/b/tool");
  EXPECT_EQ(*ok, std::vector<std::string>{"/opt/b/tool"});
  EXPECT_EQ(ldcache::errInvalidCache().text(), "invalid ld.so.cache file");
}

}  // namespace
}  // namespace qztk::lookup
