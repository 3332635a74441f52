/*
 * Runs the command line parser over a small command tree whose handlers record what reached them:
 * the command's name, its flag texts and the extra arguments. exec() empties the name and the
 * values first, so an empty ran afterwards means that no handler was called. The extras and both
 * writers carry over from one call to the next, so a test that checks output twice has to clear
 * the writer itself.
 */
#include <gtest/gtest.h>

#include "internal/cli/command_line.h"

namespace qztk::cli {
namespace {

// A small tree shaped like the programs': a command with required and
// optional flags, an alias, and a command without flags.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Command& create = cli.add("create", "Create a thing", {}, [this](Command& c) { return record(c); });
    cli.addFlag(create, {"index", "i", "The index (required)", "0", FlagKind::kUnsigned, true});
    cli.addFlag(create, {"uuid", "u", "The UUID (required)", "", FlagKind::kText, true});
    cli.addFlag(create, {"memory", "m", "The size (required)", "0", FlagKind::kUnsigned, true});
    cli.addFlag(create, {"weight", "w", "The weight (optional)", "1", FlagKind::kUnsigned, false});
    Command& ls = cli.add("ls", "List things", {"list"}, [this](Command& c) { return record(c); });
    cli.addFlag(ls, {"index", "i", "The index (optional)", "0", FlagKind::kUnsigned, false});
  }
  Error record(Command& c) {
    // This is the command's own name even when it was called by an alias: "list" records "ls".
    ran = c.name();
    for (const char* f : {"index", "uuid", "memory", "weight"}) {
      // ls defines only index, so the other flags are skipped there.
      if (c.hasFlag(f)) values[f] = c.flagText(f);
    }
    extras = c.extras();
    return {};
  }
  Error exec(std::vector<std::string> args) {
    ran.clear();
    values.clear();
    return cli.execute(args, out, err);
  }

  CommandLine cli{"prog", "The Program"};
  StringWriter out;
  StringWriter err;
  std::string ran;
  std::map<std::string, std::string> values;
  std::vector<std::string> extras;
};

TEST_F(CommandLineTest, RequiredFlagsAreNamedInNameOrder) {
  Error e = exec({"create", "-u", "abcdefghijkl"});
  // uuid was given and weight is optional, so neither is listed.
  EXPECT_EQ(e.text(), "required flag(s) \"index\", \"memory\" not set");
  EXPECT_EQ(ran, "");
}

TEST_F(CommandLineTest, UnsignedFlagsTakePrefixesAndComeBackDecimal) {
  // The three flags cover the forms "--name value", "-n value" and "--name=value". 0b101 is 4 + 1
  // = 5.
  ASSERT_FALSE(exec({"create", "--index", "0x1", "-u", "abcdefghijkl", "--memory=0b101"}));
  EXPECT_EQ(ran, "create");
  EXPECT_EQ(values["index"], "1");
  EXPECT_EQ(values["memory"], "5");
  EXPECT_EQ(values["weight"], "1");  // default
  // 4294967297 is 2^32 + 1, which shows that the parser does not cut values to 32 bits. The
  // leading zero makes 017 octal: 8 + 7 = 15.
  ASSERT_FALSE(exec({"create", "-i", "4294967297", "-u", "x", "-m", "017"}));
  EXPECT_EQ(values["index"], "4294967297");
  EXPECT_EQ(values["memory"], "15");
  Error bad = exec({"create", "-i", "-1", "-u", "x", "-m", "1"});
  EXPECT_TRUE(bad);
  Error word = exec({"create", "-i", "two", "-u", "x", "-m", "1"});
  EXPECT_EQ(word.text(), "invalid argument \"two\" for \"-i, --index\" flag: parsing \"two\": invalid syntax");
  EXPECT_EQ(ran, "");
}

TEST_F(CommandLineTest, AliasesExtrasAndTheEndOfOptions) {
  ASSERT_FALSE(exec({"list", "some", "words"}));
  EXPECT_EQ(ran, "ls");
  EXPECT_EQ(values["index"], "0");
  EXPECT_EQ(extras, (std::vector<std::string>{"some", "words"}));
  EXPECT_TRUE(exec({"ls", "--debug"}));
  // After "--" the same --debug that was just refused is an ordinary extra argument.
  ASSERT_FALSE(exec({"ls", "--", "--debug", "--log", "/tmp/x.log"}));
  EXPECT_EQ(extras, (std::vector<std::string>{"--debug", "--log", "/tmp/x.log"}));
}

TEST_F(CommandLineTest, ParsingTwiceStartsAfresh) {
  ASSERT_FALSE(exec({"ls", "-i", "3"}));
  EXPECT_EQ(values["index"], "3");
  // A value left over from the first parse would show here as "3".
  ASSERT_FALSE(exec({"ls"}));
  EXPECT_EQ(values["index"], "0");
}

TEST_F(CommandLineTest, HelpAndUsage) {
  // Help succeeds although none of the required flags is given.
  ASSERT_FALSE(exec({"create", "--help"}));
  EXPECT_NE(out.str().find("The index (required)"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  // Without this the help text from the first call would still be in out and the next check on it
  // would fail.
  out.clear();
  ASSERT_FALSE(exec({}));
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("Create a thing"), std::string::npos);
  EXPECT_EQ(ran, "");
}

}  // namespace
}  // namespace qztk::cli
