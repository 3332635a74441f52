/*
 * Carries calls on qzmlDevice and qzmlLib over to the binding and brings its answers back in this
 * package's types. Plain values pass through as they are, records go through a convert overload,
 * and device handles are wrapped in a qzmlDevice, held either by value or behind a DevicePtr.
 * VisitDevices is the one walk over the device list; GetDevices and SystemSetMpcConfigurations run
 * it with a visitor that collects what they need. Init has to succeed before the other library
 * calls, and errors travel back beside the value, not as exceptions.
 */
#include "gpulib/describe/qzml.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace gpulib::qzml {

namespace b = qzbind::qzml;

namespace {

// Both arrays are taken by reference with one T and one N, so a field whose element type or length
// differs from the binding's fails to compile instead of being cut short. The whole array is
// copied, including what follows a terminating zero in a name.
template <class T, size_t N>
void copyArray(T (&to)[N], const T (&from)[N]) {
  std::copy(std::begin(from), std::end(from), std::begin(to));
}

// The convert overloads copy field by field, so a field added to one of these structs stays at its
// default until it is also assigned here.
PciInfo convert(const b::PciInfo& r) {
  PciInfo o;
  copyArray(o.Sbdf, r.sbdf);
  o.Segment = r.segment;
  o.Bus = r.bus;
  o.Device = r.device;
  o.PciDeviceId = r.pciDeviceId;
  o.PciSubsystemId = r.pciSubsystemId;
  o.BusWidth = r.busWidth;
  o.PciMaxSpeed = r.pciMaxSpeed;
  o.PciCurSpeed = r.pciCurSpeed;
  o.PciMaxWidth = r.pciMaxWidth;
  o.PciCurWidth = r.pciCurWidth;
  o.PciMaxGen = r.pciMaxGen;
  o.PciCurGen = r.pciCurGen;
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

PciSlotInfo convert(const b::PciSlotInfo& r) {
  PciSlotInfo o;
  o.SlotId = r.slotId;
  copyArray(o.SlotName, r.slotName);
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

QzLinkSpec convert(const b::QzLinkSpec& r) {
  QzLinkSpec o;
  o.Version = r.version;
  o.BandWidth = r.bandWidth;
  o.LinkNum = r.linkNum;
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

QzLinkLayout convert(const b::QzLinkLayout& r) {
  QzLinkLayout o;
  o.LocalLinkId = r.localLinkId;
  o.RemoteLinkId = r.remoteLinkId;
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

MpcConfiguration convert(const b::MpcConfiguration& r) {
  MpcConfiguration o;
  o.Id = r.id;
  copyArray(o.Name, r.name);
  copyArray(o.ProfileId, r.profileId);
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

MpcProfile convert(const b::MpcProfile& r) {
  MpcProfile o;
  o.Id = r.id;
  o.CoreCount = r.coreCount;
  o.MemorySizeMB = r.memorySizeMB;
  copyArray(o.Name, r.name);
  copyArray(o.Rsvd, r.rsvd);
  return o;
}

// Filled by position, so the order here must follow the members' declaration order in the header.
MemoryInfo convert(const b::MemoryInfo& r) { return MemoryInfo{r.total, r.used}; }
Utilization convert(const b::Utilization& r) { return Utilization{r.gpu, r.memory}; }

// The record copied whatever the error.
template <class T>
auto converted(const Answer<T>& a) -> Answer<decltype(convert(a.value))> {
  return {convert(a.value), a.err};
}

// These two keep the value beside the error. The pointer form therefore never gives a null
// DevicePtr, and a caller has to test err, not the pointer.
Answer<qzmlDevice> wrapped(const Answer<b::Device>& a) { return {qzmlDevice(a.value), a.err}; }
Answer<DevicePtr> wrappedPtr(const Answer<b::Device>& a) { return {std::make_shared<qzmlDevice>(a.value), a.err}; }

}  // namespace

// ---- Device -------------------------------------------------------------------

Answer<uint32_t> qzmlDevice::CountDeviceByTopologyLevel(DeviceTopologyLevel level) const {
  return b::DeviceCountDeviceByTopologyLevel(handle_, level);
}
Answer<uint32_t> qzmlDevice::CountGpuCores() const { return b::DeviceCountGpuCores(handle_); }
// Takes the concrete qzmlDevice because the binding needs the peer's raw handle, which the Device
// interface does not offer.
Answer<uint32_t> qzmlDevice::CountQzLinkLayouts(const qzmlDevice& other) const {
  return b::DeviceCountQzLinkLayouts(handle_, other.handle_);
}
Answer<std::string> qzmlDevice::GetBrand() const { return b::DeviceGetBrand(handle_); }
Answer<uint32_t> qzmlDevice::GetClock() const { return b::DeviceGetClock(handle_); }
Answer<std::vector<qzmlDevice>> qzmlDevice::GetDeviceByTopologyLevel(DeviceTopologyLevel level, uint32_t count) const {
  auto a = b::DeviceGetDeviceByTopologyLevel(handle_, level, count);
  // Unlike the record queries, a failure here gives an empty list and drops whatever value the
  // binding returned.
  if (a.err) return {{}, a.err};
  std::vector<qzmlDevice> list;
  // Sized by what the binding returned, not by the count that was asked for.
  list.reserve(a.value.size());
  for (const auto& d : a.value) list.emplace_back(d);
  return {std::move(list), {}};
}
Answer<QzLinkSpec> qzmlDevice::GetDeviceGetQzLinkSpec() const { return converted(b::DeviceGetQzLinkSpec(handle_)); }
Answer<QzLinkState> qzmlDevice::GetDeviceGetQzLinkState(uint32_t link) const {
  return b::DeviceGetQzLinkState(handle_, link);
}
// Repacks the binding's pair into EccModes; both fields are copied even when the error is set.
Answer<Device::EccModes> qzmlDevice::GetEccMode() const {
  auto a = b::DeviceGetEccMode(handle_);
  return {EccModes{a.value.current, a.value.pending}, a.err};
}
Answer<uint32_t> qzmlDevice::GetFanSpeed(uint32_t fan) const { return b::DeviceGetFanSpeed(handle_, fan); }
Answer<uint32_t> qzmlDevice::GetIndex() const { return b::DeviceGetIndex(handle_); }
Answer<uint32_t> qzmlDevice::GetMaxClock() const { return b::DeviceGetMaxClock(handle_); }
Answer<MemoryInfo> qzmlDevice::GetMemoryInfo() const { return converted(b::DeviceGetMemoryInfo(handle_)); }
Answer<std::string> qzmlDevice::GetMiscDevicePath() const { return b::DeviceGetMiscDevicePath(handle_); }
Answer<MpcConfiguration> qzmlDevice::GetMpcConfiguration() const {
  return converted(b::DeviceGetMpcConfiguration(handle_));
}
Answer<MpcConfiguration> qzmlDevice::GetMpcConfigurationByName(std::string_view name) const {
  return converted(b::DeviceGetMpcConfigurationByName(handle_, name));
}
// The spelling DeviceGetMPcMode matters: it is a different binding function from the
// DeviceGetMpcMode used by IsMpcEnabled. This one carries an error along with the mode.
Answer<MpcMode> qzmlDevice::GetMpcMode() const { return b::DeviceGetMPcMode(handle_); }
Answer<MpcProfile> qzmlDevice::GetMpcProfileInfo() const { return converted(b::DeviceGetMpcProfileInfo(handle_)); }
Answer<std::string> qzmlDevice::GetQzBiosVersion() const { return b::DeviceGetQzBiosVersion(handle_); }
Answer<QzLinkLayout> qzmlDevice::GetQzLinkLayouts(const qzmlDevice& other, uint32_t count) const {
  return converted(b::DeviceGetQzLinkLayouts(handle_, other.handle_, count));
}
// Gives the peer by value, not as a DevicePtr, so it can be passed directly as the other argument
// of the link and topology queries.
Answer<qzmlDevice> qzmlDevice::GetQzLinkRemoteDevice(uint32_t link) const {
  return wrapped(b::DeviceGetQzLinkRemoteDevice(handle_, link));
}
Answer<std::string> qzmlDevice::GetName() const { return b::DeviceGetName(handle_); }
Answer<uint32_t> qzmlDevice::GetNumFans() const { return b::DeviceCountFan(handle_); }
Answer<PciInfo> qzmlDevice::GetPciInfo() const { return converted(b::DeviceGetPciInfo(handle_)); }
Answer<PciSlotInfo> qzmlDevice::GetPciSlotInfo() const { return converted(b::DeviceGetPciSlotInfo(handle_)); }
// Wraps the bare configuration word in a Pstate, which SetPowerConfig unwraps again; the word
// itself is not interpreted on either path.
Answer<Pstate> qzmlDevice::GetPowerConfig() const {
  auto a = b::DeviceGetPowerConfig(handle_);
  return {Pstate{a.value}, a.err};
}
Answer<uint32_t> qzmlDevice::GetPowerUsage() const { return b::DeviceGetPowerUsage(handle_); }
Answer<std::string> qzmlDevice::GetPrimaryDevicePath() const { return b::DeviceGetPrimaryDevicePath(handle_); }
Answer<std::string> qzmlDevice::GetRenderDevicePath() const { return b::DeviceGetRenderDevicePath(handle_); }
Answer<std::string> qzmlDevice::GetSerialNumber() const { return b::DeviceGetSerialNumber(handle_); }
Answer<int32_t> qzmlDevice::GetTemperature() const { return b::DeviceGetTemperature(handle_); }
Answer<DeviceTopologyLevel> qzmlDevice::GetTopologyLevel(const qzmlDevice& other) const {
  return b::DeviceGetTopologyLevel(handle_, other.handle_);
}
Answer<std::string> qzmlDevice::GetUUID() const { return b::DeviceGetUUID(handle_); }
Answer<Utilization> qzmlDevice::GetUtilizationRates() const { return converted(b::DeviceGetUtilizationRates(handle_)); }
Answer<uint32_t> qzmlDevice::GpuCoreCountMpx() const { return b::QzmlGpuCoreCountMpx(handle_); }
// Compares the mode directly with the binding's "on" constant, so there is no error for the caller
// to look at; use GetMpcMode where a failure must be told apart from a disabled mode.
bool qzmlDevice::IsMpcEnabled() const { return b::DeviceGetMpcMode(handle_) == b::kMpcModeOn; }
// This and IsMpcParent ask the handle object itself instead of calling a device query of the
// binding.
bool qzmlDevice::IsMpcInstance() const { return handle_.IsMpcInstance(); }
bool qzmlDevice::IsMpcParent() const { return handle_.IsMpcParent(); }
Error qzmlDevice::Reset() const { return b::DeviceReset(handle_); }
Error qzmlDevice::SetEccMode(int32_t mode) const { return b::DeviceSetEccMode(handle_, mode); }
Error qzmlDevice::SetMpcConfiguration(uint32_t configurationId) const {
  return b::DeviceSetMpcConfiguration(handle_, configurationId);
}
Error qzmlDevice::SetMpcMode(MpcMode mode) const { return b::DeviceSetMpcMode(handle_, mode); }
Error qzmlDevice::SetPowerConfig(Pstate pstate) const { return b::DeviceSetPowerConfig(handle_, pstate.Config); }

// ---- Library ------------------------------------------------------------------

Answer<uint32_t> qzmlLib::DeviceGetCount() { return b::DeviceGetCount(); }
// The three lookups differ only in their key; each wraps the handle it gets in a new qzmlDevice,
// so two lookups of one GPU give distinct DevicePtr objects that must not be compared by pointer.
Answer<DevicePtr> qzmlLib::DeviceGetHandleByIndex(uint32_t index) {
  return wrappedPtr(b::DeviceGetHandleByIndex(index));
}
Answer<DevicePtr> qzmlLib::DeviceGetHandleByPciSbdf(std::string_view address) {
  return wrappedPtr(b::DeviceGetHandleByPciSbdf(address));
}
Answer<DevicePtr> qzmlLib::DeviceGetHandleByUUID(std::string_view uuid) {
  return wrappedPtr(b::DeviceGetHandleByUUID(uuid));
}
Error qzmlLib::Init() { return b::Init(); }
Error qzmlLib::Shutdown() { return b::Shutdown(); }
Answer<std::string> qzmlLib::SystemGetDriverVersion() { return b::SystemGetDriverVersion(); }
Answer<std::string> qzmlLib::SystemGetQZMLVersion() { return b::SystemGetQZMLVersion(); }

// The count is read once, and each handle is fetched just before its visit. With three devices and
// a visitor failing at index 1, indexes 0 and 1 are visited, 2 is not, and what the visitor did
// for 0 is not undone. With no devices the visitor is not called and the result is success.
Error qzmlLib::VisitDevices(const Visitor& visitor) {
  auto count = b::DeviceGetCount();
  if (count.err) return qztk::errorf("error getting device count: {}", count.err);
  for (uint32_t i = 0; i < count.value; ++i) {
    auto handle = b::DeviceGetHandleByIndex(i);
    if (handle.err) return qztk::errorf("error getting device handle for index '{}': {}", i, handle.err);
    // An Error converts to true when it is set, so a visitor returns an empty Error() to go on.
    // The device is a fresh shared object, which the visitor may keep beyond the call.
    if (Error e = visitor(i, std::make_shared<qzmlDevice>(handle.value))) {
      return qztk::errorf("error visiting device: {}", e);
    }
  }
  return {};
}

qztk::Result<std::vector<DevicePtr>> qzmlLib::GetDevices() {
  std::vector<DevicePtr> list;
  Error err = VisitDevices([&list](uint32_t, const DevicePtr& d) {
    list.push_back(d);
    return Error();
  });
  // A failure part way discards the devices collected so far, so the caller never sees a shortened
  // list.
  if (err) return err;
  return list;
}

// Collects all handles first and makes one batch call after the walk, so a failed lookup leaves
// every device's configuration untouched. The walk runs in index order, which is what pairs
// configIds[0] with device 0, configIds[1] with device 1 and so on.
Error qzmlLib::SystemSetMpcConfigurations(const std::vector<uint32_t>& configIds) {
  std::vector<b::Device> handles;
  Error err = VisitDevices([&handles](uint32_t, const DevicePtr& d) {
    // The cast holds because VisitDevices above makes only qzmlDevice objects; a subclass that
    // overrides it with another Device type would break this. The handle is copied, since the
    // visited device is released after the visit.
    handles.push_back(static_cast<const qzmlDevice&>(*d).handle());
    return Error();
  });
  if (err) return err;
  return b::SystemSetMpcConfigurations(handles, configIds);
}

}  // namespace gpulib::qzml
