/*
 * Reads and writes integers at byte offsets of a view, in the host's byte order or its reverse.
 * The host order is worked out during static initialization, and LittleEndian and BigEndian use it
 * to pick the native or swapped kind. The typed accessors pass through check before touching
 * memory, then take one full-width access or a reversed byte loop depending on the kind.
 */
#include "gpulib/qzpci/bytes/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qzpci::bytes {

namespace {

// The low byte 0xFF comes first in memory on a little-endian host and second on a big-endian one;
// another layout aborts the program.
ByteOrder inferHostOrder() {
  const uint16_t probe = 0x00FF;
  unsigned char b[2];
  std::memcpy(b, &probe, sizeof b);
  if (b[0] == 0xFF && b[1] == 0x00) return ByteOrder::kLittle;
  if (b[0] == 0x00 && b[1] == 0xFF) return ByteOrder::kBig;
  std::fputs("Unable to infer byte order\n", stderr);
  std::abort();
}

const ByteOrder kHostOrder = inferHostOrder();

// Full-width accesses at any alignment.
typedef uint16_t __attribute__((may_alias, aligned(1))) u16u;
typedef uint32_t __attribute__((may_alias, aligned(1))) u32u;
typedef uint64_t __attribute__((may_alias, aligned(1))) u64u;

// Maps a plain integer type to its typedef above, whose attributes permit access to misaligned
// bytes and to bytes declared as another type.
template <class T>
struct Unaligned;
template <>
struct Unaligned<uint16_t> {
  using type = u16u;
};
template <>
struct Unaligned<uint32_t> {
  using type = u32u;
};
template <>
struct Unaligned<uint64_t> {
  using type = u64u;
};

}  // namespace

ByteOrder hostOrder() { return kHostOrder; }

Bytes Bytes::native(uint8_t* data, size_t len, std::shared_ptr<void> anchor) {
  return Bytes(Kind::kNative, data, len, std::move(anchor));
}

Bytes Bytes::swapped(uint8_t* data, size_t len, std::shared_ptr<void> anchor) {
  return Bytes(Kind::kSwapped, data, len, std::move(anchor));
}

// The result depends on the host and not on the current kind, so calling this twice does not swap
// back.
Bytes Bytes::LittleEndian() const {
  const bool nativeIsLittle = kHostOrder == ByteOrder::kLittle;
  return withKind(nativeIsLittle ? Kind::kNative : Kind::kSwapped);
}

Bytes Bytes::BigEndian() const {
  const bool nativeIsLittle = kHostOrder == ByteOrder::kLittle;
  return withKind(nativeIsLittle ? Kind::kSwapped : Kind::kNative);
}

void Bytes::check(int64_t offset, int64_t width) const {
  const int64_t len = static_cast<int64_t>(len_);
  // Comparing width with len - offset avoids the overflow that offset + width could hit. In a
  // 256-byte view, 4 bytes at 254 fail because 4 > 2, while an empty range at 256 passes.
  if (offset < 0 || width < 0 || offset > len || width > len - offset) {
    throw std::out_of_range("bytes: range of " + std::to_string(width) + " bytes at offset " + std::to_string(offset) +
                            " lies outside a view of " + std::to_string(len_) + " bytes");
  }
}

template <class T>
T Bytes::read(int64_t offset) const {
  check(offset, sizeof(T));
  uint8_t* p = data_ + offset;
  // Volatile keeps the compiler from dropping or merging the access, which matters when the bytes
  // are device registers.
  if (kind_ == Kind::kNative) {
    return *reinterpret_cast<volatile const typename Unaligned<T>::type*>(p);
  }
  unsigned char tmp[sizeof(T)];
  const volatile uint8_t* src = p;
  // On a little-endian host, bytes 12 34 (hex) become 34 12 in tmp and so read as 0x1234.
  for (size_t i = 0; i < sizeof(T); ++i) tmp[i] = src[sizeof(T) - 1 - i];
  T v;
  std::memcpy(&v, tmp, sizeof v);
  return v;
}

// Const because it changes the bytes viewed, not the view itself.
template <class T>
void Bytes::write(int64_t offset, T value) const {
  check(offset, sizeof(T));
  uint8_t* p = data_ + offset;
  if (kind_ == Kind::kNative) {
    *reinterpret_cast<volatile typename Unaligned<T>::type*>(p) = value;
    return;
  }
  unsigned char tmp[sizeof(T)];
  std::memcpy(tmp, &value, sizeof tmp);
  volatile uint8_t* dst = p;
  for (size_t i = 0; i < sizeof(T); ++i) dst[i] = tmp[sizeof(T) - 1 - i];
}

uint8_t Bytes::Read8(int64_t offset) const {
  check(offset, 1);
  return *(static_cast<volatile const uint8_t*>(data_) + offset);
}
uint16_t Bytes::Read16(int64_t offset) const { return read<uint16_t>(offset); }
uint32_t Bytes::Read32(int64_t offset) const { return read<uint32_t>(offset); }
uint64_t Bytes::Read64(int64_t offset) const { return read<uint64_t>(offset); }

void Bytes::Write8(int64_t offset, uint8_t value) const {
  check(offset, 1);
  *(static_cast<volatile uint8_t*>(data_) + offset) = value;
}
void Bytes::Write16(int64_t offset, uint16_t value) const { write<uint16_t>(offset, value); }
void Bytes::Write32(int64_t offset, uint32_t value) const { write<uint32_t>(offset, value); }
void Bytes::Write64(int64_t offset, uint64_t value) const { write<uint64_t>(offset, value); }

Bytes Bytes::Slice(int64_t offset, int64_t size) const {
  // Also rejects a negative size before the cast below could turn it into a huge length.
  check(offset, size);
  // The slice shares the anchor, so it keeps the owner alive even after the original view is gone.
  return Bytes(kind_, data_ + offset, static_cast<size_t>(size), anchor_);
}

}  // namespace qzpci::bytes
