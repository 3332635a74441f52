// A narrow view of the GPUs over the programs' binding of libqzml.
//
// `Interface` holds the library-wide operations and `Device` those of one
// GPU.  Each has one implementation, `qzmlLib` and `qzmlDevice`, and every
// operation forwards to the binding; the three composites walk the device
// list.  Nothing here keeps state, takes a lock or logs.  Results come with
// the binding's error: a value is meaningful only when the error is unset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/qzml/qzml.h"
#include "internal/base/error.h"

namespace gpulib::qzml {

using qzbind::qzml::Answer;
using qztk::Error;

using DeviceTopologyLevel = int32_t;
using EccMode = int32_t;
using MpcMode = int32_t;  // 1: MPC is enabled
using QzLinkState = int32_t;

// Built by position in the binding conversion. Both members have the same type, so swapping them
// here would compile and silently exchange total and used memory.
struct MemoryInfo {
  uint64_t Total = 0;  // bytes
  uint64_t Used = 0;   // bytes
};

// Also built by position from two members of one type, so their order matters in the same way.
struct Utilization {
  uint32_t Gpu = 0;     // percent
  uint32_t Memory = 0;  // percent
};

// The device's power configuration word.
struct Pstate {
  // Passed to and from the binding unchanged, so a word read by GetPowerConfig can be handed back
  // to SetPowerConfig.
  uint32_t Config = 0;
};

// A copy of the binding's record that owns all its data, so it stays readable after Shutdown,
// unlike a device. The same goes for the other record structs here.
struct PciInfo {
  // The array lengths in these structs must equal the binding's, because the copy helper accepts
  // only arrays of the same type and size.
  char Sbdf[32] = {};
  uint32_t Segment = 0;
  uint32_t Bus = 0;
  uint32_t Device = 0;
  uint32_t PciDeviceId = 0;
  uint32_t PciSubsystemId = 0;
  uint32_t BusWidth = 0;
  float PciMaxSpeed = 0;
  float PciCurSpeed = 0;
  uint32_t PciMaxWidth = 0;
  uint32_t PciCurWidth = 0;
  uint32_t PciMaxGen = 0;
  uint32_t PciCurGen = 0;
  // Signed, while the Rsvd arrays of the other structs are unsigned; the element type has to match
  // the binding's field.
  int32_t Rsvd[6] = {};
};

struct PciSlotInfo {
  uint32_t SlotId = 0;
  char SlotName[32] = {};
  uint32_t Rsvd[4] = {};
};

struct QzLinkSpec {
  uint32_t Version = 0;
  uint32_t BandWidth = 0;
  uint32_t LinkNum = 0;
  uint32_t Rsvd[4] = {};
};

// Describes the two ends of a link between a pair of devices: the local id belongs to the device
// asked, the remote id to the one passed as other.
struct QzLinkLayout {
  uint32_t LocalLinkId = 0;
  uint32_t RemoteLinkId = 0;
  uint32_t Rsvd[4] = {};
};

// Returned both for a device's own configuration and for a lookup by name. Its Id has the type
// that SetMpcConfiguration and SystemSetMpcConfigurations take.
struct MpcConfiguration {
  uint32_t Id = 0;
  char Name[32] = {};
  int32_t ProfileId[16] = {};
  uint32_t Rsvd[24] = {};
};

struct MpcProfile {
  uint32_t Id = 0;
  uint32_t CoreCount = 0;
  // Not in the same unit as MemoryInfo, which counts bytes: 16384 here equals 17179869184 there,
  // so multiply by 1048576 before comparing the two.
  uint64_t MemorySizeMB = 0;  // MiB
  char Name[32] = {};
  uint32_t Rsvd[10] = {};
};

// Device mentions qzmlDevice in its signatures while qzmlDevice derives from Device; this
// declaration breaks the circle, since pure declarations do not need the complete type.
class qzmlDevice;

// Operations on one GPU. All are const, the setters and Reset included, because they act on the
// hardware through the handle and leave the object itself unchanged. Calls involving a second GPU
// take a qzmlDevice and not a Device, so a substitute implementation still needs real qzmlDevice
// objects for those arguments.
class Device {
 public:
  virtual ~Device() = default;
  virtual Answer<uint32_t> CountDeviceByTopologyLevel(DeviceTopologyLevel level) const = 0;
  virtual Answer<uint32_t> CountGpuCores() const = 0;
  virtual Answer<uint32_t> CountQzLinkLayouts(const qzmlDevice& other) const = 0;
  virtual Answer<std::string> GetBrand() const = 0;
  virtual Answer<uint32_t> GetClock() const = 0;
  // The count is passed on to the binding as the number asked for; read the size of the returned
  // list for the number obtained.
  virtual Answer<std::vector<qzmlDevice>> GetDeviceByTopologyLevel(DeviceTopologyLevel level, uint32_t count) const = 0;
  virtual Answer<QzLinkSpec> GetDeviceGetQzLinkSpec() const = 0;
  virtual Answer<QzLinkState> GetDeviceGetQzLinkState(uint32_t link) const = 0;
  struct EccModes {
    // The -1 values show only in a default-made EccModes. GetEccMode of qzmlDevice overwrites
    // both, even on failure, so test the error and do not look for -1.
    EccMode current = -1;
    EccMode pending = -1;
  };
  virtual Answer<EccModes> GetEccMode() const = 0;
  virtual Answer<uint32_t> GetFanSpeed(uint32_t fan) const = 0;
  virtual Answer<uint32_t> GetIndex() const = 0;
  virtual Answer<uint32_t> GetMaxClock() const = 0;
  virtual Answer<MemoryInfo> GetMemoryInfo() const = 0;
  virtual Answer<std::string> GetMiscDevicePath() const = 0;
  virtual Answer<MpcConfiguration> GetMpcConfiguration() const = 0;
  virtual Answer<MpcConfiguration> GetMpcConfigurationByName(std::string_view name) const = 0;
  // Returns the error with the mode, which IsMpcEnabled below cannot do.
  virtual Answer<MpcMode> GetMpcMode() const = 0;
  virtual Answer<MpcProfile> GetMpcProfileInfo() const = 0;
  virtual Answer<std::string> GetQzBiosVersion() const = 0;
  virtual Answer<QzLinkLayout> GetQzLinkLayouts(const qzmlDevice& other, uint32_t count) const = 0;
  // On failure the value is still a qzmlDevice, but one that must not be used.
  virtual Answer<qzmlDevice> GetQzLinkRemoteDevice(uint32_t link) const = 0;
  virtual Answer<std::string> GetName() const = 0;
  virtual Answer<uint32_t> GetNumFans() const = 0;
  virtual Answer<PciInfo> GetPciInfo() const = 0;
  virtual Answer<PciSlotInfo> GetPciSlotInfo() const = 0;
  virtual Answer<Pstate> GetPowerConfig() const = 0;
  virtual Answer<uint32_t> GetPowerUsage() const = 0;
  virtual Answer<std::string> GetPrimaryDevicePath() const = 0;
  virtual Answer<std::string> GetRenderDevicePath() const = 0;
  virtual Answer<std::string> GetSerialNumber() const = 0;
  // Signed, unlike the other sensor readings, so a value below zero can be represented.
  virtual Answer<int32_t> GetTemperature() const = 0;
  virtual Answer<DeviceTopologyLevel> GetTopologyLevel(const qzmlDevice& other) const = 0;
  virtual Answer<std::string> GetUUID() const = 0;
  virtual Answer<Utilization> GetUtilizationRates() const = 0;
  virtual Answer<uint32_t> GpuCoreCountMpx() const = 0;
  // A failed MPC-mode query reads as false.
  virtual bool IsMpcEnabled() const = 0;
  // These two have no error channel: the answer comes from the handle already held.
  virtual bool IsMpcInstance() const = 0;
  virtual bool IsMpcParent() const = 0;
  // For this and the setters below, an unset Error means success; no value comes back, so a caller
  // wanting the resulting state has to query it.
  virtual Error Reset() const = 0;
  virtual Error SetEccMode(int32_t mode) const = 0;
  virtual Error SetMpcConfiguration(uint32_t configurationId) const = 0;
  virtual Error SetMpcMode(MpcMode mode) const = 0;
  virtual Error SetPowerConfig(Pstate pstate) const = 0;
};

using DevicePtr = std::shared_ptr<Device>;

// The binding's device handle seen through this package's type; valid until
// the next Shutdown or batch MPC configuration.
class qzmlDevice : public Device {
 public:
  // Holds a default-made handle that came from no lookup, so it is only a placeholder until a real
  // device is assigned.
  qzmlDevice() = default;
  // Explicit, so a raw binding handle does not turn into a qzmlDevice unnoticed; inside this
  // package the wrapping is written out at each place.
  explicit qzmlDevice(qzbind::qzml::Device handle) : handle_(std::move(handle)) {}
  // The reference lives only as long as this object. Copy the handle if it has to outlast the
  // device, as SystemSetMpcConfigurations does while it walks the list.
  const qzbind::qzml::Device& handle() const { return handle_; }

  Answer<uint32_t> CountDeviceByTopologyLevel(DeviceTopologyLevel level) const override;
  Answer<uint32_t> CountGpuCores() const override;
  Answer<uint32_t> CountQzLinkLayouts(const qzmlDevice& other) const override;
  Answer<std::string> GetBrand() const override;
  Answer<uint32_t> GetClock() const override;
  Answer<std::vector<qzmlDevice>> GetDeviceByTopologyLevel(DeviceTopologyLevel level, uint32_t count) const override;
  Answer<QzLinkSpec> GetDeviceGetQzLinkSpec() const override;
  Answer<QzLinkState> GetDeviceGetQzLinkState(uint32_t link) const override;
  Answer<EccModes> GetEccMode() const override;
  Answer<uint32_t> GetFanSpeed(uint32_t fan) const override;
  Answer<uint32_t> GetIndex() const override;
  Answer<uint32_t> GetMaxClock() const override;
  Answer<MemoryInfo> GetMemoryInfo() const override;
  Answer<std::string> GetMiscDevicePath() const override;
  Answer<MpcConfiguration> GetMpcConfiguration() const override;
  Answer<MpcConfiguration> GetMpcConfigurationByName(std::string_view name) const override;
  Answer<MpcMode> GetMpcMode() const override;
  Answer<MpcProfile> GetMpcProfileInfo() const override;
  Answer<std::string> GetQzBiosVersion() const override;
  Answer<QzLinkLayout> GetQzLinkLayouts(const qzmlDevice& other, uint32_t count) const override;
  Answer<qzmlDevice> GetQzLinkRemoteDevice(uint32_t link) const override;
  Answer<std::string> GetName() const override;
  Answer<uint32_t> GetNumFans() const override;
  Answer<PciInfo> GetPciInfo() const override;
  Answer<PciSlotInfo> GetPciSlotInfo() const override;
  Answer<Pstate> GetPowerConfig() const override;
  Answer<uint32_t> GetPowerUsage() const override;
  Answer<std::string> GetPrimaryDevicePath() const override;
  Answer<std::string> GetRenderDevicePath() const override;
  Answer<std::string> GetSerialNumber() const override;
  Answer<int32_t> GetTemperature() const override;
  Answer<DeviceTopologyLevel> GetTopologyLevel(const qzmlDevice& other) const override;
  Answer<std::string> GetUUID() const override;
  Answer<Utilization> GetUtilizationRates() const override;
  Answer<uint32_t> GpuCoreCountMpx() const override;
  bool IsMpcEnabled() const override;
  bool IsMpcInstance() const override;
  bool IsMpcParent() const override;
  Error Reset() const override;
  Error SetEccMode(int32_t mode) const override;
  Error SetMpcConfiguration(uint32_t configurationId) const override;
  Error SetMpcMode(MpcMode mode) const override;
  Error SetPowerConfig(Pstate pstate) const override;

 private:
  // The only state of a device. Copying a qzmlDevice copies this handle, and both copies then
  // refer to the same GPU.
  qzbind::qzml::Device handle_;
};

using Visitor = std::function<Error(uint32_t index, const DevicePtr& device)>;

// Library-wide operations, kept abstract so that users such as the describe step can be given
// another implementation. The expected order is Init, then lookups and queries, then one Shutdown
// for each Init that succeeded; a failed Init is not paired with a Shutdown by the callers in
// describe.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual Answer<uint32_t> DeviceGetCount() = 0;
  // The lookups hand back a device also with an error; it must not be used then.
  virtual Answer<DevicePtr> DeviceGetHandleByIndex(uint32_t index) = 0;
  virtual Answer<DevicePtr> DeviceGetHandleByPciSbdf(std::string_view address) = 0;
  virtual Answer<DevicePtr> DeviceGetHandleByUUID(std::string_view uuid) = 0;
  // Every device in index order.
  virtual qztk::Result<std::vector<DevicePtr>> GetDevices() = 0;
  virtual Error Init() = 0;
  // Ends the validity of the devices handed out earlier, although their DevicePtr objects stay
  // non-null, so release them or stop using them first.
  virtual Error Shutdown() = 0;
  virtual Answer<std::string> SystemGetDriverVersion() = 0;
  virtual Answer<std::string> SystemGetQZMLVersion() = 0;
  // The n-th id is meant for the device of index n.
  virtual Error SystemSetMpcConfigurations(const std::vector<uint32_t>& configIds) = 0;
  // Calls the visitor for each device in index order; stops at the first
  // failure.
  virtual Error VisitDevices(const Visitor& visitor) = 0;
};

// The one implementation: the loaded library is the binding's process-wide
// state, so every qzmlLib behaves alike.
class qzmlLib : public Interface {
 public:
  Answer<uint32_t> DeviceGetCount() override;
  Answer<DevicePtr> DeviceGetHandleByIndex(uint32_t index) override;
  Answer<DevicePtr> DeviceGetHandleByPciSbdf(std::string_view address) override;
  Answer<DevicePtr> DeviceGetHandleByUUID(std::string_view uuid) override;
  // Built on VisitDevices: it gives all devices or an error. The pointers share ownership of the
  // wrappers only, and do not keep the library loaded.
  qztk::Result<std::vector<DevicePtr>> GetDevices() override;
  Error Init() override;
  Error Shutdown() override;
  Answer<std::string> SystemGetDriverVersion() override;
  Answer<std::string> SystemGetQZMLVersion() override;
  // Existing devices are stale after this call, so look them up again before further queries.
  Error SystemSetMpcConfigurations(const std::vector<uint32_t>& configIds) override;
  // The base of GetDevices and SystemSetMpcConfigurations, so a change to its order or its
  // stopping rule changes both. The visitor must hold a callable, since calling an empty
  // std::function throws.
  Error VisitDevices(const Visitor& visitor) override;
};

}  // namespace gpulib::qzml
