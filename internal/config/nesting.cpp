#include "internal/config/nesting.h"

#include <algorithm>
#include <vector>

namespace qztk::config {

namespace {

// One pass over the text with an explicit stack of the open arrays and
// inline tables (at most kMaxNesting of them: each one opens a level deeper
// than the one it is in, and the scan ends past kMaxNesting).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  size_t run();

 private:
  // What the next thing may be: a table header or a key at the top, a key of
  // an inline table, a value, or what follows a value (or a header).
  enum class Want { kTopLevel, kKey, kValue, kAfterValue };
  struct Open {
    size_t level;  // of the array or inline table
    bool array;
  };

  bool atEnd() const { return p_ >= s_.size(); }
  char peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
  // One byte forward, counting the line it ends.
  void step() {
    if (s_[p_] == '\n') ++line_;
    ++p_;
  }
  void skipBlanks() {
    while (!atEnd() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }
  void skipToLineEnd() {
    while (!atEnd() && s_[p_] != '\n') ++p_;
  }
  // Blanks, line ends and comments.
  void skipSpace() {
    for (;;) {
      skipBlanks();
      if (atEnd()) return;
      if (s_[p_] == '\n') {
        step();
      } else if (s_[p_] == '#') {
        skipToLineEnd();
      } else {
        return;
      }
    }
  }
  // Any byte that may not continue a bare key ends it; the others are taken
  // as the reader would take a key, or as a key it will refuse.
  static bool inBareKey(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '.':
      case '=':
      case '"':
      case '\'':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '#': return false;
      default: return true;
    }
  }
  // A one-line string at its opening quote: to its closing quote, or to the
  // end of the line when it has none.  A backslash escapes the next byte in
  // a basic string.
  void skipOneLineString(char quote) {
    ++p_;
    while (!atEnd() && s_[p_] != '\n') {
      const char c = s_[p_++];
      if (c == quote) return;
      if (quote == '"' && c == '\\' && !atEnd() && s_[p_] != '\n') ++p_;
    }
  }
  // A multi-line string past its three opening quotes: to the first run of
  // three to five quotes (up to two of them belong to the text) that no
  // backslash escapes.
  void skipMultiLineString(char quote) {
    while (!atEnd()) {
      const char c = s_[p_];
      if (quote == '"' && c == '\\') {
        ++p_;
        if (!atEnd()) step();
      } else if (c == quote) {
        size_t run = 0;
        while (peek(run) == quote) ++run;
        p_ += std::min<size_t>(run, 5);
        if (run >= 3) return;
      } else {
        step();
      }
    }
  }
  void skipString() {
    const char quote = s_[p_];
    if (peek(1) == quote && peek(2) == quote) {
      p_ += 3;
      skipMultiLineString(quote);
    } else {
      skipOneLineString(quote);
    }
  }
  // The parts of the (dotted) key here: 0 when no key part stands here.
  size_t keyParts() {
    size_t parts = 0;
    for (;;) {
      skipBlanks();
      if (atEnd()) break;
      const char c = s_[p_];
      if (c == '"' || c == '\'') {
        skipOneLineString(c);
      } else if (inBareKey(c)) {
        while (!atEnd() && inBareKey(s_[p_])) ++p_;
      } else {
        break;
      }
      ++parts;
      skipBlanks();
      if (peek() != '.') break;
      ++p_;
    }
    return parts;
  }

  std::string_view s_;
  size_t p_ = 0;
  size_t line_ = 1;
};

size_t Scanner::run() {
  std::vector<Open> open;
  Want want = Want::kTopLevel;
  size_t tableLevel = 0;  // of the last table header
  size_t valueLevel = 0;  // of the value that comes next
  while (!atEnd()) {
    switch (want) {
      case Want::kTopLevel:
      case Want::kKey: {
        skipSpace();
        if (atEnd()) return 0;
        if (want == Want::kTopLevel && s_[p_] == '[') {
          ++p_;
          const bool arrayOfTables = peek() == '[';
          if (arrayOfTables) ++p_;
          tableLevel = keyParts() + (arrayOfTables ? 1 : 0);
          if (tableLevel > kMaxNesting) return line_;
          skipBlanks();
          while (peek() == ']') ++p_;
          want = Want::kAfterValue;
          break;
        }
        if (want == Want::kKey && s_[p_] == '}') {
          want = Want::kAfterValue;  // an empty inline table, or a comma before its end
          break;
        }
        const size_t base = open.empty() ? tableLevel : open.back().level;
        const size_t at = p_;
        const size_t level = base + keyParts();
        if (level > kMaxNesting) return line_;
        skipBlanks();
        if (peek() == '=') {
          ++p_;
          valueLevel = level;
          want = Want::kValue;
        } else if (p_ == at) {
          step();  // no key and no "=": passed over
        }
        break;
      }
      case Want::kValue: {
        skipSpace();
        if (atEnd()) return 0;
        const char c = s_[p_];
        if (c == '"' || c == '\'') {
          skipString();
          want = Want::kAfterValue;
        } else if (c == '[' || c == '{') {
          ++p_;
          const size_t level = valueLevel + 1;
          if (level > kMaxNesting) return line_;
          open.push_back({level, c == '['});
          valueLevel = level;
          want = c == '[' ? Want::kValue : Want::kKey;
        } else if (c == ']' || c == '}' || c == ',') {
          want = Want::kAfterValue;  // an empty array, or a comma before its end
        } else {
          // A number, a date, a time or a word: up to what may follow a value.
          while (!atEnd()) {
            const char d = s_[p_];
            if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ',' || d == ']' || d == '}' || d == '#' ||
                d == '[' || d == '{' || d == '"' || d == '\'')
              break;
            ++p_;
          }
          want = Want::kAfterValue;
        }
        break;
      }
      case Want::kAfterValue: {
        if (open.empty()) {
          // The rest of the line: blanks and a comment.  Anything else is
          // measured as the start of the next key.
          skipBlanks();
          if (peek() == '#') skipToLineEnd();
          if (peek() == '\n') step();
          want = Want::kTopLevel;
          break;
        }
        skipSpace();
        if (atEnd()) return 0;
        const char c = s_[p_];
        if (c == ']' || c == '}') {
          ++p_;
          open.pop_back();
          want = Want::kAfterValue;
          break;
        }
        if (c == ',') ++p_;
        // The next element or key (what stands here without a comma is
        // measured as one too).
        if (open.back().array) {
          valueLevel = open.back().level;
          want = Want::kValue;
        } else {
          want = Want::kKey;
        }
        break;
      }
    }
  }
  return 0;
}

}  // namespace

size_t lineNestedTooDeep(std::string_view content) { return Scanner(content).run(); }

Error checkNesting(std::string_view content, std::string_view file) {
  const size_t line = lineNestedTooDeep(content);
  if (line == 0) return {};
  if (file.empty())
    return errorf("toml: line {}: keys, tables or arrays nested deeper than {} levels", line, kMaxNesting);
  return errorf("toml: line {} of {}: keys, tables or arrays nested deeper than {} levels", line, file, kMaxNesting);
}

}  // namespace qztk::config
