/*
 * Turns log calls into finished lines and hands them to one writer. log() takes the mutex, drops
 * entries the current level does not admit, has formatEntry build the whole line and passes it on
 * in a single write. formatEntry chooses between JSON, a coloured terminal form and key=value
 * text, with the fields sorted by name in each. Level, format and output share one mutex, and
 * formatEntry reads them without locking, so it must run with that mutex held.
 */
#include "internal/logger/leveled.h"

#include <algorithm>
#include <ctime>

#include "internal/base/text.h"

namespace qztk::logger {

namespace {

// A single byte outside the set, such as a space, "=", ":" or part of a multi-byte character, is
// enough to ask for quotes. An empty value has no such byte and is written bare, leaving "key=".
bool needsQuoting(std::string_view v) {
  for (char c : v) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void appendValue(std::string& b, std::string_view v) {
  if (needsQuoting(v)) {
    b += quote(v);
  } else {
    b += v;
  }
}

int colourOf(Level level) {
  switch (level) {
    case Level::kDebug:
    case Level::kTrace: return 37;
    case Level::kWarning: return 33;
    case Level::kError:
    case Level::kFatal:
    case Level::kPanic: return 31;
    case Level::kInfo: return 36;
  }
  // Reached only by a number cast to Level that matches no enumerator.
  return 36;
}

Fields sortedFields(const Fields& fields) {
  Fields sorted = fields;
  // Stable, so that fields sharing a name stay in the order the caller gave them.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

// On a text that matches no name, *out keeps its old value, so a caller can preset a default.
bool parseLevel(std::string_view text, Level* out) {
  const std::string t = asciiLower(text);
  static const std::pair<std::string_view, Level> kNames[] = {
      {"panic", Level::kPanic},     {"fatal", Level::kFatal}, {"error", Level::kError}, {"warn", Level::kWarning},
      {"warning", Level::kWarning}, {"info", Level::kInfo},   {"debug", Level::kDebug}, {"trace", Level::kTrace}};
  for (const auto& [name, level] : kNames) {
    if (t == name) {
      *out = level;
      return true;
    }
  }
  return false;
}

std::string rfc3339(Clock::TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string r = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    r += 'Z';
  } else {
    const char sign = off < 0 ? '-' : '+';
    // The sign is split off first, or both parts would carry a minus: -12600 becomes 12600, then
    // 12600 / 3600 = 3 and 1800 / 60 = 30, giving "-03:30".
    if (off < 0) off = -off;
    r += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return r;
}

LeveledLogger::LeveledLogger(std::shared_ptr<Writer> out, std::shared_ptr<Writer> errSink, Clock clock)
    : out_(std::move(out)), errSink_(std::move(errSink)), clock_(std::move(clock)) {}

void LeveledLogger::setLevel(Level level) {
  std::lock_guard<std::mutex> lock(mu_);
  level_ = level;
}

Level LeveledLogger::level() const {
  std::lock_guard<std::mutex> lock(mu_);
  return level_;
}

bool LeveledLogger::enabled(Level level) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(level) <= static_cast<int>(level_);
}

void LeveledLogger::setFormat(Format format) {
  std::lock_guard<std::mutex> lock(mu_);
  format_ = format;
}

void LeveledLogger::setOutput(std::shared_ptr<Writer> out) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = std::move(out);
}

std::string LeveledLogger::formatEntry(Level level, std::string_view msg, const Fields& fields) const {
  const Clock::TimePoint now = clock_.now();
  const Fields sorted = sortedFields(fields);
  std::string b;
  if (format_ == Format::kJson) {
    // Members in name order: the fixed three merged with the fields.
    Fields members = sorted;
    members.emplace_back("level", std::string(levelName(level)));
    members.emplace_back("msg", std::string(msg));
    members.emplace_back("time", rfc3339(now));
    // The fields are sorted already, but the three fixed members were appended behind them, so the
    // merged list is sorted again.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b2) { return a.first < b2.first; });
    b += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) b += ',';
      b += jsonQuote(members[i].first);
      b += ':';
      b += jsonQuote(members[i].second);
    }
    b += "}\n";
    return b;
  }
  // Asked of the current output for every entry, so setOutput can switch between the coloured and
  // the plain form.
  if (out_ && out_->isTerminal()) {
    const int colour = colourOf(level);
    // Four letters keep the column even: "WARNING" shows as "WARN" and "DEBUG" as "DEBU".
    std::string name = asciiUpper(levelName(level)).substr(0, 4);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - clock_.start).count();
    std::string_view m = msg;
    // One trailing newline is dropped because the entry ends with its own; left in, it would
    // separate the fields from their message.
    if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
    b += fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {}", colour, name, secs, m);
    // Padding goes by runeCount, not bytes, so that fields line up after non-ASCII text. A width
    // of 10 gets 34 spaces; a message of 44 or more is neither padded nor cut.
    const size_t width = runeCount(m);
    if (width < 44) b.append(44 - width, ' ');
    b += ' ';
    for (const auto& [k, v] : sorted) {
      b += fmt::format(" \x1b[{}m{}\x1b[0m=", colour, k);
      appendValue(b, v);
    }
    b += '\n';
    return b;
  }
  b += "time=";
  // The colons in the timestamp make appendValue quote it.
  appendValue(b, rfc3339(now));
  b += " level=";
  appendValue(b, levelName(level));
  if (!msg.empty()) {
    b += " msg=";
    appendValue(b, msg);
  }
  for (const auto& [k, v] : sorted) {
    b += ' ';
    b += k;
    b += '=';
    appendValue(b, v);
  }
  b += '\n';
  return b;
}

void LeveledLogger::log(Level level, std::string_view msg, const Fields& fields) {
  std::lock_guard<std::mutex> lock(mu_);
  // The level is compared directly because enabled() would lock the same non-recursive mutex
  // again. The test repeats the one in logf, since log() can be called directly and the level may
  // change between the two calls.
  if (static_cast<int>(level) > static_cast<int>(level_) || !out_) return;
  const std::string line = formatEntry(level, msg, fields);
  if (Error e = out_->write(line)) {
    // The entry is not retried, and a failure of this report is dropped, as no further sink is
    // left to tell.
    if (errSink_) (void)errSink_->write(fmt::format("Failed to write to log, {}\n", e.text()));
  }
}

}  // namespace qztk::logger
