// One PCI function of the family's GPUs as sysfs shows it.
//
// NewDevice reads a device directory (or a link to one) once into a
// QzPCIDevice; functions of other vendors give no record.  The record can
// test its class code, reset or remove the function and bind or unbind it.
// Its configuration space (ConfigSpace::Read) and memory resources
// (MemoryResource::OpenRW/OpenRO, GetTotalAddressableMemory) are read on
// demand.  All file access goes through the programs' file-system seam.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "gpulib/qzpci/bytes/bytes.h"
#include "gpulib/qzpci/mmio/mmio.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"
#include "internal/base/writer.h"

namespace qzpci {

// The family's PCI vendor id.
inline constexpr uint16_t kVendorId = QZ_PCI_VENDOR_ID;

// Where the kernel's PCI drivers live.
inline constexpr std::string_view kPciDriversPath = "/sys/bus/pci/drivers";

// ---------------------------------------------------------------------------
// Configuration space

struct PCIStandardCapability : bytes::Bytes {
  explicit PCIStandardCapability(bytes::Bytes v) : bytes::Bytes(std::move(v)) {}
};

struct PCIExtendedCapability : bytes::Bytes {
  PCIExtendedCapability(bytes::Bytes v, uint8_t version) : bytes::Bytes(std::move(v)), Version(version) {}
  uint8_t Version;
};

struct PCICapabilities {
  std::map<uint8_t, std::unique_ptr<PCIStandardCapability>> Standard;
  std::map<uint16_t, std::unique_ptr<PCIExtendedCapability>> Extended;
};

// An image of a configuration space in memory, read least significant byte
// first.  Capability views share the image (and keep it alive).
class ConfigSpaceIO : public bytes::Bytes {
 public:
  explicit ConfigSpaceIO(bytes::Bytes image) : bytes::Bytes(std::move(image)) {}
  uint16_t GetDeviceID() const { return Read16(2); }
  uint16_t GetVendorID() const { return Read16(0); }
  qztk::Result<std::unique_ptr<PCICapabilities>> GetPCICapabilities() const;
};

// The smallest image Read accepts: the standard header.
inline constexpr size_t kConfigHeaderSize = 64;

struct ConfigSpace {
  std::string Path;
  std::shared_ptr<qztk::FileSystem> fs;
  // Reads the whole file into an image.
  qztk::Result<std::unique_ptr<ConfigSpaceIO>> Read() const;
};

// ---------------------------------------------------------------------------
// Memory resources

struct MemoryResource {
  uintptr_t Start = 0;
  uintptr_t End = 0;  // inclusive
  uint64_t Flags = 0;
  std::string Path;
  std::shared_ptr<qztk::FileSystem> fs;

  // The resource mapped in the device's byte order.
  qztk::Result<mmio::Mmio> OpenRW() const;
  qztk::Result<mmio::Mmio> OpenRO() const;
};

using MemoryResources = std::map<int, std::unique_ptr<MemoryResource>>;

// The total sizes of the 32-bit and of the 64-bit BARs (indexes 0-5), each
// rounded up to a power of two when asked.
std::pair<uint64_t, uint64_t> GetTotalAddressableMemory(const MemoryResources& resources, bool roundUp);

// ---------------------------------------------------------------------------
// The device

struct QzPCIDevice {
  std::string Path;
  std::string Address;
  uint16_t Vendor = 0;
  uint32_t Class = 0;
  uint16_t Device = 0;
  std::string Driver;
  int64_t IommuGroup = -1;
  int64_t NumaNode = -1;
  std::unique_ptr<ConfigSpace> Config;
  MemoryResources Resources;
  bool IsVF = false;

  bool IsVGAController() const { return Class == 0x030000; }
  bool Is3DController() const { return Class == 0x030200; }
  bool IsAudioController() const { return Class == 0x040100; }
  bool IsGPU() const { return IsVGAController() || Is3DController(); }

  bool IsResetAvailable() const;
  qztk::Error Reset() const;
  bool IsRemoveAvailable() const;
  qztk::Error Remove() const;
  qztk::Error Bind(std::string_view driver) const;
  qztk::Error Unbind() const;
  // The record in eight lines.
  qztk::Error Print(qztk::Writer& out) const;

  // The file system the record was read from.
  std::shared_ptr<qztk::FileSystem> fs;

  // Attribute `name`: the device directory and the name, joined and cleaned.
  std::string attribute(std::string_view name) const;
};

// Reads the device directory.  No record and no error for a function of
// another vendor.
qztk::Result<std::unique_ptr<QzPCIDevice>> NewDevice(std::shared_ptr<qztk::FileSystem> fs, std::string_view path);

// Whether `name` can name a driver directory under kPciDriversPath.
bool validDriverName(std::string_view name);

}  // namespace qzpci
