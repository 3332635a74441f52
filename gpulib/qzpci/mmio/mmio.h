// Files mapped into memory, shared with the file.
//
// open() maps a file (through the programs' file-system seam) and returns an
// Mmio: a byte view (host order) over the mapping with the typed accesses of
// qzpci::bytes, plus Sync (write back) and Close (release).  Slices and
// byte-order views share the mapping; Close releases it only when given a
// view that covers one whole mapping made by open() and not yet released,
// which a process-wide record of the active mappings decides.
#pragma once

#include <cstdint>
#include <string_view>

#include "gpulib/qzpci/bytes/bytes.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"

namespace qzpci::mmio {

class Mmio {
 public:
  Mmio() = default;
  explicit Mmio(bytes::Bytes view) : view_(std::move(view)) {}

  Mmio BigEndian() const { return Mmio(view_.BigEndian()); }
  qztk::Error Close() const;
  size_t Len() const { return view_.Len(); }
  Mmio LittleEndian() const { return Mmio(view_.LittleEndian()); }
  uint8_t* Raw() const { return view_.Raw(); }
  uint16_t Read16(int64_t offset) const { return view_.Read16(offset); }
  uint32_t Read32(int64_t offset) const { return view_.Read32(offset); }
  uint64_t Read64(int64_t offset) const { return view_.Read64(offset); }
  uint8_t Read8(int64_t offset) const { return view_.Read8(offset); }
  Mmio Slice(int64_t offset, int64_t size) const { return Mmio(view_.Slice(offset, size)); }
  qztk::Error Sync() const;
  void Write16(int64_t offset, uint16_t v) const { view_.Write16(offset, v); }
  void Write32(int64_t offset, uint32_t v) const { view_.Write32(offset, v); }
  void Write64(int64_t offset, uint64_t v) const { view_.Write64(offset, v); }
  void Write8(int64_t offset, uint8_t v) const { view_.Write8(offset, v); }

  const bytes::Bytes& view() const { return view_; }

 private:
  bytes::Bytes view_;
};

// Open flags of open(): read-only or read-write.
inline constexpr int kReadOnly = 0;   // O_RDONLY
inline constexpr int kReadWrite = 2;  // O_RDWR

// Maps `size` bytes of the file from `offset` (a negative size maps the
// whole file), read-only or read-write by `flags`.
qztk::Result<Mmio> open(qztk::FileSystem& fs, std::string_view path, int64_t offset, int64_t size, int flags);

}  // namespace qzpci::mmio
