/*
 * Checks number parsing, the Error type and the text helpers against fixed inputs and their exact
 * results. The raw parsers return a status together with a value, and the tables pin both, also
 * for refused input. parseUint turns the same failures into an Error whose kind can be asked for
 * with is(). The Error tests then follow texts and identities through wrapping and joining, and
 * the last test fixes the quoting, listing and splitting rules.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "internal/base/error.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace qztk {
namespace {

// One row for parseUintRaw. The value counts on failure too: it is 0 after a syntax error and the
// largest number of the given width after a range error.
struct UintCase {
  const char* text;
  unsigned bits;
  unsigned syntax;
  uint64_t value;
  NumberStatus status;
};

TEST(ParseUint, Table) {
  // The syntax decides what a prefix means. "010" is 8 in C style, where a leading 0 means octal
  // and "08" is refused, while "007" in decimal is 7. Underscores pass in literals between digits
  // or after a prefix, so "1_000" is 1000 but "1__0" fails. Plain hex takes no prefix at all.
  // "0x10000" in 16 bits is one too large and yields 0xFFFF with kRange.
  const UintCase cases[] = {
      {"0", 64, syntax::kDecimal, 0, NumberStatus::kOk},
      {"18446744073709551615", 64, syntax::kDecimal, UINT64_MAX, NumberStatus::kOk},
      {"18446744073709551616", 64, syntax::kDecimal, UINT64_MAX, NumberStatus::kRange},
      {"", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"+1", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"-1", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {" 1", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"0x10", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"1_000", 64, syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"007", 64, syntax::kDecimal, 7, NumberStatus::kOk},  // decimal: leading zeros are digits
      {"0x7a3c", 16, syntax::kCStyle, 0x7a3c, NumberStatus::kOk},
      {"0X7A3C", 16, syntax::kCStyle, 0, NumberStatus::kSyntax},
      {"010", 64, syntax::kCStyle, 8, NumberStatus::kOk},
      {"08", 64, syntax::kCStyle, 0, NumberStatus::kSyntax},
      {"0x10000", 16, syntax::kSysfs, 0xFFFF, NumberStatus::kRange},
      {"0X30000", 32, syntax::kSysfs, 0x30000, NumberStatus::kOk},
      {"0b101", 8, syntax::kSysfs, 5, NumberStatus::kOk},
      {"0o17", 8, syntax::kSysfs, 15, NumberStatus::kOk},
      {"0O17", 8, syntax::kSysfs, 0, NumberStatus::kSyntax},
      {"0x", 64, syntax::kSysfs, 0, NumberStatus::kSyntax},
      {"0", 64, syntax::kSysfs, 0, NumberStatus::kOk},
      {"0B11", 64, syntax::kLiteral, 3, NumberStatus::kOk},
      {"1_000", 64, syntax::kLiteral, 1000, NumberStatus::kOk},
      {"0x_ff", 64, syntax::kLiteral, 255, NumberStatus::kOk},
      {"1__0", 64, syntax::kLiteral, 0, NumberStatus::kSyntax},
      {"_1", 64, syntax::kLiteral, 0, NumberStatus::kSyntax},
      {"1_", 64, syntax::kLiteral, 0, NumberStatus::kSyntax},
      {"0x1", 64, syntax::kFlag, 1, NumberStatus::kOk},
      {"4294967297", 64, syntax::kFlag, 4294967297ULL, NumberStatus::kOk},
      {"0X1", 64, syntax::kFlag, 0, NumberStatus::kSyntax},
      {"3a000", 64, syntax::kHex, 0x3a000, NumberStatus::kOk},
      {"00003a0000", 64, syntax::kHex, 0x3a0000, NumberStatus::kOk},
      {"0x3a", 64, syntax::kHex, 0, NumberStatus::kSyntax},
      {"1ffffffffffffffff", 64, syntax::kHex, UINT64_MAX, NumberStatus::kRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UintParse p = parseUintRaw(c.text, c.bits, c.syntax);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.value, c.value);
  }
}

// One row for parseIntRaw. It has no width, since the loop passes 64; a narrower width is tried
// after the loop.
struct IntCase {
  const char* text;
  unsigned syntax;
  int64_t value;
  NumberStatus status;
};

// Unlike the unsigned parser, this one takes a leading plus. Out of range text yields the nearer
// end: one below INT64_MIN gives INT64_MIN, and one above INT64_MAX gives INT64_MAX.
TEST(ParseInt, Table) {
  const IntCase cases[] = {
      {"-1", syntax::kDecimal, -1, NumberStatus::kOk},
      {"+12", syntax::kDecimal, 12, NumberStatus::kOk},
      {"-9223372036854775808", syntax::kDecimal, INT64_MIN, NumberStatus::kOk},
      {"9223372036854775807", syntax::kDecimal, INT64_MAX, NumberStatus::kOk},
      {"9223372036854775808", syntax::kDecimal, INT64_MAX, NumberStatus::kRange},
      {"-9223372036854775809", syntax::kDecimal, INT64_MIN, NumberStatus::kRange},
      {"-", syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"--1", syntax::kDecimal, 0, NumberStatus::kSyntax},
      {"010", syntax::kLiteral, 8, NumberStatus::kOk},
      {"-0x10", syntax::kLiteral, -16, NumberStatus::kOk},
      {"12", syntax::kLiteral, 12, NumberStatus::kOk},
      {"abc", syntax::kLiteral, 0, NumberStatus::kSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IntParse p = parseIntRaw(c.text, 64, c.syntax);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.value, c.value);
  }
  // Eight bits hold -128 to 127, so -129 is the first value refused on the negative side.
  EXPECT_EQ(parseIntRaw("-129", 8, syntax::kDecimal).status, NumberStatus::kRange);
  EXPECT_EQ(parseIntRaw("-128", 8, syntax::kDecimal).value, -128);
}

// Both failures carry the quoted input, and is() tells them apart without reading the text. 300 is
// well formed but exceeds 255, the most that 8 bits hold.
TEST(ParseUint, ErrorsNameTheTextAndKeepTheirKind) {
  auto bad = parseUint("12a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "parsing \"12a\": invalid syntax");
  EXPECT_TRUE(bad.error().is(errNumberSyntax()));
  auto big = parseUint("300", 8);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "parsing \"300\": value out of range");
  EXPECT_TRUE(big.error().is(errNumberRange()));
  EXPECT_FALSE(big.error().is(errNumberSyntax()));
}

// An Error tests true when it holds a failure, and a default one stands for success.
TEST(ErrorTest, WrapJoinAndChain) {
  const Error sentinel = Error::make("library not loaded");
  Error sys = Error::pathError("open", "/proc/sgpu_km/inst_ctl", ENOENT);
  EXPECT_EQ(sys.text(), "open /proc/sgpu_km/inst_ctl: " + sysErrorText(ENOENT));
  Error wrapped = errorWrap(Error::wrap("inner", sentinel), "failed to {}", "load");
  EXPECT_EQ(wrapped.text(), "failed to load: inner: library not loaded");
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_FALSE(wrapped.is(Error::make("library not loaded")));  // identity, not text

  // Empty errors are dropped, so two of the four remain, with their texts on separate lines.
  // isNotExist() still finds the ENOENT, which lies under a join and a wrap.
  Error joined = Error::join({Error(), errorf("first {}", 1), Error(), Error::wrap("second", sys)});
  EXPECT_EQ(joined.text(), "first 1\nsecond: " + sys.text());
  EXPECT_EQ(joined.joined().size(), 2u);
  EXPECT_TRUE(joined.isNotExist());
  EXPECT_EQ(Error::wrap("outer", joined).text(), "outer: first 1\nsecond: " + sys.text());
  EXPECT_FALSE(Error::join({Error(), Error()}));
  EXPECT_EQ(fmt::format("x {}", wrapped), "x failed to load: inner: library not loaded");
}

TEST(ErrorTest, SystemTextsAreLowerCase) {
  const std::string t = sysErrorText(ENOENT);
  ASSERT_FALSE(t.empty());
  // The cast matters because islower is undefined for a negative char other than EOF.
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(t[0])));
}

TEST(TextTest, QuotingAndLists) {
  EXPECT_EQ(quote("a \"b\"\\\n\t\x01\x7f"), "\"a \\\"b\\\"\\\\\\n\\t\\x01\\x7f\"");
  // Valid UTF-8 stays as it is, while a byte that is not part of a valid sequence becomes a \x
  // escape.
  EXPECT_EQ(quote("é\xff"), "\"é\\xff\"");
  // The JSON form also escapes <, > and &. In the next check U+2028 is escaped as well, and a
  // stray byte turns into U+FFFD.
  EXPECT_EQ(jsonQuote("<a&b>\"\n\x02"), "\"\\u003ca\\u0026b\\u003e\\\"\\n\\u0002\"");
  EXPECT_EQ(jsonQuote("\xe2\x80\xa8 \xff"), "\"\\u2028 \\ufffd\"");
  EXPECT_EQ(jsonStringList({}), "[]");
  EXPECT_EQ(jsonStringList({"qz-1<2>", "b"}), "[\"qz-1\\u003c2\\u003e\",\"b\"]");
  // Elements are not quoted, so two elements can read like three words.
  EXPECT_EQ(listText({"a", "b c"}), "[a b c]");
  EXPECT_EQ(listText({}), "[]");
  EXPECT_EQ(trimSpace(" \t 3\n"), "3");
  // Splitting an empty text gives one empty piece, not an empty list.
  EXPECT_EQ(split("", "\n"), std::vector<std::string>{""});
  EXPECT_EQ(split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
  // The invalid byte counts as one, so a, é and \xff make 3.
  EXPECT_EQ(runeCount("aé\xff"), 3u);
  // The cut falls at the first separator, and later ones stay in the second part.
  Cut c = cut("v:1:2", ":");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "v");
  EXPECT_EQ(c.after, "1:2");
}

}  // namespace
}  // namespace qztk
