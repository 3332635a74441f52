#include "internal/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace qztk::cli {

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
    : root_(std::make_unique<CLI::App>(std::move(description), std::move(name))) {
  root_->require_subcommand(0, 1);
}

CommandLine::~CommandLine() = default;

Command& CommandLine::add(std::string name, std::string description, std::vector<std::string> aliases,
                          Action action) {
  auto cmd = std::make_unique<Command>();
  cmd->name_ = name;
  cmd->action_ = std::move(action);
  cmd->app_ = root_->add_subcommand(name, description);
  for (auto& a : aliases) cmd->app_->alias(a);
  // Positional words are taken and ignored; unknown flags still fail.
  cmd->app_->add_option("args", cmd->extras_)->group("");
  commands_.push_back(std::move(cmd));
  return *commands_.back();
}

void CommandLine::addFlag(Command& cmd, FlagSpec spec) {
  auto flag = std::make_unique<Command::Flag>();
  flag->spec = std::move(spec);
  Command::Flag* f = flag.get();
  std::string names = "--" + f->spec.longName;
  if (!f->spec.shortName.empty()) names = "-" + f->spec.shortName + "," + names;
  CLI::Option* opt = cmd.app_->add_option_function<std::string>(
      names,
      [f](const std::string& v) {
        f->value = v;
        f->given = true;
      },
      f->spec.usage);
  if (!f->spec.defaultText.empty()) opt->default_str(f->spec.defaultText);
  if (f->spec.kind == FlagKind::kUnsigned) {
    const std::string display = f->spec.shortName.empty() ? "--" + f->spec.longName
                                                          : "-" + f->spec.shortName + ", --" + f->spec.longName;
    opt->transform(CLI::Validator(
        [display](std::string& v) -> std::string {
          auto n = parseUint(v, 64, syntax::kFlag);
          if (!n) return fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", v, display, n.error().text());
          v = std::to_string(*n);  // read back as decimal text
          return {};
        },
        "UINT", "unsigned"));
  }
  cmd.flags_.push_back(std::move(flag));
}

std::string CommandLine::usage() const { return root_->help(); }

Error CommandLine::execute(const std::vector<std::string>& args, Writer& out, Writer& err) {
  for (auto& c : commands_) {
    for (auto& f : c->flags_) {
      f->value.clear();
      f->given = false;
    }
    c->extras_.clear();
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help of the command that was asked, or of the root.
    CLI::App* target = root_.get();
    for (auto& c : commands_) {
      if (c->app_->parsed()) target = c->app_;
    }
    return out.write(target->help());
  } catch (const CLI::ValidationError& e) {
    // Our validators' messages stand alone.
    std::string what = e.what();
    if (size_t at = what.find("invalid argument \""); at != std::string::npos) what = what.substr(at);
    return Error::make(what);
  } catch (const CLI::ParseError& e) {
    return Error::make(e.what());
  }
  Command* chosen = nullptr;
  for (auto& c : commands_) {
    if (c->app_->parsed()) chosen = c.get();
  }
  if (chosen == nullptr) return err.write(root_->help());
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

}  // namespace qztk::cli
