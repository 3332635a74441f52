// Text helpers shared by the toolkit programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qztk {

// Leading and trailing white space (blank, \t, \n, \v, \f, \r) removed.
std::string_view trimSpace(std::string_view s);

// Splits at every occurrence of sep; empty fields are kept ("" gives one
// empty field).  sep must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep);

// Splits at the first occurrence of sep: {before, after, found}.
struct Cut {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
Cut cut(std::string_view s, std::string_view sep);

std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// Number of code points; every byte of an invalid sequence counts as one.
size_t runeCount(std::string_view s);

// Double-quoted with backslash escapes: \" \\ \a \b \f \n \r \t \v, other
// control bytes and invalid UTF-8 as \xNN, DEL as \x7f; valid UTF-8 is kept.
std::string quote(std::string_view s);

// A JSON string literal, HTML-safe: <, > and & become \u003c, \u003e and
// \u0026, U+2028 and U+2029 are escaped, invalid UTF-8 becomes \ufffd.
std::string jsonQuote(std::string_view s);

// A JSON list of strings without blanks: ["a","b"], [] when empty.
std::string jsonStringList(const std::vector<std::string>& items);

// The items between square brackets, separated by blanks: [a b c].
std::string listText(const std::vector<std::string>& items);

}  // namespace qztk
