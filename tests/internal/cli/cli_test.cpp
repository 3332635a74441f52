/*
 * Runs whole argument lists through a CommandLine and checks which command ran, with which flag
 * values and words, and what was printed. The fixture builds a tree of two commands whose shared
 * action copies what it receives into members for the tests to read. Failures come back as an
 * Error and are not printed, help goes to the output writer, and the usage of a call without
 * arguments goes to the error writer. The later tests cover the built-in help and completion
 * commands, with the bash script run in a real bash.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "internal/cli/command_line.h"
#include "internal/testing/temp_root.h"

namespace qztk::cli {
namespace {

// A small tree shaped like the programs': a command with required and
// optional flags, an alias, and a command without flags.
class CommandLineTest : public ::testing::Test {
 protected:
  // Each flag is given as name, short form, description, default, kind and whether it is required.
  // create needs three of its flags and has a default of 1 for weight; ls can also be called as
  // list and needs none. Both actions capture this, so the fixture must outlive the runs.
  void SetUp() override {
    Command& create = cli.add("create", "Create a thing", {}, [this](Command& c) { return record(c); });
    cli.addFlag(create, {"index", "i", "The index (required)", "0", FlagKind::kUnsigned, true});
    cli.addFlag(create, {"uuid", "u", "The UUID (required)", "", FlagKind::kText, true});
    cli.addFlag(create, {"memory", "m", "The size (required)", "0", FlagKind::kUnsigned, true});
    cli.addFlag(create, {"weight", "w", "The weight (optional)", "1", FlagKind::kUnsigned, false});
    Command& ls = cli.add("ls", "List things", {"list"}, [this](Command& c) { return record(c); });
    cli.addFlag(ls, {"index", "i", "The index (optional)", "0", FlagKind::kUnsigned, false});
  }
  // The action shared by the commands. It asks hasFlag() first because ls defines index alone, so
  // a flag the command lacks leaves no entry in values. Flags left out on the command line are
  // recorded with their defaults. The empty Error it returns means success.
  Error record(Command& c) {
    ran = c.name();
    for (const char* f : {"index", "uuid", "memory", "weight"}) {
      if (c.hasFlag(f)) values[f] = c.flagText(f);
    }
    extras = c.extras();
    return {};
  }
  // Clears what the last action recorded, so an empty ran afterwards proves that no action was
  // reached. out, err and extras are not reset: a test that compares the output of several runs
  // must clear out itself.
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

// Every missing flag is reported at once and not just the first; uuid was given and so is not
// named.
TEST_F(CommandLineTest, RequiredFlagsAreNamedInNameOrder) {
  Error e = exec({"create", "-u", "abcdefghijkl"});
  EXPECT_EQ(e.text(), "required flag(s) \"index\", \"memory\" not set");
  EXPECT_EQ(ran, "");
}

TEST_F(CommandLineTest, UnsignedFlagsTakePrefixesAndComeBackDecimal) {
  ASSERT_FALSE(exec({"create", "--index", "0x1", "-u", "abcdefghijkl", "--memory=0b101"}));
  EXPECT_EQ(ran, "create");
  EXPECT_EQ(values["index"], "1");
  EXPECT_EQ(values["memory"], "5");
  EXPECT_EQ(values["weight"], "1");  // default
  // 4294967297 is 2^32 + 1, so it shows that values are not cut to 32 bits. 017 has a leading zero
  // and is read as octal: 8 + 7 = 15.
  ASSERT_FALSE(exec({"create", "-i", "4294967297", "-u", "x", "-m", "017"}));
  EXPECT_EQ(values["index"], "4294967297");
  EXPECT_EQ(values["memory"], "15");
  // "-1" is taken as the value of -i and then refused, since the flag is unsigned.
  Error bad = exec({"create", "-i", "-1", "-u", "x", "-m", "1"});
  EXPECT_TRUE(bad);
  Error word = exec({"create", "-i", "two", "-u", "x", "-m", "1"});
  EXPECT_EQ(word.text(), "invalid argument \"two\" for \"-i, --index\" flag: parsing \"two\": invalid syntax");
  EXPECT_EQ(ran, "");
}

// The short and the long form of a flag set the same value, whichever comes last. In the third row
// index goes from 1 to 7 and then to octal 010, which is 8. An "=" after a short flag is a
// separator and not part of the value.
TEST_F(CommandLineTest, FlagValuesInEveryFormAndTheLastOneWins) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> values;
    std::vector<std::string> extras;
  };
  const Case cases[] = {
      {{"create", "-i=5", "-u=abcdefghijkl", "-m=0x10"},
       {{"index", "5"}, {"uuid", "abcdefghijkl"}, {"memory", "16"}, {"weight", "1"}},
       {}},
      // The text after "=" may be empty.
      {{"create", "-u=", "--index=0b10", "-m1"}, {{"index", "2"}, {"uuid", ""}, {"memory", "1"}}, {}},
      {{"create", "--index=1", "-u", "x", "-m", "1", "-i", "7", "--uuid=y", "-u", "z", "-i=010"},
       {{"index", "8"}, {"uuid", "z"}, {"memory", "1"}, {"weight", "1"}},
       {}},
      // A value is the next argument as it stands, even one that looks like a flag.
      {{"create", "-u", "-i=3", "-i=4", "-m", "9"},
       {{"index", "4"}, {"uuid", "-i=3"}, {"memory", "9"}, {"weight", "1"}},
       {}},
      {{"list", "-i", "3", "--index=4"}, {{"index", "4"}}, {}},
      {{"ls", "-i5", "-i=6", "word", "--", "-i=7", "--index=8"}, {{"index", "6"}}, {"word", "-i=7", "--index=8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Error e = exec(c.args);
    ASSERT_FALSE(e) << e.text();
    // Only the flags listed in the row are compared, so a row may leave out a default that does
    // not matter to it.
    for (const auto& [flag, value] : c.values) EXPECT_EQ(values[flag], value) << flag;
    EXPECT_EQ(extras, c.extras);
  }
}

// The text names both spellings of the flag, whichever one was typed. An earlier valid value does
// not excuse a later flag without one, as in "ls -i 1 -i".
TEST_F(CommandLineTest, FlagFailuresInPlainWords) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"create", "-i"}, "flag -i/--index needs a value"},
      {{"create", "-i", "1", "-u"}, "flag -u/--uuid needs a value"},
      {{"create", "-u", "x", "-m", "1", "--weight"}, "flag -w/--weight needs a value"},
      {{"ls", "--index"}, "flag -i/--index needs a value"},
      {{"ls", "-i", "1", "-i"}, "flag -i/--index needs a value"},
      {{"create", "-i=x", "-u", "a", "-m", "1"},
       "invalid argument \"x\" for \"-i, --index\" flag: parsing \"x\": invalid syntax"},
      {{"ls", "--index="}, "invalid argument \"\" for \"-i, --index\" flag: parsing \"\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(exec(c.args).text(), c.text);
    EXPECT_EQ(ran, "");
  }
  // The failure travels in the returned Error alone; printing it is left to the caller.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// The first argument that nothing takes is named, with what is wrong with
// it; a flag's value is never taken for a flag, and help still wins.
TEST_F(CommandLineTest, UnknownCommandsAndFlagsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* text;  // empty: no failure
  };
  // A "--" before the command ends the program's own options, so "--debug" after it is looked up
  // as a command, while "ls" after it still parses its flags. A lone "-" is an ordinary word. In
  // "-u --bogus" the second word is the value of -u, and -h makes the run succeed despite the
  // unknown flag beside it.
  const Case cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"ls", "word", "--bogus", "-x"}, "unknown flag: --bogus"},
      {{"ls", "-x", "--bogus"}, "unknown flag: -x"},
      {{"ls", "--bogus=--index"}, "unknown flag: --bogus"},
      {{"-q", "create"}, "unknown flag: -q"},
      {{"--", "--debug", "ls"}, "unknown command \"--debug\""},
      {{"create", "-i", "1", "-u", "--bogus", "-m", "1"}, ""},
      {{"ls", "--bogus", "-h"}, ""},
      {{"ls", "-", "--", "--bogus"}, ""},
      {{"--", "ls", "-i=2"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // An Error without a failure has an empty text, so one comparison covers the rows that succeed
    // too.
    EXPECT_EQ(exec(c.args).text(), c.text);
  }
  // The value comes from the last row, the one run of ls with -i=2.
  EXPECT_EQ(values["index"], "2");
  EXPECT_EQ(err.str(), "");
}

// The placeholder after a flag is its long name in capitals, not the name of a type. The default
// is shown for weight, and the required flags show none.
TEST_F(CommandLineTest, HelpNamesValuesByTheirFlags) {
  ASSERT_FALSE(exec({"create", "-h"}));
  EXPECT_EQ(out.str(),
            "Create a thing\n"
            "Usage: create [OPTIONS] [...]\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  -i,--index INDEX            The index (required)\n"
            "  -u,--uuid UUID              The UUID (required)\n"
            "  -m,--memory MEMORY          The size (required)\n"
            "  -w,--weight WEIGHT          The weight (optional) (default 1)\n"
            "\n"
            "\n");
  // The writer appends, so without clearing the next comparison would still see the help of
  // create.
  out.clear();
  ASSERT_FALSE(exec({"help", "help"}));
  EXPECT_EQ(out.str(),
            "Help about any command\n"
            "Usage: help [OPTIONS] [command...]\n"
            "\n"
            "Positionals:\n"
            "  command ...                 The command to show the help of\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"ls", "-h"}, {"help", "list"}, {"completion", "--help"}}) {
    out.clear();
    ASSERT_FALSE(exec(args));
    // These are type names a parser library could print as placeholders; finding one would mean
    // that a flag or an argument lost its own label.
    for (const char* type : {"TEXT", "UINT"}) {
      EXPECT_EQ(out.str().find(type), std::string::npos) << type << "\n" << out.str();
    }
  }
}

// A command called by its alias still reports its main name, ls. The unknown --debug fails as a
// flag, but after "--" the same word is passed on as an extra, and the "--" itself is dropped.
TEST_F(CommandLineTest, AliasesExtrasAndTheEndOfOptions) {
  ASSERT_FALSE(exec({"list", "some", "words"}));
  EXPECT_EQ(ran, "ls");
  EXPECT_EQ(values["index"], "0");
  EXPECT_EQ(extras, (std::vector<std::string>{"some", "words"}));
  EXPECT_TRUE(exec({"ls", "--debug"}));
  ASSERT_FALSE(exec({"ls", "--", "--debug", "--log", "/tmp/x.log"}));
  EXPECT_EQ(extras, (std::vector<std::string>{"--debug", "--log", "/tmp/x.log"}));
}

// The words the parser reads as flags that nothing defines, and those after
// the command's "--", in a whole argument vector: never the program name, a
// flag's value or the command's own flags.
TEST_F(CommandLineTest, ForeignFlagsAreTheWordsTheParserReadsAsUnknownFlags) {
  // One expected mark for each element of argv, the program name included, so both vectors have
  // the same length.
  struct Case {
    std::vector<std::string> argv;
    std::vector<bool> foreign;
  };
  // What a word is depends on what stands before it. In "-u -- --log x" the "--" is the value of
  // -u, so options go on and --log is marked but x is not; in "-u id -- --log x" it ends the
  // options and both words after it are marked. The same text in "-w=--log" or "-i--log" is a
  // value and stays unmarked. Without a known command, as with "nosuch" or "-- --log", nothing is
  // marked.
  const Case cases[] = {
      {{"--log", "x"}, {false, false}},
      {{"prog", "--debug", "ls", "--log", "x"}, {false, true, false, true, false}},
      {{"prog", "create", "-u", "--log=x", "-i", "--debug", "-w=--log"},
       {false, false, false, false, false, false, false}},
      {{"prog", "create", "--uuid", "--log", "y", "--log-format=json"}, {false, false, false, false, false, true}},
      {{"prog", "ls", "-i--log", "--", "--debug"}, {false, false, false, false, true}},
      {{"prog", "create", "-u", "--", "--log", "x"}, {false, false, false, false, true, false}},
      {{"prog", "create", "-u", "id", "--", "--log", "x"}, {false, false, false, false, false, true, true}},
      {{"prog", "--", "ls", "--log", "x"}, {false, false, false, true, false}},
      {{"prog", "--", "--log", "ls"}, {false, false, false, false}},
      {{"prog", "nosuch", "--log", "x"}, {false, false, false, false}},
      {{"prog", "ls", "-h", "---debug", "-", "word"}, {false, false, false, true, false, false}},
      {{"prog", "help", "--version"}, {false, false, true}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(cli.foreignFlags(c.argv), c.foreign);
  }
}

// The tree is reused between runs, so a value given in one must not remain as the default of the
// next: index goes from 3 back to 0.
TEST_F(CommandLineTest, ParsingTwiceStartsAfresh) {
  ASSERT_FALSE(exec({"ls", "-i", "3"}));
  EXPECT_EQ(values["index"], "3");
  ASSERT_FALSE(exec({"ls"}));
  EXPECT_EQ(values["index"], "0");
}

// One CommandLine serves several runs here, and neither a run nor a later add() may lose commands,
// flags or their order.
TEST_F(CommandLineTest, RunsOfOneCommandLeaveTheTreeWhole) {
  // Another command's name after the command is one of its words.
  ASSERT_FALSE(exec({"ls", "create", "-i", "2"}));
  EXPECT_EQ(ran, "ls");
  EXPECT_EQ(values["index"], "2");
  EXPECT_EQ(extras, std::vector<std::string>{"create"});
  // The texts after a run list every command, in their order.
  ASSERT_FALSE(exec({"-h"}));
  // A copy is kept because the writer is cleared further down. The runs before this one printed
  // nothing, so the text is the help alone.
  const std::string help = out.str();
  // The spaces around the name tie the search to the line that lists the command, since the bare
  // word could also occur in a description.
  const size_t create = help.find("  create ");
  ASSERT_NE(create, std::string::npos) << help;
  EXPECT_LT(create, help.find("  ls, list "));
  EXPECT_LT(help.find("  ls, list "), help.find("  completion "));
  EXPECT_EQ(cli.usage(), help);
  ASSERT_FALSE(exec({"create", "-i", "1", "-u", "x", "-m", "2"}));
  EXPECT_EQ(ran, "create");
  ASSERT_FALSE(exec({"list"}));
  EXPECT_EQ(values["index"], "0");
  // A command added after runs takes part in the next one, and in the texts.
  Command& rm = cli.add("rm", "Remove a thing", {}, [this](Command& c) { return record(c); });
  cli.addFlag(rm, {"uuid", "u", "The UUID", "", FlagKind::kText, false});
  ASSERT_FALSE(exec({"rm", "-u", "y"}));
  EXPECT_EQ(ran, "rm");
  EXPECT_EQ(values["uuid"], "y");
  EXPECT_NE(cli.usage().find("Remove a thing"), std::string::npos);
  out.clear();
  ASSERT_FALSE(exec({"rm", "--help"}));
  EXPECT_NE(out.str().find("The UUID"), std::string::npos) << out.str();
}

// Help that was asked for goes to out. A call without arguments is not a failure either, but its
// usage goes to err and no command runs.
TEST_F(CommandLineTest, HelpAndUsage) {
  ASSERT_FALSE(exec({"create", "--help"}));
  EXPECT_NE(out.str().find("The index (required)"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  out.clear();
  ASSERT_FALSE(exec({}));
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("Create a thing"), std::string::npos);
  EXPECT_EQ(ran, "");
}

// The two ways to ask for help must give the same text, for aliases and for the built-in commands
// as well.
TEST_F(CommandLineTest, HelpCommandPrintsWhatDashHPrints) {
  struct Case {
    std::vector<std::string> help;
    std::vector<std::string> dashH;
  };
  const Case cases[] = {
      {{"help"}, {"-h"}},
      {{"help", "create"}, {"create", "-h"}},
      {{"help", "list"}, {"ls", "--help"}},
      {{"help", "help"}, {"help", "-h"}},
      {{"help", "completion"}, {"completion", "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help.size() > 1 ? c.help[1] : "root");
    out.clear();
    ASSERT_FALSE(exec(c.help));
    EXPECT_EQ(ran, "");
    const std::string viaHelp = out.str();
    out.clear();
    ASSERT_FALSE(exec(c.dashH));
    EXPECT_EQ(viaHelp, out.str());
    // Without this check two empty outputs would count as equal.
    EXPECT_FALSE(viaHelp.empty());
    EXPECT_EQ(err.str(), "");
  }
  out.clear();
  ASSERT_FALSE(exec({"help"}));
  EXPECT_NE(out.str().find("Create a thing"), std::string::npos) << out.str();
}

// All the words after help are read as one command path, so the failure names "create more"
// although create itself exists.
TEST_F(CommandLineTest, HelpOfAnUnknownCommandFails) {
  Error e = exec({"help", "nosuch"});
  EXPECT_EQ(e.text(), "The following command was not found: nosuch");
  EXPECT_EQ(exec({"help", "create", "more"}).text(), "The following command was not found: create more");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// The built-in commands come after the program's own, completion before help.
TEST_F(CommandLineTest, UsageListsHelpAndCompletionAfterTheProgramsCommands) {
  const std::string usage = cli.usage();
  const size_t ls = usage.find("  ls, list ");
  const size_t completion = usage.find("  completion ");
  const size_t help = usage.find("  help ");
  ASSERT_NE(ls, std::string::npos) << usage;
  ASSERT_NE(completion, std::string::npos) << usage;
  ASSERT_NE(help, std::string::npos) << usage;
  EXPECT_LT(ls, completion);
  EXPECT_LT(completion, help);
  EXPECT_NE(usage.find("Generate the autocompletion script for the specified shell\n"), std::string::npos);
  EXPECT_NE(usage.find("Help about any command\n"), std::string::npos);
  // Running the tree adds nothing twice.
  ASSERT_FALSE(exec({}));
  // The usage printed by a run must equal the text taken before it, so a built-in command listed a
  // second time would show here.
  EXPECT_EQ(err.str(), usage);
}

// Shell names are matched with their case, so "Bash" is refused. A valid shell uses up the first
// word, and the text for the rest turns plural from two words on.
TEST_F(CommandLineTest, CompletionNeedsOneKnownShell) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {{"completion"}, "A shell is required: bash, zsh or fish"},
      {{"completion", "tcsh"}, "The following shell is not supported: tcsh; use bash, zsh or fish"},
      {{"completion", "Bash"}, "The following shell is not supported: Bash; use bash, zsh or fish"},
      {{"completion", "bash", "zsh"}, "The following argument was not expected: zsh"},
      {{"completion", "bash", "zsh", "fish"}, "The following arguments were not expected: zsh fish"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec(c.args).text(), c.text);
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(CommandLineTest, CompletionScriptsNameTheTree) {
  struct Case {
    const char* shell;
    std::vector<std::string> mentions;
  };
  // The completion function is named after the program, _prog for prog. The zsh script goes
  // through bashcompinit and registers the same function. The fish script has separate lines for
  // commands and flags, where a flag's condition lists the command with its alias, "ls list", so
  // that both names complete alike.
  const Case cases[] = {
      {"bash",
       {"complete -F _prog prog\n", " create", " ls", " list", " completion", " help", "-i", "--index", "-u", "--uuid",
        "-m", "--memory", "-w", "--weight", "--help", "ls|list)", "bash zsh fish"}},
      {"zsh", {"bashcompinit", "complete -F _prog prog\n", " list", "--weight", "ls|list)"}},
      {"fish",
       {"complete -c prog -n '__fish_use_subcommand' -a list -d 'List things'\n",
        "complete -c prog -n '__fish_seen_subcommand_from ls list' -s i -l index -r -d 'The index (optional)'\n",
        "complete -c prog -n '__fish_seen_subcommand_from create' -s w -l weight -r -d 'The weight (optional)'\n",
        "complete -c prog -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'\n",
        "complete -c prog -n '__fish_seen_subcommand_from help' -a 'create ls list completion help'\n", "-l help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    out.clear();
    ASSERT_FALSE(exec({"completion", c.shell}));
    for (const auto& m : c.mentions) EXPECT_NE(out.str().find(m), std::string::npos) << m << "\n" << out.str();
    // The command prints the text completion() returns and nothing more; the star takes the script
    // out of the result.
    EXPECT_EQ(out.str(), *cli.completion(c.shell));
    EXPECT_EQ(ran, "");
  }
}

TEST_F(CommandLineTest, FishDescriptionsAreQuoted) {
  CommandLine other{"tool", "A Tool"};
  other.add("go", "It's a \\ test", {}, [](Command&) { return Error{}; });
  auto script = other.completion("fish");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("-a go -d 'It\\'s a \\\\ test'\n"), std::string::npos) << *script;
}

// The bash script run by bash: what it offers at a few cursor positions.
TEST_F(CommandLineTest, BashScriptCompletesInBash) {
  qztk::testing::TempRoot root;
  root.writeFile("/completion.bash", *cli.completion("bash"));
  // The shell function t plays the part of bash: its arguments become COMP_WORDS, COMP_CWORD
  // points at the last of them, and after _prog ran the offers are printed in brackets. The last
  // argument is the word under the cursor, so "" asks for a new word. The script is in single
  // quotes for the outer shell and so must contain none itself. 2>&1 brings bash's error messages
  // into the compared text, where they fail the test.
  const std::string cmd = std::string("bash --norc --noprofile -c 'source ") + root.host("/completion.bash") +
                          "; t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); "
                          "_prog; echo \"[${COMPREPLY[*]}]\"; }; "
                          "t prog \"\"; t prog l; t prog create --w; t prog list -i \"\"; t prog help c; "
                          "t prog completion z; t prog nosuch \"\"' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) got.append(buf, n);
  pclose(p);
  // One line per call of t, in order. "l" offers both the command and its alias, --w narrows down
  // to one flag, a value after -i has no offers, and an unknown command gets none either.
  EXPECT_EQ(got,
            "[-h --help create ls list completion help]\n"
            "[ls list]\n"
            "[--weight]\n"
            "[]\n"
            "[create completion]\n"
            "[zsh]\n"
            "[]\n");
}

}  // namespace
}  // namespace qztk::cli
