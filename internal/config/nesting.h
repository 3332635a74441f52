// How deep a configuration nests, measured before the TOML reader sees it.
//
// The TOML reader makes a table for every part of a dotted key and walks its
// tree recursively, one stack frame per level: a key of some thousands of
// parts, which fits well inside the file's size bound, runs it out of stack.
// So the text is scanned first, byte by byte and without recursion, and a
// document that nests deeper than kMaxNesting levels is refused before it is
// parsed.
//
// Levels: each part of a table header's key is one level ("[a.b]" is at 2,
// an array of tables "[[a.b]]" at 3); the parts of a key add to the level of
// its table (under "[a.b]", "c.d = 1" reaches 4); an array or an inline table
// is one level below the key that holds it, and its elements and keys are
// measured from there ("x = [[1]]" reaches 3, "x = {y.z = 1}" 4).  Dots,
// brackets and braces inside quoted keys, strings, multi-line strings and
// comments do not count.  A text that is not TOML is measured as far as these
// rules go; the reader then reports what is wrong with it.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/base/error.h"

namespace qztk::config {

// The deepest level a configuration may reach.
inline constexpr size_t kMaxNesting = 128;

// The line (counted from 1) on which `content` first goes deeper than
// kMaxNesting levels, or 0 when it never does.
size_t lineNestedTooDeep(std::string_view content);

// No error when `content` stays within kMaxNesting levels; otherwise the
// error "toml: line N of FILE: keys, tables or arrays nested deeper than 128
// levels" ("toml: line N: ..." without a file name).
Error checkNesting(std::string_view content, std::string_view file);

}  // namespace qztk::config
