// The typed operations on the library as a whole.
#include "binding/qzml/fake.h"
#include "binding/qzml/handles.h"
#include "binding/qzml/qzml.h"
#include "binding/qzml/raw.h"
#include "binding/qzml/shapes.h"

namespace qzbind::qzml {

using detail::ev;
using detail::NoEmulation;

// The library gets an 80-byte zero-filled buffer and its size after the system handle, and the
// text ends at the first zero byte, or after 80 bytes when there is none. A failed call still
// returns what the buffer holds, beside the error.
Answer<std::string> SystemGetDriverVersion() {
  return detail::textRow<80>([] { return ev().driverVersion; }, raw::qzmlSystemGetDriverVersion,
                             detail::systemHandle());
}

Answer<std::string> SystemGetQZMLVersion() {
  return detail::textRow<32>([] { return ev().qzmlVersion; }, raw::qzmlLibraryGetVersion, detail::libraryHandle());
}

// No emulated answer is given here: the call always goes to the raw layer, which answers "not
// supported" while no library is loaded. A device without a library handle is passed on as a null
// entry.
Error SystemSetMpcConfigurations(const std::vector<Device>& devices, const std::vector<uint32_t>& configIds) {
  if (devices.size() != configIds.size()) return Error::make("length of devices and configIds must be equal");
  // One spare entry each, so that empty lists still hand the library storage.
  std::vector<QzmlDevice*> handles;
  handles.reserve(devices.size() + 1);
  for (const Device& d : devices) handles.push_back(d.handle());
  handles.push_back(nullptr);
  std::vector<unsigned int> ids(configIds.begin(), configIds.end());
  ids.push_back(0);
  // The count leaves out the spare entry: two devices give arrays of three entries and a count of
  // 2.
  return ToError(raw::qzmlLibrarySetMpcConfigurationInBatch(
      detail::libraryHandle(), static_cast<unsigned int>(devices.size()), handles.data(), ids.data()));
}

Answer<uint32_t> DeviceGetCount() {
  // The emulated count is that of the GPUs found at the start-up scan, narrowed by the row to 32
  // bits; no new scan is made here.
  return detail::valueRow<uint32_t>([] { return detail::state().scannedGPUs.size(); }, raw::qzmlLibraryCountDevice,
                                    detail::libraryHandle());
}

Answer<Device> DeviceGetHandleByIndex(uint32_t index) {
  return detail::valueRow<Device>(
      [&] {
        const auto& gpus = detail::state().scannedGPUs;
        // With two scanned GPUs, indexes 0 and 1 give a device, while 2 gives an empty one and the
        // not-found error.
        if (index >= gpus.size()) return Answer<Device>{Device{}, ToError(QZML_ERROR_NOT_FOUND)};
        return Answer<Device>{Device::emulated(index, gpus[index]), {}};
      },
      raw::qzmlLibraryInitDeviceByIndex, detail::libraryHandle(), index);
}

// An emulated device is only ever one of the scanned GPUs, found by its
// position; the lookups by identifier find none.
Answer<Device> DeviceGetHandleByUUID(std::string_view uuid) {
  // The text stays a view until the raw call, which makes any zero-terminated copy and keeps it
  // only until the library function returns. The returned handle is wrapped in a Device, which is
  // empty if the cell is still null.
  return detail::valueRow<Device>(
      [] {
        return Answer<Device>{Device{}, ToError(QZML_ERROR_NOT_FOUND)};
      },
      raw::qzmlLibraryInitDeviceByUuid, detail::libraryHandle(), uuid);
}

Answer<Device> DeviceGetHandleByPciSbdf(std::string_view address) {
  return detail::valueRow<Device>(
      [] {
        return Answer<Device>{Device{}, ToError(QZML_ERROR_NOT_FOUND)};
      },
      raw::qzmlLibraryInitDeviceByPciSbdf, detail::libraryHandle(), address);
}

}  // namespace qzbind::qzml
