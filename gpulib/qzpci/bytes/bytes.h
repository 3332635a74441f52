// Typed access to bytes owned elsewhere.
//
// A Bytes view refers to a run of bytes (a configuration-space image, a
// memory-mapped resource) and reads and writes 8- to 64-bit values at byte
// offsets in one byte order: `native` views use the host's order with one
// full-width access per value (what device registers need), `swapped` views
// the reverse, byte by byte.  Views copy nothing and own nothing; Slice,
// LittleEndian and BigEndian only make new references to the same bytes.
// A view may carry an anchor that keeps its owner alive.
//
// Every access must lie inside the view.  One that does not is a programming
// error: it is not carried out and std::out_of_range is thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qzpci::bytes {

enum class ByteOrder { kLittle, kBig };

// The host's byte order, found once at start.
ByteOrder hostOrder();

class Bytes {
 public:
  enum class Kind { kNative, kSwapped };

  Bytes() = default;
  // A view over `len` bytes at `data`; `anchor` (optional) keeps the owner
  // of the bytes alive as long as some view refers to them.
  static Bytes native(uint8_t* data, size_t len, std::shared_ptr<void> anchor = nullptr);
  static Bytes swapped(uint8_t* data, size_t len, std::shared_ptr<void> anchor = nullptr);

  Kind kind() const { return kind_; }

  Bytes BigEndian() const;
  size_t Len() const { return len_; }
  Bytes LittleEndian() const;
  // The underlying bytes themselves (not a copy), from the view's first byte.
  uint8_t* Raw() const { return data_; }
  uint16_t Read16(int64_t offset) const;
  uint32_t Read32(int64_t offset) const;
  uint64_t Read64(int64_t offset) const;
  uint8_t Read8(int64_t offset) const;
  Bytes Slice(int64_t offset, int64_t size) const;
  void Write16(int64_t offset, uint16_t value) const;
  void Write32(int64_t offset, uint32_t value) const;
  void Write64(int64_t offset, uint64_t value) const;
  void Write8(int64_t offset, uint8_t value) const;

 private:
  Bytes(Kind kind, uint8_t* data, size_t len, std::shared_ptr<void> anchor)
      : kind_(kind), data_(data), len_(len), anchor_(std::move(anchor)) {}
  Bytes withKind(Kind k) const { return Bytes(k, data_, len_, anchor_); }
  // Throws unless [offset, offset + width) lies inside the view.
  void check(int64_t offset, int64_t width) const;
  template <class T>
  T read(int64_t offset) const;
  template <class T>
  void write(int64_t offset, T value) const;

  Kind kind_ = Kind::kNative;
  uint8_t* data_ = nullptr;
  size_t len_ = 0;
  std::shared_ptr<void> anchor_;
};

}  // namespace qzpci::bytes
