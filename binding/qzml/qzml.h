// The programs' typed binding of libqzml.
//
// The program has no link-time dependency on the library: `Init` opens
// libqzml.so at run time, every C call is preceded by a check that the
// loaded library offers the function (a missing function or library answers
// "not supported" without a call), and every return code becomes an error
// value through `ToError`.  When the marker file /host/etc/qzparams_ext
// exists, the library is never loaded and the operations that have an
// emulated answer give it from fixed values and a scan of PCI sysfs.
//
// Results come back as `Answer<T>`: the value together with the error, since
// several operations hand back what the library left in the cell even when
// the call failed.  No error means success.  Nothing here logs.
//
// The binding is used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/qzml.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"

namespace qzbind::qzml {

using qztk::Error;

// A value and the error of the call that produced it.
template <class T>
struct Answer {
  T value{};
  Error err;
};

// ---------------------------------------------------------------------------
// Start-up, loading, errors

// Program start: empties the marker cache, and scans the family's GPUs in PCI
// sysfs through `fs` (every fixed path of the binding goes through it).  The
// program calls it once before anything else; when it has not, the first use
// of the binding starts on the real file system.  Tests call it again with a
// temporary root to begin afresh.
void Start(std::shared_ptr<qztk::FileSystem> fs);

// Loads libqzml.so and initialises it; keeps the library and system handles.
// In emulation mode it does nothing.
Error Init();
// Shuts the library down and unloads it.  In emulation mode it does nothing.
Error Shutdown();

// The error for a return code of the C interface; no error for 0.
Error ToError(int32_t code);
// The sentinel that a symbol check wraps when no library is loaded:
// `err.is(ErrLibraryNotLoaded())`.
const Error& ErrLibraryNotLoaded();

// ---------------------------------------------------------------------------
// Records and enumerations

// The first six records are the library's own C records.
using PciInfo = QzmlPciInfo;
using PciSlotInfo = QzmlPciSlotInfo;
using MpcConfiguration = QzmlMpcConfiguration;
using MpcProfile = QzmlMpcProfile;
using QzLinkSpec = QzmlQzLinkSpec;
using QzLinkLayout = QzmlQzLinkLayout;

// Device memory in bytes.
struct MemoryInfo {
  uint64_t total = 0;
  uint64_t used = 0;
};

// Utilisation in percent.
struct Utilization {
  uint32_t gpu = 0;
  uint32_t memory = 0;
};

// The library's enumerations, carried as signed 32-bit values.
using BrandType = int32_t;
using EccMode = int32_t;
using MpcMode = int32_t;
using QzLinkState = int32_t;
using DeviceTopologyLevel = int32_t;

inline constexpr BrandType kBrandQz = 0;
inline constexpr MpcMode kMpcModeOn = 1;

// One PCI function as the emulation scan saw it.
struct PciDevice {
  std::string path;     // /sys/bus/pci/devices/<address>
  std::string address;  // 0000:3a:00.0
  uint16_t vendor = 0;
  uint32_t pciClass = 0;  // class code with its programming interface
  uint16_t device = 0;
};

// The binding's device handle: the library's handle as it was handed out, or
// in emulation mode a record of the GPU's position in the scan.  An empty
// Device (default) stands for no device.
class Device {
 public:
  Device() = default;
  explicit Device(QzmlDevice* handle) : handle_(handle) {}
  static Device emulated(uint32_t index, PciDevice pci);

  // The library's handle (null for an emulated or empty device).
  QzmlDevice* handle() const { return handle_; }
  bool isEmulated() const { return emulated_ != nullptr; }
  bool empty() const { return handle_ == nullptr && emulated_ == nullptr; }
  // The emulated record's index and PCI function (0 and none otherwise).
  uint32_t emulatedIndex() const;
  const PciDevice* emulatedPci() const;

  // MPC mode 1 and no parent to be found: the device is an MPC parent.
  bool IsMpcParent() const;
  // MPC mode 1 and a parent found: the device is an MPC instance.
  bool IsMpcInstance() const;

  // Same library handle, or the same emulated record.
  bool operator==(const Device& other) const;

 private:
  struct Emulated {
    uint32_t index = 0;
    PciDevice pci;
  };
  QzmlDevice* handle_ = nullptr;
  std::shared_ptr<const Emulated> emulated_;
};

// ---------------------------------------------------------------------------
// System and library-wide operations

Answer<std::string> SystemGetDriverVersion();
Answer<std::string> SystemGetQZMLVersion();
// The i-th configuration id is meant for the i-th device; lists of different
// lengths are refused.  Every device handle obtained before is invalid after.
Error SystemSetMpcConfigurations(const std::vector<Device>& devices, const std::vector<uint32_t>& configIds);

Answer<uint32_t> DeviceGetCount();
Answer<Device> DeviceGetHandleByIndex(uint32_t index);
Answer<Device> DeviceGetHandleByUUID(std::string_view uuid);
Answer<Device> DeviceGetHandleByPciSbdf(std::string_view address);

// ---------------------------------------------------------------------------
// Device operations

Answer<std::string> DeviceGetName(const Device& device);
// "QZV" for the family's brand, an empty text for any other.
Answer<std::string> DeviceGetBrand(const Device& device);
Answer<uint32_t> DeviceGetIndex(const Device& device);
Answer<std::string> DeviceGetUUID(const Device& device);
Answer<std::string> DeviceGetSerialNumber(const Device& device);
Answer<std::string> DeviceGetQzBiosVersion(const Device& device);
// Device node paths; an empty text after an error.
Answer<std::string> DeviceGetPrimaryDevicePath(const Device& device);
Answer<std::string> DeviceGetRenderDevicePath(const Device& device);
Answer<std::string> DeviceGetMiscDevicePath(const Device& device);
Answer<PciInfo> DeviceGetPciInfo(const Device& device);
Answer<PciSlotInfo> DeviceGetPciSlotInfo(const Device& device);
Answer<MemoryInfo> DeviceGetMemoryInfo(const Device& device);
Answer<Utilization> DeviceGetUtilizationRates(const Device& device);
Answer<int32_t> DeviceGetTemperature(const Device& device);
Answer<uint32_t> DeviceGetClock(const Device& device);
Answer<uint32_t> DeviceGetMaxClock(const Device& device);
Answer<uint32_t> DeviceGetPowerUsage(const Device& device);
Answer<uint32_t> DeviceCountFan(const Device& device);
Answer<uint32_t> DeviceGetFanSpeed(const Device& device, uint32_t fan);
Answer<uint32_t> DeviceCountGpuCores(const Device& device);
// The MPX count of all the device's cores.
Answer<uint32_t> QzmlGpuCoreCountMpx(const Device& device);
Error DeviceReset(const Device& device);

// ECC: both modes are -1 after a failure.
Error DeviceSetEccMode(const Device& device, int32_t mode);
struct EccModes {
  EccMode current = -1;
  EccMode pending = -1;
};
Answer<EccModes> DeviceGetEccMode(const Device& device);

// MPC.  DeviceGetMpcMode drops the error (0 after a failure); DeviceGetMPcMode
// reports it.
MpcMode DeviceGetMpcMode(const Device& device);
Answer<MpcMode> DeviceGetMPcMode(const Device& device);
Error DeviceSetMpcMode(const Device& device, MpcMode mode);
Answer<MpcConfiguration> DeviceGetMpcConfiguration(const Device& device);
Answer<MpcConfiguration> DeviceGetMpcConfigurationByName(const Device& device, std::string_view name);
Error DeviceSetMpcConfiguration(const Device& device, uint32_t configurationId);
Answer<MpcProfile> DeviceGetMpcProfileInfo(const Device& device);
Answer<Device> DeviceGetMpcParentDevice(const Device& device);

// Topology.  DeviceGetDeviceByTopologyLevel returns `count` entries whatever
// the code; entries the library did not fill are empty.
Answer<DeviceTopologyLevel> DeviceGetTopologyLevel(const Device& device, const Device& other);
Answer<uint32_t> DeviceCountDeviceByTopologyLevel(const Device& device, DeviceTopologyLevel level);
Answer<std::vector<Device>> DeviceGetDeviceByTopologyLevel(const Device& device, DeviceTopologyLevel level,
                                                           uint32_t count);

// Device-to-device links.  DeviceGetQzLinkLayouts gives the library room for
// `count` layouts and returns the first.
Answer<QzLinkSpec> DeviceGetQzLinkSpec(const Device& device);
Answer<QzLinkState> DeviceGetQzLinkState(const Device& device, uint32_t link);
Answer<Device> DeviceGetQzLinkRemoteDevice(const Device& device, uint32_t link);
Answer<uint32_t> DeviceCountQzLinkLayouts(const Device& device, const Device& remote);
Answer<QzLinkLayout> DeviceGetQzLinkLayouts(const Device& device, const Device& remote, uint32_t count);

// ---------------------------------------------------------------------------
// Power configuration word, read and written on the device's misc node

Error DeviceSetPowerConfig(const Device& device, uint32_t value);
Answer<uint32_t> DeviceGetPowerConfig(const Device& device);

}  // namespace qzbind::qzml
