// Emulation mode: the marker test, the fixed values and the GPUs that the
// start-up scan of PCI sysfs found.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/qzml/qzml.h"
#include "internal/base/fs.h"

namespace qzbind::qzml::detail {

inline constexpr const char* kEmulationMarker = "/host/etc/qzparams_ext";
inline constexpr const char* kHostnameFile = "/host/etc/hostname";
inline constexpr const char* kPciDevicesDir = "/sys/bus/pci/devices";

// The fixed answers of emulation mode.
struct EmulationValues {
  std::string qzmlVersion = "2.0.0";
  std::string driverVersion = "3.0.0";
  std::string biosVersion = "20004.1.21";
  std::string name = "VR6403";
  std::string brand = "QZV";
  uint32_t cores = 8;
  uint32_t mpxCount = 28;
  int32_t temperature = 33;
  MemoryInfo memory{85899345920ULL, 593920ULL};
  uint32_t fans = 1;
  uint32_t fanSpeed = 50;
  uint32_t clock = 1750;
  uint32_t powerUsage = 342576;
  Utilization utilization{0, 0};
  PciInfo pciInfo = defaultPciInfo();
  PciSlotInfo pciSlotInfo{};
  QzLinkSpec linkSpec{20000, 56, 14, {0, 0, 0, 0}};
  QzLinkState linkStatus = 1;

  static PciInfo defaultPciInfo();
};

// The binding's process-wide state of one program run.
struct ProgramState {
  std::shared_ptr<qztk::FileSystem> fs;
  std::map<std::string, bool, std::less<>> fileExistsCache;
  EmulationValues values;
  std::vector<PciDevice> scannedGPUs;
};

// The state, started on the real file system when Start was never called.
ProgramState& state();
const EmulationValues& emulationValues();
bool emulationOn();

}  // namespace qzbind::qzml::detail
