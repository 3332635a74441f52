// Reads and writes at byte offsets of a native record: one the driver's
// user-mode library takes on this host, so its fields are in host byte order.
// Fields may sit unaligned and are never read through a cast.  Records the
// firmware reads are little-endian: sdk/wire_bytes.h writes those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pfm::proto {

inline void putHostU32(unsigned char *p, size_t off, uint32_t v) { std::memcpy(p + off, &v, sizeof v); }
inline uint16_t getHostU16(const unsigned char *p, size_t off) {
    uint16_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}
inline uint32_t getHostU32(const unsigned char *p, size_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

}  // namespace pfm::proto
