/*
 * Opens a device's memory resources as mappings in the byte order the device reports, and adds up
 * BAR sizes from the recorded address ranges without mapping anything. A successful open hands the
 * mapping to the caller, who has to Close it.
 */
#include "gpulib/qzpci/qzpci.h"

namespace qzpci {

using qztk::Error;

namespace {

constexpr uint32_t kLittleEndianWord = 0;
constexpr uint32_t kBigEndianWord = 0x01000001;

qztk::Result<mmio::Mmio> openResource(const MemoryResource& r, int flags) {
  // End is inclusive: 0xf0000000 to 0xf0ffffff gives 0x1000000 bytes.
  const int64_t size = static_cast<int64_t>(r.End - r.Start) + 1;
  auto m = mmio::open(*r.fs, r.Path, 0, size, flags);
  if (!m) return Error::wrap("failed to open file for mmio", m.error());
  if (m->Len() < 8) {
    (void)m->Close();
    return qztk::errorf("unknown endianness for mmio: resource of {} bytes holds no byte-order word", m->Len());
  }
  // Both accepted values read the same with their bytes reversed, so the host's own order does not
  // affect the test.
  const uint32_t word = m->Read32(4);
  if (word == kLittleEndianWord) return m->LittleEndian();
  if (word == kBigEndianWord) return m->BigEndian();
  (void)m->Close();
  return qztk::errorf("unknown endianness for mmio: {:#x}", word);
}

// Fills every bit below the highest set bit of v - 1, then adds one: 5 gives 4, 7, then 8, while 8
// stays 8. Zero wraps round and comes back as 0.
uint64_t roundUpPow2(uint64_t v) {
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  v |= v >> 32;
  return v + 1;
}

}  // namespace

qztk::Result<mmio::Mmio> MemoryResource::OpenRW() const { return openResource(*this, mmio::kReadWrite); }
qztk::Result<mmio::Mmio> MemoryResource::OpenRO() const { return openResource(*this, mmio::kReadOnly); }

std::pair<uint64_t, uint64_t> GetTotalAddressableMemory(const MemoryResources& resources, bool roundUp) {
  uint64_t mem32 = 0;
  uint64_t mem64 = 0;
  for (const auto& [index, r] : resources) {
    if (index >= 6) break;
    const uint64_t size = static_cast<uint64_t>(r->End - r->Start) + 1;
    // Flags of 0x14220c leave 4 here and count as 64-bit; 0x40200 leaves 0 and counts as 32-bit.
    switch (r->Flags & 6) {
      case 0: mem32 += size; break;
      case 4: mem64 += size; break;
      default: break;
    }
  }
  // Rounding applies to the sums, not to single BARs: 16 MiB plus 32 MiB gives 64 MiB.
  if (roundUp) {
    mem32 = roundUpPow2(mem32);
    mem64 = roundUpPow2(mem64);
  }
  return {mem32, mem64};
}

}  // namespace qzpci
