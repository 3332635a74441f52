// Little-endian reads and writes at byte offsets of a record the driver or the
// firmware reads: the kernel interfaces pack their records byte by byte, so many
// fields sit unaligned and are never read through a cast.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qzsdk {

inline void putU8(uint8_t *p, size_t off, uint8_t v) { p[off] = v; }
inline void putU16(uint8_t *p, size_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t *p, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU64(uint8_t *p, size_t off, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint8_t getU8(const uint8_t *p, size_t off) { return p[off]; }
// On a little-endian host a field is one unaligned load (the compiler does
// not merge the byte loads of the portable form into one).
template <typename T>
inline T getLe(const uint8_t *p, size_t off) {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p + off, sizeof v);
    } else {
        for (size_t i = 0; i < sizeof v; ++i)
            v = static_cast<T>(v | static_cast<T>(static_cast<T>(p[off + i]) << (8 * i)));
    }
    return v;
}
inline uint16_t getU16(const uint8_t *p, size_t off) { return getLe<uint16_t>(p, off); }
inline uint32_t getU32(const uint8_t *p, size_t off) { return getLe<uint32_t>(p, off); }
inline uint64_t getU64(const uint8_t *p, size_t off) { return getLe<uint64_t>(p, off); }

}  // namespace qzsdk
