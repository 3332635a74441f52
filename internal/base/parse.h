// Integer parsing for the toolkit programs.  Each reader of a file or flag
// names the syntax it accepts; the texts of the failures are the same for all.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace qztk {

// Syntax bits.  Without any prefix bit the text is plain decimal digits.
enum NumberSyntax : unsigned {
  kPrefix0x = 1u << 0,          // "0x" hexadecimal
  kPrefix0X = 1u << 1,          // "0X" hexadecimal
  kPrefix0o = 1u << 2,          // "0o" octal
  kPrefix0O = 1u << 3,          // "0O" octal
  kPrefix0b = 1u << 4,          // "0b" binary
  kPrefix0B = 1u << 5,          // "0B" binary
  kLeadingZeroOctal = 1u << 6,  // "017" octal
  kUnderscores = 1u << 7,       // "1_000", "0x_ff": one underscore between digits
  kHexDigits = 1u << 8,         // plain hexadecimal digits, no prefix
};

namespace syntax {
// Decimal digits only: no sign (for unsigned), no prefix, no separators.
inline constexpr unsigned kDecimal = 0;
// "0x" hexadecimal and a leading 0 for octal.
inline constexpr unsigned kCStyle = kPrefix0x | kLeadingZeroOctal;
// "0x"/"0X", "0b", "0o" and a leading 0.
inline constexpr unsigned kSysfs = kPrefix0x | kPrefix0X | kPrefix0b | kPrefix0o | kLeadingZeroOctal;
// Every prefix in both cases, a leading 0, underscores between digits.
inline constexpr unsigned kLiteral =
    kPrefix0x | kPrefix0X | kPrefix0o | kPrefix0O | kPrefix0b | kPrefix0B | kLeadingZeroOctal | kUnderscores;
// Command-line flag values: "0x", "0o", "0b" and a leading 0.
inline constexpr unsigned kFlag = kPrefix0x | kPrefix0o | kPrefix0b | kLeadingZeroOctal;
// Plain hexadecimal digits.
inline constexpr unsigned kHex = kHexDigits;
}  // namespace syntax

enum class NumberStatus { kOk, kSyntax, kRange };

// The outcome without an error value: on kRange the value is saturated (the
// largest, or for a negative signed text the smallest, value of the width);
// on kSyntax it is 0.
struct UintParse {
  uint64_t value = 0;
  NumberStatus status = NumberStatus::kOk;
};
struct IntParse {
  int64_t value = 0;
  NumberStatus status = NumberStatus::kOk;
};
UintParse parseUintRaw(std::string_view text, unsigned bits, unsigned syntax);
// Signed texts take one leading "+" or "-" before any prefix.
IntParse parseIntRaw(std::string_view text, unsigned bits, unsigned syntax);

// Unsigned and signed numbers of `bits` bits (1-64).  Failures read
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`
// and wrap errNumberSyntax() or errNumberRange().
Result<uint64_t> parseUint(std::string_view text, unsigned bits = 64, unsigned syntax = syntax::kDecimal);
Result<int64_t> parseInt(std::string_view text, unsigned bits = 64, unsigned syntax = syntax::kDecimal);

const Error& errNumberSyntax();
const Error& errNumberRange();

}  // namespace qztk
