/*
 * Trims, splits, changes case, counts and quotes text held as bytes. Counting and both quoting
 * functions walk the text through one strict UTF-8 decoder; where it returns 0 they handle a
 * single byte and try again at the next, so bad input cannot stall them. The list functions build
 * on plain joining, with jsonQuote applied for JSON.
 */
#include "internal/base/text.h"

#include <cstdint>

namespace qztk {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the byte
// does not start a valid sequence.  *cp receives the code point.
size_t decodeRune(std::string_view s, size_t i, uint32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len = 0;
  uint32_t v = 0;
  uint32_t min = 0;
  // The lead byte fixes the length, the first payload bits and `min`, the smallest code point that
  // needs this length.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off at the end does not
  // index past the text.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    v = (v << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond Unicode and UTF-16
  // surrogates.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

// The result views the caller's memory and must not outlive it.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// An empty sep would match at `start` again and again without advancing, hence the rule that it
// must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      // The rest after the last separator is a field even when empty: "a,b," gives "a", "b" and
      // "".
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

Cut cut(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  // Without a match the whole text is `before`. Both parts view the memory of `s`.
  if (at == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, at), s.substr(at + sep.size()), true};
}

std::string asciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    // Independent of the locale; bytes of multi-byte UTF-8 characters lie outside A-Z and stay as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

std::string asciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    uint32_t cp = 0;
    size_t len = decodeRune(s, i, &cp);
    // C3 41 counts as two: the stray C3 on its own, then 'A'.
    i += len == 0 ? 1 : len;
  }
  return n;
}

std::string quote(std::string_view s) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = decodeRune(s, i, &cp);
    if (len == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      r += "\\x";
      r += kHex[b >> 4];
      r += kHex[b & 0xF];
      ++i;
      continue;
    }
    if (len > 1) {
      r.append(s.substr(i, len));
      i += len;
      continue;
    }
    char c = s[i++];
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\a': r += "\\a"; break;
      case '\b': r += "\\b"; break;
      case '\f': r += "\\f"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '\v': r += "\\v"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          r += "\\x";
          r += kHex[static_cast<unsigned char>(c) >> 4];
          r += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          r += c;
        }
    }
  }
  r += '"';
  return r;
}

std::string jsonQuote(std::string_view s) {
  std::string r = "\"";
  auto unicode = [&r](uint32_t v) {
    r += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) r += kHex[(v >> shift) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = decodeRune(s, i, &cp);
    if (len == 0) {
      r += "\\ufffd";
      ++i;
      continue;
    }
    if (len > 1) {
      // Legal inside JSON strings, but older JavaScript treats both as line ends within a string
      // literal.
      if (cp == 0x2028 || cp == 0x2029) {
        unicode(cp);
      } else {
        r.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    char c = s[i++];
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '<':
      case '>':
      case '&': unicode(static_cast<unsigned char>(c)); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          unicode(static_cast<unsigned char>(c));
        } else {
          r += c;
        }
    }
  }
  r += '"';
  return r;
}

std::string jsonStringList(const std::vector<std::string>& items) {
  std::string r = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) r += ',';
    r += jsonQuote(items[i]);
  }
  r += ']';
  return r;
}

// Items go in unquoted, so one item "a b" and two items "a" and "b" both read [a b].
std::string listText(const std::vector<std::string>& items) {
  std::string r = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) r += ' ';
    r += items[i];
  }
  r += ']';
  return r;
}

}  // namespace qztk
