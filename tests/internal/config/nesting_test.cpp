/*
 * Builds TOML texts around a nesting limit of 128 levels and hands each straight to parseDocument,
 * with no file or test root involved. Two small string builders make the keys and brackets, a
 * table pairs each text with the line expected in the refusal, and one loop checks them all. Most
 * limits come in pairs, one text that just fits and one that just doesn't.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/config/config.h"

namespace qztk::config {
namespace {

// "a.a.…a" of `parts` parts.
std::string dotted(size_t parts, const std::string& part = "a") {
  // The first part is laid down before the loop, so dots only stand between parts: dotted(3, "b")
  // gives "b.b.b", and a count of 0 still gives one part.
  std::string key = part;
  for (size_t i = 1; i < parts; ++i) key += "." + part;
  return key;
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Documents that nest up to the bound are read; one level more is refused
// before the reader sees it, with the line that goes too deep.  Dots,
// brackets and braces in quoted keys, strings and comments are no levels.
TEST(ConfigNesting, DocumentsDeeperThanTheBoundAreRefusedWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    int line;  // of the refusal; 0: read
  };
  const std::string deepKey = dotted(129) + " = 1\n";
  // 200 rounds of four openers make 800, far past the bound if even one stretch were counted. The
  // backslash keeps the double quote from ending a basic string.
  const std::string scattered = repeated("a.b[[{{\\\"'", 200);
  const Case cases[] = {
      {"key of 128 parts", dotted(128) + " = 1\n", 0},
      {"key of 129 parts", deepKey, 1},
      {"header of 128 parts", "[" + dotted(128) + "]\n", 0},
      {"header of 129 parts", "x = 1\n[" + dotted(129) + "]\n", 2},
      {"array of tables of 127 parts", "[[" + dotted(127) + "]]\n", 0},
      {"array of tables of 128 parts", "[[" + dotted(128) + "]]\n", 1},
      {"key under a header, 64 and 64", "[" + dotted(64) + "]\n\n# note\n" + dotted(64) + " = 1\n", 0},
      {"key under a header, 64 and 65", "[" + dotted(64) + "]\n\n# note\n" + dotted(65) + " = 1\n", 4},
      {"blanks around the dots", dotted(129, " a ") + " = 1\n", 1},
      {"quoted keys",
       "\"" + dotted(300, "b") + "\" = 1\n'" + dotted(300, "c") + "' = 2\n" + dotted(127) + ".\"x.y\" = 3\n", 0},
      {"quoted keys count one part each", dotted(127) + ".\"x.y\".'z.w' = 3\n", 1},
      {"strings", "x = \"" + repeated("a.b[[{{\\\"", 200) + "\"\ny = '" + repeated("a.b[[{{\"", 200) + "'\n", 0},
      {"multi-line strings",
       "x = \"\"\"\n" + scattered + "\n" + deepKey + "\\\"\"\" \"\"\"\"\ny = '''\n" + deepKey + "''''\n" + deepKey, 8},
      {"a backslash before the closing quotes", "x = \"\"\"a\\\\\"\"\"\n" + deepKey, 2},
      {"a one-line string ends at its quote", "x = \"a\\\\\"\n" + deepKey, 2},
      {"comments", "# " + scattered + "\nx = 1 # " + deepKey + "[" + dotted(128) + "] # " + scattered + "\n", 0},
      {"arrays, 127 deep", "x = " + repeated("[", 127) + repeated("]", 127) + "\n", 0},
      {"arrays, 128 deep", "x = " + repeated("[", 128) + repeated("]", 128) + "\n", 1},
      {"an array over lines", "x = [\n" + repeated("[\n", 127) + repeated("]\n", 128), 128},
      {"numbers and dates are no keys", dotted(127) + " = [1.5, 2.25, 1979-05-27T07:32:00.999Z, \"a.b\"]\n", 0},
      {"inline tables, 63 deep", "x = " + repeated("{a = ", 63) + "1" + repeated("}", 63) + "\n", 0},
      {"inline tables, 64 deep", "x = " + repeated("{a = ", 64) + "1" + repeated("}", 64) + "\n", 1},
      {"an inline table in an array, 128 deep", "x = [{" + dotted(125) + " = 1}]\n", 0},
      {"an inline table in an array, 129 deep", "x = [{" + dotted(126) + " = 1}]\n", 1},
      {"a key of 250000 parts", dotted(250000) + " = 1\n", 1},
      {"a header of 250000 parts", "[" + dotted(250000) + "]\nx = 1\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseDocument(c.text);
    if (c.line == 0) {
      EXPECT_TRUE(doc) << doc.error().text();
      continue;
    }
    // ASSERT_FALSE would leave the whole test here; recording the failure and going on lets the
    // remaining cases run, and error() is not asked of a document that was read.
    if (doc) {
      ADD_FAILURE() << "read";
      continue;
    }
    // The whole message is compared, so a changed bound means changing this text as well as the
    // counts in the table.
    EXPECT_EQ(doc.error().text(),
              "toml: line " + std::to_string(c.line) + ": keys, tables or arrays nested deeper than 128 levels");
  }
}

}  // namespace
}  // namespace qztk::config
