// The programs' command tree over the command-line parser.
//
// Commands are subcommands of the root with aliases and local flags.  The
// parser's own error and usage printing is silenced: every failure comes back
// as an Error whose text is the parser's message (or, for required flags, our
// own "required flag(s) ... not set").  -h/--help prints the help text on
// standard output; the root alone prints its usage on standard error; extra
// positional words are accepted and ignored.  A word where a command belongs
// fails with `unknown command "word"`, a flag that the command does not
// define with "unknown flag: --name" (or "-n").
//
// A flag's value is the text after "=" ("-u=x", "--uuid=x"), the rest of a
// short flag ("-ux") or the next argument ("-u x", whatever it looks like);
// a flag given twice takes the last value; a flag at the very end lacks its
// value ("flag -u/--uuid needs a value").  No message and no help text shows
// the parser's own type names.
//
// Every tree also gets two commands of its own, listed after the program's:
// `help [command ...]` prints what -h on that command prints, and
// `completion <shell>` prints a bash, zsh or fish completion script for the
// tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/parse.h"
#include "internal/base/writer.h"

namespace CLI {
class App;
}

namespace qztk::cli {

class Command;
using Action = std::function<Error(Command&)>;

enum class FlagKind {
  kText,
  kUnsigned,  // an unsigned number of up to 64 bits in the flag syntax (0x, 0o, 0b, leading 0)
};

struct FlagSpec {
  std::string longName;
  std::string shortName;  // one letter, or empty
  std::string usage;
  std::string defaultText;
  FlagKind kind = FlagKind::kText;
  bool required = false;
  std::string valueName = {};  // the value's name in the help; empty: the long name in capitals
};

class Command {
 public:
  const std::string& name() const { return name_; }
  // Whether the command defines the flag.
  bool hasFlag(std::string_view longName) const;
  // The flag's text: what was given, else its default.
  std::string flagText(std::string_view longName) const;
  // An unsigned flag's value, re-read from its decimal text.
  Result<uint64_t> flagUint(std::string_view longName) const;
  // Whether the flag was given on the command line.
  bool flagGiven(std::string_view longName) const;
  // The positional words after the command (ignored by the programs).
  const std::vector<std::string>& extras() const { return extras_; }

 private:
  friend class CommandLine;
  struct Flag {
    FlagSpec spec;
    std::string value;  // as given
    bool given = false;
  };
  // The flag of that long or one-letter name, or null.
  const Flag* findFlag(std::string_view longName, std::string_view shortName) const;
  enum class Builtin { kNone, kHelp, kCompletion };
  // Whether the word names the command or one of its aliases.
  bool named(std::string_view word) const;
  std::string name_;
  std::string description_;
  std::vector<std::string> aliases_;
  std::string positional_;  // the name of the positional words, and their help
  std::string positionalHelp_;
  std::string footer_;
  Builtin builtin_ = Builtin::kNone;
  CLI::App* app_ = nullptr;  // the command in the parser's tree, while the tree holds it
  Action action_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> extras_;
};

class CommandLine {
 public:
  CommandLine(std::string name, std::string description);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Adds a subcommand; commands appear in the usage text in the order added.
  Command& add(std::string name, std::string description, std::vector<std::string> aliases, Action action);
  void addFlag(Command& cmd, FlagSpec spec);
  // Text that the command's help shows after its flags.
  void setFooter(Command& cmd, std::string text);

  // Parses the arguments after the program name and runs the chosen
  // command's action.  Help goes to `out`, the root's usage to `err`.
  Error execute(const std::vector<std::string>& args, Writer& out, Writer& err);

  // For each argument of the whole vector (program name first, which is
  // never a flag), whether `execute` of the arguments after the program name
  // would read it as a flag that no command defines, or pass it on after the
  // chosen command's "--" as a word that every command ignores.  The first is
  // a word that starts with "-" (but "-", "--", -h and --help), stands before
  // the command's "--" and before any "--" ahead of the command, names no
  // flag of the chosen command and is no flag's value ("-u --log" gives
  // "--log" to -u; "-u -- --log" gives "--" to -u, and "--log" is marked).
  // A word where the command belongs that names none ends the marking: no
  // later word is marked ("bogus --debug", "-- --log FILE ls": nothing), and
  // `execute` fails with `unknown command "bogus"`.  The programs' raw
  // logging options count only at the marked words (logger::parseArgs).
  std::vector<bool> foreignFlags(const std::vector<std::string>& argv);

  // The root's usage text.
  std::string usage();

  // The completion script of the tree for "bash", "zsh" or "fish".
  Result<std::string> completion(std::string_view shell);

 private:
  // Adds help and completion once, after the program's own commands.
  void addBuiltins();
  Command& addCommand(std::string name, std::string description, std::vector<std::string> aliases, Action action,
                      std::string positional, std::string positionalHelp);
  // The parser's tree is built when it is needed, of every command or of the
  // one that runs: a run of one command neither builds nor tears down the
  // options of the others.  The root only ever parses its first command, so a
  // tree of that command alone parses as the whole tree does; the help and
  // usage texts, which list every command, come from a whole tree.
  void buildTree(const Command* only);  // null: every command
  void buildCommand(Command& cmd);
  void addParserFlag(Command& cmd, Command::Flag& flag);
  // Leaves the root alone in the tree: before a tree of other commands, and
  // when the commands change after a build.
  void dropTree();
  // The arguments with every flag of the chosen command spelt "--long value",
  // the command's words after "--", the message for the first argument that
  // nothing takes (empty when there is none) and the command named (or null).
  Error normalize(const std::vector<std::string>& args, std::vector<std::string>& plain, std::vector<std::string>& tail,
                  std::string& unexpected, const Command*& chosen, std::vector<bool>* foreign = nullptr) const;
  Error runHelp(const Command& cmd, Writer& out);
  Error runCompletion(const Command& cmd, Writer& out);

  enum class Tree { kRoot, kOne, kAll };  // what the parser's tree holds besides the root
  bool builtinsAdded_ = false;
  std::string name_;
  std::string description_;
  std::unique_ptr<CLI::App> root_;
  Tree tree_ = Tree::kRoot;
  const Command* treeCommand_ = nullptr;  // the one command of a kOne tree
  std::vector<std::unique_ptr<Command>> commands_;
};

}  // namespace qztk::cli
