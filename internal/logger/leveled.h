// The leveled logger of the toolkit programs: seven levels, a text form (with
// a coloured variant for a terminal) and a JSON form, one output (which may
// fan out to several).
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/environment.h"
#include "internal/base/error.h"
#include "internal/base/writer.h"

namespace qztk::logger {

// Most severe first; an entry is written when its number is at most the
// logger's level.
enum class Level : int { kPanic = 0, kFatal = 1, kError = 2, kWarning = 3, kInfo = 4, kDebug = 5, kTrace = 6 };

// "panic" ... "trace", level 3 as "warning".
std::string_view levelName(Level level);
// Case-insensitive: panic, fatal, error, warn, warning, info, debug, trace.
bool parseLevel(std::string_view text, Level* out);

enum class Format { kText, kJson };

// Further key/value pairs of an entry.
using Fields = std::vector<std::pair<std::string, std::string>>;

class LeveledLogger {
 public:
  // `out` receives the entries; `errSink` (standard error) the report of an
  // entry that could not be written.
  LeveledLogger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> errSink, Clock clock);

  void setLevel(Level level);
  Level level() const;
  bool enabled(Level level) const;
  void setFormat(Format format);
  void setOutput(std::shared_ptr<Writer> out);

  // Writes one entry when the level admits it.  Panic and fatal entries are
  // written like the others; they do not end the process.
  void log(Level level, std::string_view msg, const Fields& fields = {});

  template <class... A>
  void logf(Level level, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level)) log(level, fmt::format(f, std::forward<A>(args)...));
  }
  template <class... A>
  void errorf(fmt::format_string<A...> f, A&&... args) {
    logf(Level::kError, f, std::forward<A>(args)...);
  }
  template <class... A>
  void warnf(fmt::format_string<A...> f, A&&... args) {
    logf(Level::kWarning, f, std::forward<A>(args)...);
  }
  template <class... A>
  void infof(fmt::format_string<A...> f, A&&... args) {
    logf(Level::kInfo, f, std::forward<A>(args)...);
  }
  template <class... A>
  void debugf(fmt::format_string<A...> f, A&&... args) {
    logf(Level::kDebug, f, std::forward<A>(args)...);
  }
  template <class... A>
  void tracef(fmt::format_string<A...> f, A&&... args) {
    logf(Level::kTrace, f, std::forward<A>(args)...);
  }

 private:
  std::string formatEntry(Level level, std::string_view msg, const Fields& fields) const;

  mutable std::mutex mu_;
  std::shared_ptr<Writer> out_;
  std::shared_ptr<Writer> errSink_;
  Clock clock_;
  Level level_ = Level::kInfo;
  Format format_ = Format::kText;
};

// RFC 3339 with seconds and the local offset ("Z" for UTC).
std::string rfc3339(Clock::TimePoint t);

}  // namespace qztk::logger
