// The device's power configuration word, read and written with one request
// on its misc device node.
#include <fcntl.h>

#include <fmt/format.h>

#include "binding/qzml/fake.h"
#include "binding/qzml/qzml.h"

namespace qzbind::qzml {

namespace {

constexpr unsigned long kSetPowerConfig = 0x40044DD0;  // 'M' 0xD0, write 4 bytes
constexpr unsigned long kGetPowerConfig = 0x80044DD1;  // 'M' 0xD1, read 4 bytes

Error request(const Device& device, int flags, unsigned long req, uint32_t* word) {
  auto [path, err] = DeviceGetMiscDevicePath(device);
  if (err) return err;
  auto file = detail::state().fs->open(path, flags);
  if (!file) return file.error();
  Error ioErr = (*file)->ioctl(req, word);
  (*file)->close();
  if (ioErr) {
    const int e = ioErr.sysErrno();
    return Error::sys(fmt::format("ioctl: {:#08x}: {}", req, qztk::sysErrorText(e)), e);
  }
  return {};
}

}  // namespace

Error DeviceSetPowerConfig(const Device& device, uint32_t value) {
  if (detail::emulationOn()) return {};
  return request(device, O_RDWR, kSetPowerConfig, &value);
}

Answer<uint32_t> DeviceGetPowerConfig(const Device& device) {
  if (detail::emulationOn()) return {0, {}};
  uint32_t word = 0;
  if (Error err = request(device, O_RDONLY, kGetPowerConfig, &word)) return {0, err};
  return {word, {}};
}

}  // namespace qzbind::qzml
