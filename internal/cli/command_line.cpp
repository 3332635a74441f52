#include "internal/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

namespace qztk::cli {

namespace {

std::string upper(std::string_view text) {
  std::string u(text);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Every spelling that may ask for help, -h and --help and what merely starts like them.
bool isHelp(std::string_view a) {
  return a == "--help" || a.starts_with("--help=") || (a.size() >= 2 && a[0] == '-' && a[1] == 'h');
}

}  // namespace

const Command::Flag* Command::findFlag(std::string_view longName, std::string_view shortName) const {
  for (const auto& f : flags_) {
    if (!longName.empty() && f->spec.longName == longName) return f.get();
    if (!shortName.empty() && f->spec.shortName == shortName) return f.get();
  }
  return nullptr;
}

bool Command::named(std::string_view word) const {
  return word == name_ || std::find(aliases_.begin(), aliases_.end(), word) != aliases_.end();
}

bool Command::hasFlag(std::string_view longName) const {
  return std::any_of(flags_.begin(), flags_.end(), [&](const auto& f) { return f->spec.longName == longName; });
}

std::string Command::flagText(std::string_view longName) const {
  for (const auto& f : flags_) {
    if (f->spec.longName == longName) return f->given ? f->value : f->spec.defaultText;
  }
  return {};
}

bool Command::flagGiven(std::string_view longName) const {
  for (const auto& f : flags_) {
    if (f->spec.longName == longName) return f->given;
  }
  return false;
}

Result<uint64_t> Command::flagUint(std::string_view longName) const {
  return parseUint(flagText(longName), 64, syntax::kFlag);
}

CommandLine::CommandLine(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {
  dropTree();
}

void CommandLine::dropTree() {
  for (auto& c : commands_) c->app_ = nullptr;
  root_ = std::make_unique<CLI::App>(description_, name_);
  root_->require_subcommand(0, 1);
  tree_ = Tree::kRoot;
  treeCommand_ = nullptr;
}

void CommandLine::buildTree(const Command* only) {
  if (tree_ == Tree::kAll || (tree_ == Tree::kOne && treeCommand_ == only)) return;
  if (tree_ != Tree::kRoot) dropTree();
  if (only != nullptr) {
    for (auto& c : commands_) {
      if (c.get() == only) buildCommand(*c);
    }
    tree_ = Tree::kOne;
    treeCommand_ = only;
    return;
  }
  for (auto& c : commands_) buildCommand(*c);
  tree_ = Tree::kAll;
}

CommandLine::~CommandLine() = default;

Command& CommandLine::add(std::string name, std::string description, std::vector<std::string> aliases, Action action) {
  // Positional words are taken and ignored; unknown flags still fail.
  return addCommand(std::move(name), std::move(description), std::move(aliases), std::move(action), "args", "");
}

Command& CommandLine::addCommand(std::string name, std::string description, std::vector<std::string> aliases,
                                 Action action, std::string positional, std::string positionalHelp) {
  if (tree_ != Tree::kRoot) dropTree();
  auto cmd = std::make_unique<Command>();
  cmd->name_ = std::move(name);
  cmd->description_ = std::move(description);
  cmd->aliases_ = std::move(aliases);
  cmd->action_ = std::move(action);
  cmd->positional_ = std::move(positional);
  cmd->positionalHelp_ = std::move(positionalHelp);
  commands_.push_back(std::move(cmd));
  return *commands_.back();
}

void CommandLine::addFlag(Command& cmd, FlagSpec spec) {
  if (tree_ != Tree::kRoot) dropTree();
  auto flag = std::make_unique<Command::Flag>();
  flag->spec = std::move(spec);
  cmd.flags_.push_back(std::move(flag));
}

void CommandLine::setFooter(Command& cmd, std::string text) {
  if (tree_ != Tree::kRoot) dropTree();
  cmd.footer_ = std::move(text);
}

void CommandLine::buildCommand(Command& cmd) {
  cmd.app_ = root_->add_subcommand(cmd.name_, cmd.description_);
  for (const auto& a : cmd.aliases_) cmd.app_->alias(a);
  CLI::Option* words = cmd.app_->add_option(cmd.positional_, cmd.extras_, cmd.positionalHelp_);
  words->option_text("...");
  if (cmd.positionalHelp_.empty()) words->group("");
  for (auto& flag : cmd.flags_) addParserFlag(cmd, *flag);
  if (!cmd.footer_.empty()) cmd.app_->footer(cmd.footer_);
}

void CommandLine::addParserFlag(Command& cmd, Command::Flag& flag) {
  Command::Flag* f = &flag;
  std::string names = "--" + f->spec.longName;
  if (!f->spec.shortName.empty()) names = "-" + f->spec.shortName + "," + names;
  // The help line names the value by the flag (no parser type names) and
  // states a default only where it is not zero, empty or beside the point.
  std::string description = f->spec.usage;
  if (!f->spec.required && !f->spec.defaultText.empty() && f->spec.defaultText != "0") {
    description += " (default " + f->spec.defaultText + ")";
  }
  CLI::Option* opt = cmd.app_->add_option_function<std::string>(
      names,
      [f](const std::string& v) {
        f->value = v;
        f->given = true;
      },
      description);
  opt->option_text(f->spec.valueName.empty() ? upper(f->spec.longName) : f->spec.valueName);
  // A flag given twice takes its last value.
  opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  if (f->spec.kind == FlagKind::kUnsigned) {
    const std::string display =
        f->spec.shortName.empty() ? "--" + f->spec.longName : "-" + f->spec.shortName + ", --" + f->spec.longName;
    opt->transform(CLI::Validator(
        [display](std::string& v) -> std::string {
          auto n = parseUint(v, 64, syntax::kFlag);
          if (!n) return fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", v, display, n.error().text());
          v = std::to_string(*n);  // read back as decimal text
          return {};
        },
        "", "unsigned"));
  }
}

// The parser reads "-u=x" as the value "=x" and "--uuid=" as no value at
// all, and reports a missing value in its own type names.  We read a flag the
// way users of such tools expect: "-u=x", "--uuid=x", "-ux", "-u x" and
// "--uuid x" all give "x" (the value of "-u=" and "--uuid=" is empty), the
// value of "-u" or "--uuid" is the next argument whatever it looks like, and
// only a flag with no argument after it lacks its value.  So every flag of the
// chosen command reaches the parser as "--long" followed by its value;
// anything before the command is left alone, and the words after its "--"
// go to `tail`, past the parser.
//
// On the way, `unexpected` gets the message for the first argument that no
// command or flag takes: a word where a command belongs, or a flag that the
// command (or the root, which has none) does not define.  The parser finds
// the same arguments; its own message lists them in no useful order and does
// not say what is wrong with them.
//
// `foreign`, when given, is marked at every argument that the parser reads as
// a flag that neither the chosen command nor the parser itself defines, and at
// every word after the chosen command's "--", which no command reads.
Error CommandLine::normalize(const std::vector<std::string>& args, std::vector<std::string>& plain,
                             std::vector<std::string>& tail, std::string& unexpected, const Command*& chosen,
                             std::vector<bool>* foreign) const {
  if (foreign != nullptr) foreign->assign(args.size(), false);
  auto markForeign = [&](size_t at) {
    if (foreign != nullptr) (*foreign)[at] = true;
  };
  plain.clear();
  tail.clear();
  unexpected.clear();
  chosen = nullptr;
  auto isFlag = [](std::string_view a) { return a.size() >= 2 && a[0] == '-' && a != "--"; };
  auto unknownFlag = [&](std::string_view a) {
    if (!unexpected.empty()) return;
    // The flag's name alone: "--bogus=1" is --bogus, "-xyz" is -x with "yz".
    const std::string_view name = a[1] == '-' ? a.substr(0, a.find('=')) : a.substr(0, 2);
    unexpected = fmt::format("unknown flag: {}", name);
  };
  size_t i = 0;
  bool afterMarker = false;  // past a "--" before the command: no more flags
  for (; i < args.size() && chosen == nullptr; ++i) {
    const std::string& a = args[i];
    plain.push_back(a);
    if (a == "--" && !afterMarker) {
      afterMarker = true;
      continue;
    }
    if (!afterMarker && isFlag(a)) {
      if (!isHelp(a)) {
        unknownFlag(a);
        markForeign(i);
      }
      continue;
    }
    for (const auto& c : commands_) {
      if (c->named(a)) chosen = c.get();
    }
    if (chosen == nullptr) {  // no such command: the parser says so
      if (unexpected.empty()) unexpected = fmt::format("unknown command \"{}\"", a);
      ++i;
      break;
    }
  }
  for (; chosen != nullptr && i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // The parser loses the words after the marker once the command has
      // taken a word before it; they are the command's words in any case.
      tail.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      for (size_t j = i + 1; j < args.size(); ++j) markForeign(j);
      return {};
    }
    const Command::Flag* f = nullptr;
    std::optional<std::string> value;
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      f = chosen->findFlag({}, a.substr(1, 1));
      if (a.size() > 2) value = a.substr(a[2] == '=' ? 3 : 2);
    } else if (a.size() > 2 && a.starts_with("--")) {
      const size_t eq = a.find('=');
      f = chosen->findFlag(std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2), {});
      if (eq != std::string::npos) value = a.substr(eq + 1);
    }
    if (f == nullptr) {
      if (isFlag(a) && !isHelp(a)) {
        unknownFlag(a);
        markForeign(i);
      }
      plain.push_back(a);
      continue;
    }
    plain.push_back("--" + f->spec.longName);
    if (!value) {
      if (i + 1 == args.size()) {
        const std::string shown =
            f->spec.shortName.empty() ? "--" + f->spec.longName : "-" + f->spec.shortName + "/--" + f->spec.longName;
        return errorf("flag {} needs a value", shown);
      }
      value = args[++i];
    }
    plain.push_back(std::move(*value));
  }
  plain.insert(plain.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::vector<bool> CommandLine::foreignFlags(const std::vector<std::string>& argv) {
  addBuiltins();
  std::vector<std::string> plain;
  std::vector<std::string> tail;
  std::string unexpected;
  const Command* chosen = nullptr;
  std::vector<bool> foreign;
  if (argv.empty()) return foreign;
  (void)normalize({argv.begin() + 1, argv.end()}, plain, tail, unexpected, chosen, &foreign);
  foreign.insert(foreign.begin(), false);  // the program name
  return foreign;
}

std::string CommandLine::usage() {
  addBuiltins();
  buildTree(nullptr);
  return root_->help();
}

Error CommandLine::execute(const std::vector<std::string>& args, Writer& out, Writer& err) {
  addBuiltins();
  for (auto& c : commands_) {
    for (auto& f : c->flags_) {
      f->value.clear();
      f->given = false;
    }
    c->extras_.clear();
  }
  std::vector<std::string> plain;
  std::vector<std::string> tail;
  std::string unexpected;
  const Command* named = nullptr;
  if (Error e = normalize(args, plain, tail, unexpected, named)) return e;
  // A plain run of a program's command needs that command alone; help, usage
  // and the builtins need the whole tree.
  const bool runsOne = named != nullptr && named->builtin_ == Command::Builtin::kNone &&
                       std::none_of(args.begin(), args.end(), [](const std::string& a) { return isHelp(a); });
  buildTree(runsOne ? named : nullptr);
  std::vector<std::string> reversed(plain.rbegin(), plain.rend());
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help of the command that was asked, or of the root.
    CLI::App* target = root_.get();
    for (auto& c : commands_) {
      if (c->app_ != nullptr && c->app_->parsed()) target = c->app_;
    }
    return out.write(target->help());
  } catch (const CLI::ValidationError& e) {
    // Our validators' messages stand alone.
    std::string what = e.what();
    if (size_t at = what.find("invalid argument \""); at != std::string::npos) what = what.substr(at);
    return Error::make(what);
  } catch (const CLI::ExtrasError& e) {
    return Error::make(unexpected.empty() ? std::string(e.what()) : unexpected);
  } catch (const CLI::ParseError& e) {
    return Error::make(e.what());
  }
  Command* chosen = nullptr;
  for (auto& c : commands_) {
    if (c->app_ != nullptr && c->app_->parsed()) chosen = c.get();
  }
  if (chosen == nullptr) return err.write(root_->help());
  chosen->extras_.insert(chosen->extras_.end(), tail.begin(), tail.end());
  if (chosen->builtin_ == Command::Builtin::kHelp) return runHelp(*chosen, out);
  if (chosen->builtin_ == Command::Builtin::kCompletion) return runCompletion(*chosen, out);
  std::vector<std::string> missing;
  for (auto& f : chosen->flags_) {
    if (f->spec.required && !f->given) missing.push_back(f->spec.longName);
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) names += ", ";
      names += "\"" + missing[i] + "\"";
    }
    return errorf("required flag(s) {} not set", names);
  }
  return chosen->action_(*chosen);
}

// The help and completion commands.

namespace {

constexpr const char* kShells[] = {"bash", "zsh", "fish"};

// One command as the completion scripts see it.
struct CompletionEntry {
  std::vector<std::string> names;  // name, then aliases
  std::string description;
  std::vector<const FlagSpec*> flags;
  std::vector<std::string> words;  // positional words worth offering
};

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += sep;
    text += items[i];
  }
  return text;
}

// Text inside single quotes for fish.
std::string fishQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string bashScript(const std::string& program, const std::string& helpNames,
                       const std::vector<std::string>& rootWords, const std::vector<CompletionEntry>& entries) {
  std::string fn = "_";
  for (char c : program) fn += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  std::string s;
  s += "# bash completion for " + program + "\n";
  s += "# Load it with: source <(" + program + " completion bash)\n";
  s += fn + "() {\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += "    local cmd=\"\" words=\"\" i\n";
  s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "        case ${COMP_WORDS[i]} in\n";
  s += "            -*) ;;\n";
  s += "            *) cmd=${COMP_WORDS[i]}; break ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    case $cmd in\n";
  s += "        \"\") words=\"" + helpNames + " " + joined(rootWords, " ") + "\" ;;\n";
  for (const auto& e : entries) {
    s += "        " + joined(e.names, "|") + ")\n";
    std::vector<std::string> valued;
    std::vector<std::string> words;
    for (const FlagSpec* f : e.flags) {
      if (!f->shortName.empty()) valued.push_back("-" + f->shortName);
      valued.push_back("--" + f->longName);
    }
    if (!valued.empty()) s += "            case $prev in " + joined(valued, "|") + ") return 0 ;; esac\n";
    words = valued;
    words.insert(words.end(), e.words.begin(), e.words.end());
    s += "            words=\"" + helpNames + (words.empty() ? "" : " " + joined(words, " ")) + "\" ;;\n";
  }
  s += "    esac\n";
  s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "}\n";
  s += "complete -F " + fn + " " + program + "\n";
  return s;
}

std::string fishScript(const std::string& program, const std::string& helpUsage,
                       const std::vector<CompletionEntry>& entries) {
  const std::string c = "complete -c " + program;
  std::string s;
  s += "# fish completion for " + program + "\n";
  s += "# Load it with: " + program + " completion fish | source\n";
  s += c + " -f\n";
  s += c + " -s h -l help -d " + fishQuote(helpUsage) + "\n";
  for (const auto& e : entries) {
    for (const auto& n : e.names) {
      s += c + " -n '__fish_use_subcommand' -a " + n + " -d " + fishQuote(e.description) + "\n";
    }
    const std::string seen = " -n " + fishQuote("__fish_seen_subcommand_from " + joined(e.names, " "));
    for (const FlagSpec* f : e.flags) {
      s += c + seen;
      if (!f->shortName.empty()) s += " -s " + f->shortName;
      s += " -l " + f->longName + " -r -d " + fishQuote(f->usage) + "\n";
    }
    if (!e.words.empty()) s += c + seen + " -a " + fishQuote(joined(e.words, " ")) + "\n";
  }
  return s;
}

}  // namespace

void CommandLine::addBuiltins() {
  if (builtinsAdded_) return;
  builtinsAdded_ = true;
  addCommand("completion", "Generate the autocompletion script for the specified shell", {}, {}, "shell",
             "The shell: bash, zsh or fish")
      .builtin_ = Command::Builtin::kCompletion;
  addCommand("help", "Help about any command", {}, {}, "command", "The command to show the help of").builtin_ =
      Command::Builtin::kHelp;
}

Error CommandLine::runHelp(const Command& cmd, Writer& out) {
  // Commands have no subcommands of their own, so a name is one word.
  const std::vector<std::string>& words = cmd.extras_;
  // The root's own text: help() would hand over to the parsed subcommand.
  if (words.empty()) {
    return out.write(root_->get_formatter()->make_help(root_.get(), root_->get_name(), CLI::AppFormatMode::Normal));
  }
  const Command* found = nullptr;
  for (const auto& c : commands_) {
    if (c->named(words[0])) found = c.get();
  }
  if (found == nullptr || words.size() > 1) {
    return errorf("The following command was not found: {}", joined(words, " "));
  }
  return out.write(found->app_->help());
}

Error CommandLine::runCompletion(const Command& cmd, Writer& out) {
  const std::vector<std::string>& words = cmd.extras_;
  if (words.empty()) return Error::make("A shell is required: bash, zsh or fish");
  if (words.size() > 1) {
    std::vector<std::string> extra(words.begin() + 1, words.end());
    return errorf("The following argument{} not expected: {}", extra.size() > 1 ? "s were" : " was",
                  joined(extra, " "));
  }
  auto script = completion(words[0]);
  if (!script) return script.error();
  return out.write(*script);
}

Result<std::string> CommandLine::completion(std::string_view shell) {
  addBuiltins();
  const std::string& program = name_;
  const CLI::Option* helpFlag = root_->get_help_ptr();
  const std::string helpUsage = helpFlag != nullptr ? helpFlag->get_description() : "";
  std::vector<std::string> commandNames;
  std::vector<CompletionEntry> entries;
  for (const auto& c : commands_) {
    CompletionEntry e;
    e.names.push_back(c->name_);
    e.names.insert(e.names.end(), c->aliases_.begin(), c->aliases_.end());
    e.description = c->description_;
    for (const auto& f : c->flags_) e.flags.push_back(&f->spec);
    commandNames.insert(commandNames.end(), e.names.begin(), e.names.end());
    entries.push_back(std::move(e));
  }
  for (auto& e : entries) {
    if (e.names[0] == "help") e.words = commandNames;
    if (e.names[0] == "completion") e.words.assign(std::begin(kShells), std::end(kShells));
  }
  if (shell == "bash") return bashScript(program, "-h --help", commandNames, entries);
  if (shell == "zsh") {
    return "# zsh completion for " + program + "\n# Load it with: source <(" + program +
           " completion zsh)\nautoload -U +X bashcompinit && bashcompinit\n" +
           bashScript(program, "-h --help", commandNames, entries);
  }
  if (shell == "fish") return fishScript(program, helpUsage, entries);
  return errorf("The following shell is not supported: {}; use bash, zsh or fish", shell);
}

}  // namespace qztk::cli
