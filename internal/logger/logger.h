// The logger set-up of the toolkit programs.
//
// Each program makes one Package at start (its package-level Logger, on
// standard error), builds the Logger of its run with UpdateLogger from its
// configuration table and the raw argument vector, logs through it, and calls
// Reset on the way out, which closes the run's log files and leaves the
// package-level Logger wrapping the logger it had when UpdateLogger ran.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/environment.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"
#include "internal/logger/leveled.h"

namespace qztk::logger {

// What the logger set-up needs of the run's environment.
struct Context {
  std::shared_ptr<Writer> stderrWriter;
  Clock clock;
  std::shared_ptr<FileSystem> fs;
  static Context from(const Environment& env);
};

// A new default leveled logger: standard error, text form, level info.
std::shared_ptr<LeveledLogger> newDefaultLogger(const Context& ctx);

struct Logger {
  std::shared_ptr<LeveledLogger> leveled;         // the logger in use
  std::shared_ptr<LeveledLogger> previousLogger;  // package-level when this one was made
  std::vector<std::shared_ptr<File>> logFiles;    // in the order opened; closed by Reset

  LeveledLogger& operator*() const { return *leveled; }
  LeveledLogger* operator->() const { return leveled.get(); }
};

// The package-level Logger of one program run.
class Package {
 public:
  explicit Package(Context ctx);
  const Context& context() const { return ctx_; }
  Logger& current() { return current_; }
  void set(Logger logger) { current_ = std::move(logger); }

 private:
  Context ctx_;
  Logger current_;
};

// The raw logging options of the argument vector.
struct LoggerConfig {
  std::string file;
  std::string format;
  bool debug = false;
  bool version = false;
};

// Scans the whole argument vector, program name first (see the set-up notes
// in logger.cpp).  An option's name counts only at the arguments that
// `optionAt` marks (the others, and those past its end, are skipped): the
// programs mark the words that their command line reads as flags it does not
// define and the words after a command's "--", so that the value of one of
// their flags never sets a log file.  Without `optionAt` every argument counts.
LoggerConfig parseArgs(const std::vector<std::string>& args);
LoggerConfig parseArgs(const std::vector<std::string>& args, const std::vector<bool>& optionAt);

// The level: debug when the option is set, else the text's level; a text
// that is no level name gives info and "invalid log-level '<text>'".
struct LevelChoice {
  Level level = Level::kInfo;
  Error err;
};
LevelChoice getLevel(const LoggerConfig& cfg, std::string_view levelText);

// An empty path or "/dev/null" gives no file and no error.  Otherwise the
// file is opened for appending by FileSystem::openForAppending, as
// safefile/safe_file.h says, created with 0644 when missing, its missing
// directories made (0755) on the way.
Result<std::shared_ptr<File>> createLogFile(FileSystem& fs, std::string_view path);

// `optionAt` as for parseArgs.  The warning that the option file could not
// be opened goes to the run's log files, or, when there is none, through the
// package-level Logger to standard error.
Result<Logger> UpdateLogger(Package& pkg, std::string_view debugFilePath, std::string_view levelText,
                            const std::vector<std::string>& args, const std::vector<bool>& optionAt);

// Closes the log files (all of them, collecting failures) and sets the
// package-level Logger to wrap `logger.previousLogger`.
Error Reset(Package& pkg, Logger& logger);

}  // namespace qztk::logger
