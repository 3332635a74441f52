/*
 * Loads a PCI configuration space into memory and indexes its capabilities by ID. Read takes a
 * snapshot that later lookups use, and GetPCICapabilities walks the standard linked list, then the
 * extended one if the image is long enough.
 */
#include <set>
#include <vector>

#include "gpulib/qzpci/qzpci.h"

namespace qzpci {

using qztk::Error;

qztk::Result<std::unique_ptr<ConfigSpaceIO>> ConfigSpace::Read() const {
  auto content = fs->readFile(Path);
  if (!content) return Error::wrap("failed to open file", content.error());
  if (content->size() < kConfigHeaderSize) {
    return qztk::errorf("config space too short: {} bytes", content->size());
  }
  auto image = std::make_shared<std::vector<uint8_t>>(content->begin(), content->end());
  // Passing image as the anchor keeps the buffer alive after this function returns.
  bytes::Bytes view = bytes::Bytes::native(image->data(), image->size(), image).LittleEndian();
  return std::make_unique<ConfigSpaceIO>(std::move(view));
}

qztk::Result<std::unique_ptr<PCICapabilities>> ConfigSpaceIO::GetPCICapabilities() const {
  auto caps = std::make_unique<PCICapabilities>();
  const int64_t len = static_cast<int64_t>(Len());
  // Bit 4 of the status register says whether the list exists; without it the pointer at 0x34
  // means nothing.
  if ((Read8(6) & 0x10) == 0) return Error::make("pci device does not support capability list");
  int64_t p = Read8(0x34);
  if (p >= len) return Error::make("capability list pointer out of bounds");

  // A list that leads back to an offset already seen ends there.
  std::set<int64_t> seen;
  while (p != 0 && seen.insert(p).second) {
    if (p == 0xff) return Error::make("config space broken");
    if (p + 4 > len) return Error::make("capability list pointer out of bounds");
    const uint32_t h = Read32(p);
    // The slice runs to the end of the image, not of the capability, and a repeated ID replaces
    // the earlier entry.
    caps->Standard[static_cast<uint8_t>(h & 0xff)] = std::make_unique<PCIStandardCapability>(Slice(p, len - p));
    // Header 0x00035001 has ID 0x01 and next offset 0x50.
    p = (h >> 8) & 0xff;
  }

  if (len > 256) {
    seen.clear();
    p = 0x100;
    while (p != 0 && seen.insert(p).second) {
      if (p + 4 > len) return Error::make("extended capability list pointer out of bounds");
      const uint32_t h = Read32(p);
      caps->Extended[static_cast<uint16_t>(h & 0xffff)] =
          std::make_unique<PCIExtendedCapability>(Slice(p, len - p), static_cast<uint8_t>((h >> 16) & 0xf));
      // Header 0x14820001 has ID 1, version 2 and next offset 0x148; the mask clears the two low
      // bits to keep offsets 4-byte aligned.
      p = (h >> 20) & 0xffc;
    }
  }
  return caps;
}

}  // namespace qzpci
