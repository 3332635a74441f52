/*
 * Reads the sysfs directory of one PCI function into a record and drives its reset, remove and
 * driver-binding attributes. NewDevice checks the vendor before anything else, then fills the
 * record one attribute at a time; a missing optional attribute keeps its default, and other
 * failures end the read. The later actions need only Path, Address and the file system kept in the
 * record. None of them refreshes it, so after Bind or Unbind the Driver field still shows what
 * NewDevice saw.
 */
#include <fcntl.h>

#include <cerrno>

#include "gpulib/kfile/kfile.h"
#include "gpulib/qzpci/qzpci.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"
#include "internal/path/path.h"

namespace qzpci {

using qztk::Error;
using qztk::errorf;
using qztk::errorWrap;

namespace {

// Writes the bytes to an existing sysfs attribute; never creates a file, and
// never writes through a link or into another kind of file planted in its
// place.
Error writeAttribute(qztk::FileSystem& fs, const std::string& path, std::string_view data) {
  auto f = kfile::openForWriting(fs, path, O_WRONLY | O_TRUNC, 0);
  if (!f) return f.error();
  Error werr = (*f)->write(data);
  Error cerr = (*f)->close();
  // The write error wins because Unbind examines its errno; a close error counts only after a
  // successful write.
  return werr ? werr : cerr;
}

Error parseResources(QzPCIDevice& dev, std::string_view content) {
  const std::vector<std::string> lines = qztk::split(qztk::trimSpace(content), "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = qztk::split(lines[i], " ");
    if (fields.size() != 3) return errorf("more than 3 entries in line '{}' of resource file", i);
    uint64_t v[3];
    for (size_t k = 0; k < 3; ++k) {
      auto n = qztk::parseUint(fields[k], 64, qztk::syntax::kSysfs);
      if (!n) return errorWrap(n.error(), "unable to parse line '{}' of resource file", i);
      v[k] = *n;
    }
    // Equal start and end mark an empty slot. It gets no entry, but i still advances, so later
    // resources keep their own index.
    if (v[0] == v[1]) continue;
    auto r = std::make_unique<MemoryResource>();
    r->Start = static_cast<uintptr_t>(v[0]);
    r->End = static_cast<uintptr_t>(v[1]);
    r->Flags = v[2];
    r->Path = fmt::format("{}/resource{}", dev.Path, i);
    r->fs = dev.fs;
    dev.Resources[static_cast<int>(i)] = std::move(r);
  }
  return {};
}

}  // namespace

std::string QzPCIDevice::attribute(std::string_view name) const { return qztk::path::join(Path, name); }

qztk::Result<std::unique_ptr<QzPCIDevice>> NewDevice(std::shared_ptr<qztk::FileSystem> fs, std::string_view path) {
  auto dev = std::make_unique<QzPCIDevice>();
  dev->fs = fs;
  dev->Path = std::string(path);
  dev->Address = qztk::path::base(path);
  const std::string& addr = dev->Address;

  auto vendorText = fs->readFile(dev->attribute("vendor"));
  if (!vendorText) return errorWrap(vendorText.error(), "unable to read PCI device vendor id for {}", addr);
  const std::string_view vendorStr = qztk::trimSpace(*vendorText);
  auto vendor = qztk::parseUint(vendorStr, 16, qztk::syntax::kSysfs);
  if (!vendor) return errorf("unable to convert vendor string to uint16: {}", vendorStr);
  // Another vendor is not an error: the caller must test for this null pointer before using the
  // record.
  if (*vendor != kVendorId) return std::unique_ptr<QzPCIDevice>();

  auto classText = fs->readFile(dev->attribute("class"));
  if (!classText) return errorWrap(classText.error(), "unable to read PCI device class for {}", addr);
  const std::string_view classStr = qztk::trimSpace(*classText);
  auto cls = qztk::parseUint(classStr, 32, qztk::syntax::kSysfs);
  if (!cls) return errorf("unable to convert class string to uint32: {}", classStr);
  dev->Class = static_cast<uint32_t>(*cls);

  auto deviceText = fs->readFile(dev->attribute("device"));
  if (!deviceText) return errorWrap(deviceText.error(), "unable to read PCI device id for {}", addr);
  const std::string_view deviceStr = qztk::trimSpace(*deviceText);
  auto device = qztk::parseUint(deviceStr, 16, qztk::syntax::kSysfs);
  if (!device) return errorf("unable to convert device string to uint16: {}", deviceStr);
  dev->Device = static_cast<uint16_t>(*device);

  // The attribute is a link whose target ends in the driver's name. With no driver bound the link
  // is missing and Driver stays empty.
  if (auto driver = fs->realPath(dev->attribute("driver"))) {
    dev->Driver = qztk::path::base(*driver);
  } else if (!driver.error().isNotExist()) {
    return errorWrap(driver.error(), "unable to detect driver for {}", addr);
  }

  // The link's target ends in the group number, so .../iommu_groups/42 gives 42; without the link
  // the group stays -1.
  if (auto group = fs->realPath(dev->attribute("iommu_group"))) {
    const std::string last = qztk::path::base(*group);
    const std::string_view groupStr = qztk::trimSpace(last);
    auto n = qztk::parseInt(groupStr, 64, qztk::syntax::kSysfs);
    if (!n) return errorf("unable to convert iommu_group string to int64: {}", groupStr);
    dev->IommuGroup = *n;
  } else if (!group.error().isNotExist()) {
    return errorWrap(group.error(), "unable to detect iommu_group for {}", addr);
  }

  const std::string physfn = dev->attribute("physfn");
  // Only a virtual function has a link to its physical function, so the link's presence decides
  // and the target is not kept.
  if (auto pf = fs->realPath(physfn)) {
    dev->IsVF = true;
  } else if (!pf.error().isNotExist()) {
    return errorWrap(pf.error(), "unable to resolve {}", physfn);
  }

  // Parsed as signed because the kernel writes -1 for a device without a node, the same value a
  // missing file leaves.
  if (auto numa = fs->readFile(dev->attribute("numa_node"))) {
    const std::string_view numaStr = qztk::trimSpace(*numa);
    auto n = qztk::parseInt(numaStr, 64, qztk::syntax::kSysfs);
    if (!n) return errorf("unable to convert NUMA node string to int64: {}", numaStr);
    dev->NumaNode = *n;
  } else if (!numa.error().isNotExist()) {
    return errorWrap(numa.error(), "unable to read PCI NUMA node for {}", addr);
  }

  dev->Config = std::make_unique<ConfigSpace>();
  dev->Config->Path = dev->attribute("config");
  dev->Config->fs = fs;

  auto resources = fs->readFile(dev->attribute("resource"));
  if (!resources) return errorWrap(resources.error(), "unable to read PCI resource file for {}", addr);
  if (Error e = parseResources(*dev, *resources)) return e;

  dev->Vendor = kVendorId;
  return dev;
}

bool QzPCIDevice::IsResetAvailable() const { return fs->stat(attribute("reset")).ok(); }

Error QzPCIDevice::Reset() const {
  if (Error e = writeAttribute(*fs, attribute("reset"), "1")) return Error::wrap("unable to write to reset file", e);
  return {};
}

bool QzPCIDevice::IsRemoveAvailable() const { return fs->stat(attribute("remove")).ok(); }

// After success the kernel has taken the function off the bus, so the paths in this record lead
// nowhere until a rescan brings it back.
Error QzPCIDevice::Remove() const {
  if (Error e = writeAttribute(*fs, attribute("remove"), "1")) return Error::wrap("unable to write to remove file", e);
  return {};
}

// Bind uses the name as one path element, where a slash or ".." could lead out of the drivers
// directory and a NUL would cut the path short. The search for ".." covers the whole name, so
// "a..b" is refused too.
bool validDriverName(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The override comes first because it lets the named driver accept a device missing from its id
// table. Binding 0000:3b:00.0 to vfio-pci writes "vfio-pci" to driver_override, then the address
// to /sys/bus/pci/drivers/vfio-pci/bind. A current driver is not detached here, so Unbind has to
// come before.
Error QzPCIDevice::Bind(std::string_view driver) const {
  if (!validDriverName(driver)) return errorf("invalid driver name {}", qztk::quote(driver));
  if (Error e = writeAttribute(*fs, attribute("driver_override"), driver)) {
    return Error::wrap("unable to write to driver_override file", e);
  }
  const std::string bind = qztk::path::join({kPciDriversPath, driver, "bind"});
  // After a failed bind the override is cleared so that it does not steer later matching; the
  // caller gets the bind error whatever becomes of the clearing.
  if (Error e = writeAttribute(*fs, bind, Address)) {
    (void)writeAttribute(*fs, attribute("driver_override"), "\n");
    return Error::wrap("unable to write to bind file", e);
  }
  return {};
}

Error QzPCIDevice::Unbind() const {
  const std::string driver = attribute("driver");
  // Without a driver link nothing is bound, which counts as success and leaves driver_override
  // alone.
  if (auto st = fs->stat(driver); !st) {
    if (st.error().isNotExist()) return {};
    return st.error();
  }
  if (Error e = writeAttribute(*fs, driver + "/unbind", Address)) {
    // ENODEV means the driver no longer holds the device, for instance because it was released
    // after the stat. The goal is reached, so the override still gets cleared.
    if (e.sysErrno() != ENODEV) return Error::wrap("unable to write to unbind file", e);
  }
  // A lone newline empties the override, and normal id matching applies again.
  if (Error e = writeAttribute(*fs, attribute("driver_override"), "\n")) {
    return Error::wrap("unable to write to driver_override file", e);
  }
  return {};
}

Error QzPCIDevice::Print(qztk::Writer& out) const {
  return out.write(
      fmt::format("Path: {}\nAddress: {}\nVendor: 0x{:x}\nClass: 0x{:x}\nDevice: {:04x}\n"
                  "IommuGroup: {}\nIsVF: {}\nNumaNode: {}\n",
                  Path, Address, Vendor, Class, Device, IommuGroup, IsVF ? "true" : "false", NumaNode));
}

}  // namespace qzpci
