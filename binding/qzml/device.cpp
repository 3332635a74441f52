// The typed device operations.
#include <algorithm>
#include <cstring>
#include <vector>

#include "binding/qzml/fake.h"
#include "binding/qzml/qzml.h"
#include "binding/qzml/raw.h"
#include "binding/qzml/shapes.h"
#include "binding/qzml/utils.h"

namespace qzbind::qzml {

// The sizes are pinned at compile time because the library writes straight into such records, as
// it does into the QzLinkLayout array below. A field added or padded differently stops the build
// instead of shifting what is read.
static_assert(sizeof(PciInfo) == 104);
static_assert(sizeof(PciSlotInfo) == 52);
static_assert(sizeof(QzLinkSpec) == 28);
static_assert(sizeof(QzLinkLayout) == 24);
static_assert(sizeof(MpcProfile) == 88);
static_assert(sizeof(MpcConfiguration) == 196);

// ---------------------------------------------------------------------------
// Device

Device Device::emulated(uint32_t index, PciDevice pci) {
  Device d;
  // The record is const and shared, so copies of the device all point to the same index and PCI
  // data.
  d.emulated_ = std::make_shared<const Emulated>(Emulated{index, std::move(pci)});
  return d;
}

// A device without an emulation record also answers 0, so the index cannot tell the two kinds
// apart; a null from emulatedPci can.
uint32_t Device::emulatedIndex() const { return emulated_ ? emulated_->index : 0; }

// The pointer reaches into the shared record and is good only while some copy of the device keeps
// that record alive.
const PciDevice* Device::emulatedPci() const { return emulated_ ? &emulated_->pci : nullptr; }

// Emulation records are compared by pointer, not by content. Copies of one emulated device are
// equal, but two calls of emulated with the same index and PCI data give devices that differ.
bool Device::operator==(const Device& other) const { return handle_ == other.handle_ && emulated_ == other.emulated_; }

namespace {

using detail::ev;
using detail::NoEmulation;
using detail::notSupported;

// The text that a GPU's emulated UUID and serial number are derived from.
std::string emulationKey(const Device& device) {
  const PciDevice* pci = device.emulatedPci();
  // Host name and PCI address together, such as "node1/0000:3b:00.0", keep equal addresses on
  // different hosts apart. Without a PCI record the key ends at the slash, so such devices on one
  // host share it.
  return detail::Hostname() + "/" + (pci != nullptr ? pci->address : std::string());
}

std::string emulatedAddress(const Device& device) {
  const PciDevice* pci = device.emulatedPci();
  return pci != nullptr ? pci->address : std::string();
}

std::string emulatedUuid(const Device& device) {
  return detail::uuidText(detail::GenerateUUIDFromString(emulationKey(device)));
}

// Starts from the fixed emulation record and replaces only the address text and the bus number
// with those of this device.
PciInfo emulatedPciInfo(const Device& device) {
  PciInfo info = ev().pciInfo;
  std::memset(info.sbdf, 0, sizeof info.sbdf);
  // Four more zeros widen the domain from four digits to eight: "0000:3b:00.0" becomes
  // "00000000:3b:00.0".
  const std::string sbdf = "0000" + emulatedAddress(device);
  // The copy is cut to the field's size. The field was zeroed first, so a shorter text is followed
  // by zeros and nothing of the fixed record shows behind it.
  std::memcpy(info.sbdf, sbdf.data(), std::min(sbdf.size(), sizeof info.sbdf));
  auto bus = detail::ExtractBusID(emulatedAddress(device));
  // An address whose bus cannot be extracted gives bus 0 and no error.
  info.bus = bus ? static_cast<uint32_t>(*bus) : 0;
  return info;
}

PciSlotInfo emulatedSlotInfo(const Device& device) {
  PciSlotInfo slot = ev().pciSlotInfo;
  // The number and the name both come from the emulated index: index 2 gives slot 2 and "Slot 2".
  slot.slotId = device.emulatedIndex();
  std::memset(slot.slotName, 0, sizeof slot.slotName);
  const std::string name = "Slot " + std::to_string(device.emulatedIndex());
  std::memcpy(slot.slotName, name.data(), std::min(name.size(), sizeof slot.slotName));
  return slot;
}

int64_t adjust(int64_t value, double ratio) { return detail::adjust(value, ratio); }

// MPC parent lookup with the library's own code.
QzmlReturn parentLookup(const Device& device) {
  // The raw code is returned, not an Error, because IsMpcParent and IsMpcInstance must tell "not
  // supported" from success and from other failures. The parent handle itself is dropped.
  QzmlDevice* parent = nullptr;
  return raw::qzmlDeviceGetMpcParentDevice(device.handle(), &parent);
}

}  // namespace

// ---------------------------------------------------------------------------
// The rows of one shape

#define QZ_NONE \
  NoEmulation {}
// Each row of typed_rows.def expands to one function. EMU is wrapped in a lambda, so it is
// evaluated only if the row helper calls it, and it may use the device parameter. The size is a
// template argument and has to be a compile-time constant.
#define QZ_TEXT_ROW(op, cfn, size, EMU) \
  Answer<std::string> op(const Device& device) { \
    return detail::textRow<size>([&] { return EMU; }, raw::cfn, device.handle()); \
  }
#define QZ_PATH_ROW(op, cfn, size) \
  Answer<std::string> op(const Device& device) { return detail::pathRow<size>(raw::cfn, device.handle()); }
// The lambda's return type follows from EMU, so a row can give a plain value, an Answer with its
// own error, or NoEmulation, as the handwritten rows further down do.
#define QZ_VALUE_ROW(op, type, cfn, EMU) \
  Answer<type> op(const Device& device) { \
    return detail::valueRow<type>([&] { return EMU; }, raw::cfn, device.handle()); \
  }
#define QZ_RECORD_ROW(op, type, cfn, EMU) \
  Answer<type> op(const Device& device) { \
    return detail::recordRow<type>([&] { return EMU; }, raw::cfn, device.handle()); \
  }
#define QZ_GPU_ROW(op, type, cfn, EMU) \
  Answer<type> op(const Device& device) { \
    return detail::gpuRow<type>([&] { return EMU; }, raw::cfn, device.handle()); \
  }
#define QZ_ACTION_ROW(op, cfn, EMU) \
  Error op(const Device& device) { \
    return detail::actionRow([&] { return EMU; }, raw::cfn, device.handle()); \
  }
#include "binding/qzml/typed_rows.def"
#undef QZ_TEXT_ROW
#undef QZ_PATH_ROW
#undef QZ_VALUE_ROW
#undef QZ_RECORD_ROW
#undef QZ_GPU_ROW
#undef QZ_ACTION_ROW
#undef QZ_NONE

// ---------------------------------------------------------------------------
// Rows with arguments of their own

Answer<uint32_t> DeviceGetFanSpeed(const Device& device, uint32_t fan) {
  return detail::valueRow<uint32_t>([] { return ev().fanSpeed; }, raw::qzmlDeviceGetFanSpeed, device.handle(), fan);
}

Answer<QzLinkState> DeviceGetQzLinkState(const Device& device, uint32_t link) {
  return detail::valueRow<QzLinkState>([] { return ev().linkStatus; }, raw::qzmlDeviceGetQzLinkState, device.handle(),
                                       link);
}

Answer<Device> DeviceGetQzLinkRemoteDevice(const Device& device, uint32_t link) {
  return detail::valueRow<Device>(
      [&] {
        // In emulation every link number leads back to the device itself, without an error.
        return Answer<Device>{device, {}};
      },
      raw::qzmlDeviceGetQzLinkRemoteDevice, device.handle(), link);
}

Answer<uint32_t> DeviceCountQzLinkLayouts(const Device& device, const Device& remote) {
  return detail::valueRow<uint32_t>([] { return NoEmulation{}; }, raw::qzmlDeviceCountQzLinkLayouts, device.handle(),
                                    remote.handle());
}

Answer<QzLinkLayout> DeviceGetQzLinkLayouts(const Device& device, const Device& remote, uint32_t count) {
  // The library writes `count` layouts: room for all of them, the first
  // returned.
  std::vector<QzLinkLayout> layouts(std::max<uint32_t>(count, 1));
  // The library is told the caller's count, while the vector holds at least one entry, so
  // layouts[0] exists even for a count of 0. On an error the entry is returned too, zeroed unless
  // the library wrote to it.
  Error err = ToError(raw::qzmlDeviceGetQzLinkLayouts(device.handle(), remote.handle(), count, layouts.data()));
  return {layouts[0], err};
}

Answer<Device> DeviceGetMpcParentDevice(const Device& device) {
  return detail::valueRow<Device>([] { return notSupported<Device>(); }, raw::qzmlDeviceGetMpcParentDevice,
                                  device.handle());
}

Error DeviceSetMpcMode(const Device& device, MpcMode mode) {
  return detail::actionRow([] { return NoEmulation{}; }, raw::qzmlDeviceSetMpcMode, device.handle(),
                           static_cast<unsigned int>(mode));
}

Answer<MpcConfiguration> DeviceGetMpcConfigurationByName(const Device& device, std::string_view name) {
  return detail::recordRow<MpcConfiguration>([] { return NoEmulation{}; }, raw::qzmlDeviceGetMpcConfigurationByName,
                                             device.handle(), name);
}

Error DeviceSetMpcConfiguration(const Device& device, uint32_t configurationId) {
  return detail::actionRow([] { return NoEmulation{}; }, raw::qzmlDeviceSetMpcConfiguration, device.handle(),
                           configurationId);
}

Answer<DeviceTopologyLevel> DeviceGetTopologyLevel(const Device& device, const Device& other) {
  return detail::valueRow<DeviceTopologyLevel>([] { return NoEmulation{}; }, raw::qzmlDeviceGetTopologyLevel,
                                               device.handle(), other.handle());
}

Answer<uint32_t> DeviceCountDeviceByTopologyLevel(const Device& device, DeviceTopologyLevel level) {
  return detail::valueRow<uint32_t>([] { return NoEmulation{}; }, raw::qzmlDeviceCountDeviceByTopologyLevel,
                                    device.handle(), static_cast<unsigned int>(level));
}

// ---------------------------------------------------------------------------
// Rows with steps of their own

Answer<std::string> DeviceGetSerialNumber(const Device& device) {
  // Emulation is decided before the C call, so the number is made from the host name and PCI
  // address and the library is not touched.
  if (detail::emulationOn()) return {detail::generateSNFromString(emulationKey(device)), {}};
  char buf[64] = {};
  // This one C function takes the length before the buffer.
  Error err = ToError(raw::qzmlDeviceGetSerialNumber(device.handle(), sizeof buf, buf));
  // The text is taken from the buffer even when the call failed; the buffer starts zeroed, so its
  // content is defined either way.
  return {detail::bufferText(buf, sizeof buf), err};
}

Answer<std::string> DeviceGetBrand(const Device& device) {
  if (detail::emulationOn()) return {ev().brand, {}};
  QzmlBrandType brand{};
  if (Error err = ToError(raw::qzmlDeviceGetBrand(device.handle(), &brand))) return {std::string(), err};
  // Any other brand is an empty string with no error, so a caller has to look at the text as well.
  return {brand == kBrandQz ? "QZV" : "", {}};
}

Answer<MemoryInfo> DeviceGetMemoryInfo(const Device& device) {
  if (detail::emulationOn()) return {ev().memory, {}};
  // The figures hang on a memory handle that must be fetched from the device first. Total and used
  // are two separate calls, and if either fails both are given up for an empty MemoryInfo.
  QzmlMemory* memory = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitMemory(device.handle(), &memory))) return {MemoryInfo{}, err};
  unsigned long long total = 0;
  if (Error err = ToError(raw::qzmlMemoryGetTotal(memory, &total))) return {MemoryInfo{}, err};
  unsigned long long used = 0;
  if (Error err = ToError(raw::qzmlMemoryGetUsed(memory, &used))) return {MemoryInfo{}, err};
  return {MemoryInfo{total, used}, {}};
}

Answer<Utilization> DeviceGetUtilizationRates(const Device& device) {
  if (detail::emulationOn()) return {ev().utilization, {}};
  // Both sub-handles are fetched before the first reading. A failure at any of the four calls
  // returns empty rates, so a GPU figure never comes back without its memory figure.
  QzmlGpu* gpu = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitGpu(device.handle(), &gpu))) return {Utilization{}, err};
  QzmlMemory* memory = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitMemory(device.handle(), &memory))) return {Utilization{}, err};
  unsigned int gpuUtil = 0;
  if (Error err = ToError(raw::qzmlGpuGetUtilization(gpu, &gpuUtil))) return {Utilization{}, err};
  unsigned int memUtil = 0;
  if (Error err = ToError(raw::qzmlMemoryGetUtilization(memory, &memUtil))) return {Utilization{}, err};
  return {Utilization{gpuUtil, memUtil}, {}};
}

Answer<uint32_t> QzmlGpuCoreCountMpx(const Device& device) {
  if (detail::emulationOn()) return {ev().mpxCount, {}};
  QzmlGpu* gpu = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitGpu(device.handle(), &gpu))) return {0, err};
  // The core count is needed for the mask: 8 cores give (1 << 8) - 1 = 0xFF, and 0 cores give an
  // empty mask. Shifting a 64-bit value by 64 or more is undefined, which is why large counts take
  // the other branch.
  auto [cores, err] = DeviceCountGpuCores(device);
  if (err) return {0, err};
  // One bit per core; 64 cores or more select all the mask can hold.
  const unsigned long long mask = cores >= 64 ? ~0ULL : (1ULL << cores) - 1;
  unsigned int count = 0;
  Error callErr = ToError(raw::qzmlGpuCoreCountMpx(gpu, mask, &count));
  return {count, callErr};
}

Error DeviceSetEccMode(const Device& device, int32_t mode) {
  // ECC is switched through the memory handle, not the device handle, so that handle comes first
  // and its failure ends the call with the mode unchanged.
  QzmlMemory* memory = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitMemory(device.handle(), &memory))) return err;
  return ToError(raw::qzmlMemorySetEccMode(memory, static_cast<unsigned int>(mode)));
}

Answer<EccModes> DeviceGetEccMode(const Device& device) {
  QzmlMemory* memory = nullptr;
  if (Error err = ToError(raw::qzmlDeviceInitMemory(device.handle(), &memory))) return {EccModes{}, err};
  unsigned int current = 0;
  unsigned int pending = 0;
  // One call delivers both the current and the pending mode, so the two belong to the same query.
  if (Error err = ToError(raw::qzmlMemoryGetEccMode(memory, &current, &pending))) return {EccModes{}, err};
  return {EccModes{static_cast<EccMode>(current), static_cast<EccMode>(pending)}, {}};
}

MpcMode DeviceGetMpcMode(const Device& device) {
  auto [mode, err] = DeviceGetMPcMode(device);
  // A mode that cannot be read is reported as 0 and the error is lost; DeviceGetMPcMode is the
  // call that keeps it.
  return err ? 0 : mode;
}

// The parent is looked up only once the mode is known to be on. If that lookup fails for another
// reason, this and IsMpcInstance are both false, so neither answer may be taken as the opposite of
// the other.
bool Device::IsMpcParent() const {
  // Only "not supported" says that the device is no instance, so a parent.
  return DeviceGetMpcMode(*this) == kMpcModeOn && parentLookup(*this) == QZML_ERROR_NOT_SUPPORTED;
}

bool Device::IsMpcInstance() const {
  return DeviceGetMpcMode(*this) == kMpcModeOn && parentLookup(*this) == QZML_SUCCESS;
}

Answer<std::vector<Device>> DeviceGetDeviceByTopologyLevel(const Device& device, DeviceTopologyLevel level,
                                                           uint32_t count) {
  // One spare entry, so that a count of 0 still hands the library storage.
  std::vector<QzmlDevice*> handles(static_cast<size_t>(count) + 1, nullptr);
  // The library is told the caller's count, not the size with the spare entry, so it is never
  // offered the extra slot.
  Error err = ToError(raw::qzmlDeviceGetDeviceByTopologyLevel(device.handle(), static_cast<unsigned int>(level), count,
                                                              handles.data()));
  std::vector<Device> devices;
  devices.reserve(count);
  // Exactly count devices are returned, also on an error. Entries the library left alone hold a
  // null handle: with a count of 4 and two handles written, the last two are null.
  for (uint32_t i = 0; i < count; ++i) devices.emplace_back(handles[i]);
  return {std::move(devices), err};
}

}  // namespace qzbind::qzml
