/*
 * Finds one vendor's GPUs in the PCI sysfs tree. getGPUs lists the device directory and has
 * newDevice read each entry's vendor, class and device files through readNumber, with a small
 * table giving the file, the error wording and the width. A bad entry is skipped, while a
 * directory that cannot be listed is an error.
 */
#include "binding/qzml/pci.h"

#include "binding/qzml/fake.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"
#include "internal/path/path.h"

namespace qzbind::qzml::detail {

namespace {

struct Attribute {
  const char* file;
  const char* what;      // "unable to read PCI device <what> for <address>"
  const char* typeName;  // "unable to convert <file> string to <typeName>"
  unsigned bits;
};

qztk::Result<uint64_t> readNumber(qztk::FileSystem& fs, std::string_view dir, std::string_view address,
                                  const Attribute& a) {
  auto text = fs.readFile(std::string(dir) + "/" + a.file);
  if (!text) return qztk::errorWrap(text.error(), "unable to read PCI device {} for {}", a.what, address);
  // Sysfs ends its text with a newline, as in "0x030200\n", so it is trimmed first. The width
  // equals that of the field newDevice later casts the number to.
  auto value = qztk::parseUint(qztk::trimSpace(*text), a.bits, qztk::syntax::kCStyle);
  if (!value) return qztk::errorWrap(value.error(), "unable to convert {} string to {}", a.file, a.typeName);
  return *value;
}

const Attribute kVendor{"vendor", "vendor id", "uint16", 16};
const Attribute kClass{"class", "class", "uint32", 32};
const Attribute kDevice{"device", "id", "uint16", 16};

}  // namespace

qztk::Result<PciDevice> newDevice(qztk::FileSystem& fs, std::string_view path) {
  PciDevice d;
  d.path = std::string(path);
  d.address = qztk::path::base(path);
  auto vendor = readNumber(fs, path, d.address, kVendor);
  if (!vendor) return vendor.error();
  auto cls = readNumber(fs, path, d.address, kClass);
  if (!cls) return cls.error();
  auto device = readNumber(fs, path, d.address, kDevice);
  if (!device) return device.error();
  d.vendor = static_cast<uint16_t>(*vendor);
  d.pciClass = static_cast<uint32_t>(*cls);
  d.device = static_cast<uint16_t>(*device);
  return d;
}

qztk::Result<std::vector<PciDevice>> getGPUs(qztk::FileSystem& fs) {
  auto entries = fs.readDir(kPciDevicesDir);
  if (!entries) return entries.error();
  std::vector<PciDevice> gpus;
  for (const auto& e : *entries) {
    auto d = newDevice(fs, std::string(kPciDevicesDir) + "/" + e.name);
    // One function that cannot be read says nothing about the others.
    if (!d) continue;
    if (d->vendor != (QZ_PCI_VENDOR_ID & 0xFFFF)) continue;
    // Class 0x0300 is a VGA controller and 0x0302 a 3D controller, each followed by a programming
    // interface byte of 00. The match is exact, so the vendor's other functions, such as audio,
    // drop out.
    if (d->pciClass != 0x030000 && d->pciClass != 0x030200) continue;
    gpus.push_back(std::move(*d));
  }
  return gpus;
}

}  // namespace qzbind::qzml::detail
