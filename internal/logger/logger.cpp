#include "internal/logger/logger.h"

#include <set>

namespace qztk::logger {

Context Context::from(const Environment& env) { return Context{env.err, env.clock, env.fs}; }

std::shared_ptr<LeveledLogger> newDefaultLogger(const Context& ctx) {
  return std::make_shared<LeveledLogger>(ctx.stderrWriter, ctx.stderrWriter, ctx.clock);
}

Package::Package(Context ctx) : ctx_(std::move(ctx)) { current_.leveled = newDefaultLogger(ctx_); }

// The scan looks at every argument that may be an option, and stops once
// all four names were seen.  An argument counts only with at least one
// leading "-" (any number); "name=value" gives the value inline, otherwise
// "log" and "log-format" take the next argument whatever it looks like, and
// are ignored as the last argument.  "debug" and "version" ignore a value.
LoggerConfig parseArgs(const std::vector<std::string>& args) {
  return parseArgs(args, std::vector<bool>(args.size(), true));
}

LoggerConfig parseArgs(const std::vector<std::string>& args, const std::vector<bool>& optionAt) {
  LoggerConfig cfg;
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    if (seen.size() == 4) break;
    if (i >= optionAt.size() || !optionAt[i]) continue;
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    if (name.empty() || name.front() != '-') continue;
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    if (name == "version") {
      cfg.version = true;
      seen.insert("version");
    } else if (name == "debug") {
      cfg.debug = true;
      seen.insert("debug");
    } else if (name == "log" || name == "log-format") {
      std::string* target = name == "log" ? &cfg.file : &cfg.format;
      if (hasValue) {
        *target = std::string(value);
      } else if (i + 1 < args.size()) {
        *target = args[i + 1];
        ++i;
      } else {
        continue;
      }
      seen.insert(std::string(name));
    }
  }
  return cfg;
}

LevelChoice getLevel(const LoggerConfig& cfg, std::string_view levelText) {
  if (cfg.debug) return {Level::kDebug, {}};
  Level level = Level::kInfo;
  if (parseLevel(levelText, &level)) return {level, {}};
  return {Level::kInfo, errorf("invalid log-level '{}'", levelText)};
}

Result<std::shared_ptr<File>> createLogFile(FileSystem& fs, std::string_view path) {
  if (path.empty() || path == "/dev/null") return std::shared_ptr<File>();
  return fs.openForAppending(path, 0644, 0755);
}

Result<Logger> UpdateLogger(Package& pkg, std::string_view debugFilePath, std::string_view levelText,
                            const std::vector<std::string>& args, const std::vector<bool>& optionAt) {
  const LoggerConfig cfg = parseArgs(args, optionAt);
  const LevelChoice level = getLevel(cfg, levelText);
  const Context& ctx = pkg.context();

  std::vector<std::shared_ptr<File>> files;
  Error logFileErr;
  if (!cfg.version) {
    auto debugFile = createLogFile(*ctx.fs, debugFilePath);
    if (!debugFile) return Error::wrap("error opening debug log file", debugFile.error());
    if (*debugFile) files.push_back(*debugFile);
    auto optionFile = createLogFile(*ctx.fs, cfg.file);
    if (!optionFile) {
      logFileErr = optionFile.error();
    } else if (*optionFile) {
      files.push_back(*optionFile);
    }
  }

  Logger lg;
  lg.leveled = newDefaultLogger(ctx);
  lg.previousLogger = pkg.current().leveled;
  lg.logFiles = files;
  lg->setLevel(level.level);
  if (cfg.format == "json") lg->setFormat(Format::kJson);
  if (files.empty()) {
    lg->setOutput(std::make_shared<DiscardWriter>());
  } else if (files.size() == 1) {
    lg->setOutput(files.front());
  } else {
    lg->setOutput(std::make_shared<MultiWriter>(std::vector<std::shared_ptr<Writer>>(files.begin(), files.end())));
  }
  if (level.err) lg->log(Level::kWarning, level.err.text());
  if (logFileErr) {
    // With no log file to take it the warning would be lost: the operator
    // who named the file sees it on standard error.
    LeveledLogger& to = files.empty() ? *pkg.current().leveled : *lg.leveled;
    to.warnf("Failed to open log file: {}", logFileErr);
  }
  return lg;
}

Error Reset(Package& pkg, Logger& logger) {
  std::vector<Error> failures;
  for (auto& f : logger.logFiles) {
    if (Error e = f->close()) failures.push_back(e);
  }
  logger.logFiles.clear();
  Logger next;
  next.leveled = logger.previousLogger ? logger.previousLogger : newDefaultLogger(pkg.context());
  pkg.set(std::move(next));
  if (failures.empty()) return {};
  return Error::wrap("failed to close log files", Error::join(failures));
}

}  // namespace qztk::logger
