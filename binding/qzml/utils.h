// Helpers of emulation mode: the marker test, the host name and the
// identifiers derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qzbind::qzml::detail {

// Whether the path exists, asked once per path and process: only "no such
// file or directory" means absent.
bool fileExists(std::string_view path);
// /host/etc/hostname without surrounding white space; empty when unreadable.
std::string Hostname();
// The first 16 bytes of the text's SHA-256 digest, marked as a version 4,
// RFC 4122 UUID.
std::array<uint8_t, 16> GenerateUUIDFromString(std::string_view text);
// 8-4-4-4-12 lower-case hexadecimal.
std::string uuidText(const std::array<uint8_t, 16>& uuid);
// "RW4KKP735CN8" and four digits drawn from a generator seeded with the
// text's sdbm hash.
std::string generateSNFromString(std::string_view text);
// The four digits for a hash (the draw behind generateSNFromString).
uint32_t serialDraw(int64_t hash);
// The sdbm hash of the text's code points.
int64_t sdbmHash(std::string_view text);
// The value moved up or down by at most value * ratio, at random.
int64_t adjust(int64_t value, double ratio);
// The bus number of a PCI address: 58 for 0000:3a:00.0.
qztk::Result<int32_t> ExtractBusID(std::string_view address);

}  // namespace qzbind::qzml::detail
