/*
 * Turns text into integers of a chosen bit width. The public parsers call their raw forms, which
 * set the largest allowed magnitude and leave the digits to one shared routine; that routine picks
 * the base, strips underscores and accumulates the value. The outcome travels as a status, and
 * only parseUint and parseInt turn a bad status into an Error.
 */
#include "internal/base/parse.h"

#include <string>

#include "internal/base/text.h"

namespace qztk {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base in use, so magnitude() rejects the character.
  return 99;
}

// Picks the base from the prefix that the syntax allows; `digits` receives
// the text after the prefix.  Returns 0 when the text is malformed.
int pickBase(std::string_view text, unsigned syn, std::string_view* digits, bool* hadPrefix) {
  *hadPrefix = false;
  *digits = text;
  // This bit overrides the prefix bits: "0x1f" then fails at the 'x', whose digit value 33 is not
  // below 16.
  if (syn & kHexDigits) return 16;
  if (text.size() >= 2 && text[0] == '0') {
    const char p = text[1];
    struct {
      char c;
      unsigned bit;
      int base;
    } const table[] = {{'x', kPrefix0x, 16}, {'X', kPrefix0X, 16}, {'o', kPrefix0o, 8},
                       {'O', kPrefix0O, 8},  {'b', kPrefix0b, 2},  {'B', kPrefix0B, 2}};
    for (const auto& t : table) {
      if (p == t.c) {
        // A known prefix that the syntax does not allow is malformed; it does not fall through to
        // octal or decimal.
        if (!(syn & t.bit)) return 0;
        *digits = text.substr(2);
        *hadPrefix = true;
        return t.base;
      }
    }
    // "017" becomes "17" in base 8, which is 15; without the bit it stays decimal 17. A lone "0"
    // is too short to get here and is read as decimal.
    if (syn & kLeadingZeroOctal) {
      *digits = text.substr(1);
      *hadPrefix = true;
      return 8;
    }
  }
  return 10;
}

// Unsigned magnitude of `text` (no sign) limited to `limit`.
UintParse magnitude(std::string_view text, uint64_t limit, unsigned syn) {
  if (text.empty()) return {0, NumberStatus::kSyntax};
  std::string_view digits;
  bool hadPrefix = false;
  const int base = pickBase(text, syn, &digits, &hadPrefix);
  if (base == 0) return {0, NumberStatus::kSyntax};
  if (digits.empty() && !(hadPrefix && base == 8 && text.size() == 1)) {
    return {0, NumberStatus::kSyntax};
  }
  // Underscores: each one between two digits, or between the prefix and a digit.
  std::string cleaned;
  if (digits.find('_') != std::string_view::npos) {
    if (!(syn & kUnderscores)) return {0, NumberStatus::kSyntax};
    // A prefix counts as a digit here, so "0x_ff" passes while "_1" fails.
    bool prevDigit = hadPrefix;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (digits[i] == '_') {
        const bool nextDigit = i + 1 < digits.size() && digits[i + 1] != '_';
        if (!prevDigit || !nextDigit) return {0, NumberStatus::kSyntax};
        prevDigit = false;
        continue;
      }
      prevDigit = true;
      cleaned += digits[i];
    }
    // `digits` now views `cleaned`, which is declared outside this block so that it outlives the
    // loop below.
    digits = cleaned;
    if (digits.empty()) return {0, NumberStatus::kSyntax};
  }
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    const int d = digitValue(c);
    if (d >= base) return {0, NumberStatus::kSyntax};
    // The scan goes on after an overflow so that a later bad character still gives kSyntax: "999x"
    // in 8 bits is a syntax error, not a range error.
    if (overflow) continue;
    const auto ub = static_cast<uint64_t>(base);
    // Tests before multiplying. With limit 255, base 10 and value 25, digit 5 gives 250 / 10 = 25
    // and passes, while digit 6 gives 249 / 10 = 24 and overflows.
    if (value > (limit - static_cast<uint64_t>(d)) / ub) {
      overflow = true;
      continue;
    }
    value = value * ub + static_cast<uint64_t>(d);
  }
  if (overflow) return {limit, NumberStatus::kRange};
  return {value, NumberStatus::kOk};
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case; 8 bits give 255.
uint64_t maxOf(unsigned bits) { return bits >= 64 ? UINT64_MAX : ((uint64_t{1} << bits) - 1); }

Error numberError(std::string_view text, NumberStatus st) {
  return Error::wrap(fmt::format("parsing {}", quote(text)),
                     st == NumberStatus::kRange ? errNumberRange() : errNumberSyntax());
}

}  // namespace

UintParse parseUintRaw(std::string_view text, unsigned bits, unsigned syn) { return magnitude(text, maxOf(bits), syn); }

IntParse parseIntRaw(std::string_view text, unsigned bits, unsigned syn) {
  bool negative = false;
  std::string_view rest = text;
  // Only one sign is taken: "+-5" leaves "-5", and '-' is no digit. A sign alone leaves an empty
  // text, also a syntax error.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const uint64_t posMax = maxOf(bits - 1);
  // Negative numbers reach one further: in 8 bits the limit is 127, or 128 after a minus.
  const uint64_t limit = negative ? posMax + 1 : posMax;
  UintParse m = magnitude(rest, limit, syn);
  if (m.status == NumberStatus::kSyntax) return {0, m.status};
  int64_t v = 0;
  if (negative) {
    // In 64 bits this magnitude does not fit int64_t, so the smallest value is built in two steps;
    // in 8 bits that is -127 - 1 = -128.
    v = m.value == posMax + 1 ? static_cast<int64_t>(-static_cast<int64_t>(posMax) - 1)
                              : -static_cast<int64_t>(m.value);
  } else {
    v = static_cast<int64_t>(m.value);
  }
  return {v, m.status};
}

Result<uint64_t> parseUint(std::string_view text, unsigned bits, unsigned syn) {
  UintParse p = parseUintRaw(text, bits, syn);
  if (p.status != NumberStatus::kOk) return numberError(text, p.status);
  return p.value;
}

Result<int64_t> parseInt(std::string_view text, unsigned bits, unsigned syn) {
  IntParse p = parseIntRaw(text, bits, syn);
  if (p.status != NumberStatus::kOk) return numberError(text, p.status);
  return p.value;
}

const Error& errNumberSyntax() {
  static const Error e = Error::make("invalid syntax");
  return e;
}

const Error& errNumberRange() {
  static const Error e = Error::make("value out of range");
  return e;
}

}  // namespace qztk
