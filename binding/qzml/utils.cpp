/*
 * Tests for files, reads the host name, derives identifiers from text and varies numbers at
 * random. A serial number runs from the text through a hash of its code points to the seed of a
 * fresh generator, whose draw gives the last four digits, so equal texts give equal serials. The
 * UUID is cut from a SHA-256 digest instead and is just as repeatable. File access goes through
 * the file system in the shared program state, which also holds the cached existence answers.
 */
#include "binding/qzml/utils.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "binding/qzml/fake.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"

namespace qzbind::qzml::detail {

namespace {

// The next code point of valid UTF-8 at s[i], advancing i; a byte that does
// not begin a valid sequence is U+FFFD and advances by one.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  // Bytes are read as unsigned because plain char may be signed, and then no lead byte would match
  // the ranges below.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so they
  // leave len at 0 and are rejected.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // A bad continuation byte uses up the lead byte alone, so E2 41 yields U+FFFD and then the
  // letter A.
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Well-formed bytes can still encode a forbidden value: E0 80 80 decodes to 0, below its minimum
  // of 0x800, and ED A0 80 to the surrogate D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// A uniform draw from [0, n) by rejection, so that every generator gives
// the same digits on every standard library.
uint64_t uniformBelow(std::mt19937_64& gen, uint64_t n) {
  // The subtracted term is 2^64 mod n, so the accepted values 0 to limit number a multiple of n
  // and no remainder is favoured. For n = 10000 the top 1616 values are redrawn. n must not be 0.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % n + 1) % n;
  for (;;) {
    const uint64_t x = gen();
    if (x <= limit) return x % n;
  }
}

std::mt19937_64& processGenerator() {
  static std::mt19937_64 gen;
  return gen;
}

}  // namespace

bool fileExists(std::string_view path) {
  ProgramState& st = state();
  if (auto it = st.fileExistsCache.find(path); it != st.fileExistsCache.end()) return it->second;
  auto info = st.fs->stat(path);
  // An error such as denied permission counts as present, and that answer is cached like any
  // other.
  const bool exists = info.ok() || info.error().sysErrno() != ENOENT;
  st.fileExistsCache.emplace(std::string(path), exists);
  return exists;
}

std::string Hostname() {
  auto text = state().fs->readFile(kHostnameFile);
  if (!text) return "";
  return std::string(qztk::trimSpace(*text));
}

std::array<uint8_t, 16> GenerateUUIDFromString(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  std::array<uint8_t, 16> uuid{};
  // A digest cut short is the first bytes of the whole one.
  sha256_digest(&ctx, uuid.size(), uuid.data());
  // The high four bits become 4, the version, and below the top two bits of byte 8 become binary
  // 10, the variant: AB turns into 4B, and FF into BF.
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::string uuidText(const std::array<uint8_t, 16>& u) {
  // 32 digits, four hyphens and the closing zero byte.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return buf;
}

int64_t sdbmHash(std::string_view text) {
  uint64_t h = 0;
  // Unsigned arithmetic lets the hash wrap modulo 2^64 without undefined behaviour. "ab" gives 97
  // * 65599 + 98 = 6363201.
  for (size_t i = 0; i < text.size();) h = h * 65599u + nextCodePoint(text, i);
  return static_cast<int64_t>(h);
}

uint32_t serialDraw(int64_t hash) {
  std::mt19937_64 gen(static_cast<uint64_t>(hash));
  return static_cast<uint32_t>(uniformBelow(gen, 10000));
}

std::string generateSNFromString(std::string_view text) {
  char digits[8];
  // Zero padding keeps the serial at 16 characters: a draw of 42 becomes 0042.
  std::snprintf(digits, sizeof digits, "%04u", serialDraw(sdbmHash(text)));
  return std::string("RW4KKP735CN8") + digits;
}

int64_t adjust(int64_t value, double ratio) {
  std::mt19937_64& gen = processGenerator();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  gen.seed(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  // The top 53 bits of the draw scale to a fraction in [0, 1). With value 1000, ratio 0.1 and r =
  // 0.5 the step is 50, giving 950 or 1050; the cast drops fractions, so small values may stay
  // unchanged.
  const double r = static_cast<double>(gen() >> 11) * 0x1.0p-53;
  const bool down = (gen() >> 63) != 0;
  const auto d = static_cast<int64_t>(static_cast<double>(value) * (ratio * r));
  return down ? value - d : value + d;
}

qztk::Result<int32_t> ExtractBusID(std::string_view address) {
  const auto parts = qztk::split(address, ":");
  if (parts.size() < 2) return qztk::Error::make("invalid PCI address format");
  // The bus is the second field between colons, so the address must begin with its domain.
  auto bus = qztk::parseInt(parts[1], 32, qztk::syntax::kHex);
  if (!bus) return qztk::errorWrap(bus.error(), "error converting hex to decimal");
  return static_cast<int32_t>(*bus);
}

}  // namespace qzbind::qzml::detail
