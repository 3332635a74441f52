/*
 * Builds descriptions of existing mdev devices from sysfs and deletes such devices. NewDevice
 * resolves the entry to its real directory, builds the parent from the directory above it, then
 * follows links inside it for type, driver and IOMMU group. GetAllDevices runs this for the
 * entries of the devices directory and drops those without a parent of the family.
 */
#include <fcntl.h>

#include "gpulib/kfile/kfile.h"
#include "gpulib/qzmdev/qzmdev.h"
#include "internal/base/parse.h"
#include "internal/base/text.h"
#include "internal/path/path.h"

namespace qzmdev {

using qztk::Error;
using qztk::errorf;
using qztk::errorWrap;

qztk::Result<mdev> newMdev(std::shared_ptr<qztk::FileSystem> fs, std::string_view path) {
  auto real = fs->realPath(path);
  if (!real) return errorWrap(real.error(), "error resolving symlink for {}", path);
  return mdev(std::move(fs), *real);
}

// The facts about an mdev lie behind links in its directory, so callers work on the link's real
// target: its last component or a file inside it.
qztk::Result<std::string> mdev::resolve(std::string_view name) const {
  auto target = fs_->realPath(qztk::path::join(path_, name));
  if (!target) return errorWrap(target.error(), "error resolving {}", qztk::quote(name));
  return *target;
}

qztk::Result<std::string> mdev::Type() const {
  auto dir = resolve("mdev_type");
  if (!dir) return dir.error();
  auto content = fs_->readFile(qztk::path::join(*dir, "name"));
  if (!content) return errorWrap(content.error(), "unable to read mdev_type name for mdev {}", path_);
  return std::string(qztk::trimSpace(*content));
}

qztk::Result<std::string> mdev::driver() const {
  auto dir = resolve("driver");
  if (!dir) return dir.error();
  return qztk::path::base(*dir);
}

// The group number is the target's last component: a link resolving to /sys/kernel/iommu_groups/42
// gives 42, and a name that does not parse is an error.
qztk::Result<int64_t> mdev::iommuGroup() const {
  auto dir = resolve("iommu_group");
  if (!dir) return dir.error();
  const std::string last = qztk::path::base(*dir);
  const std::string_view text = qztk::trimSpace(last);
  auto n = qztk::parseInt(text, 64, qztk::syntax::kLiteral);
  if (!n) return errorf("unable to convert iommu_group string to int64: {}", text);
  return *n;
}

qztk::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<qztk::FileSystem> fs, std::string_view devicesRoot,
                                                std::string_view uuid) {
  auto dev = std::make_shared<Device>();
  dev->fs = fs;
  dev->Path = qztk::path::join(devicesRoot, uuid);
  dev->UUID = std::string(uuid);
  auto m = newMdev(fs, dev->Path);
  if (!m) return m.error();
  // The parent comes from the resolved path, because dev->Path lies under devicesRoot and its
  // directory would be that root, not the GPU.
  auto parent = NewParentDevice(fs, qztk::path::dir(m->String()));
  if (!parent) return Error::wrap("error constructing QZ PCI device", parent.error());
  // This return precedes the type, driver and group reads, so another vendor's device cannot fail
  // the listing through a link it lacks.
  if (!*parent) return std::shared_ptr<Device>();
  dev->Parent = std::move(*parent);
  auto type = m->Type();
  if (!type) return Error::wrap("error getting mdev type", type.error());
  dev->MDEVType = *type;
  auto driver = m->driver();
  if (!driver) return Error::wrap("error detecting driver", driver.error());
  dev->Driver = *driver;
  auto group = m->iommuGroup();
  if (!group) return Error::wrap("error getting iommu_group", group.error());
  dev->IommuGroup = *group;
  return dev;
}

qztk::Result<std::vector<std::shared_ptr<Device>>> Mdev::GetAllDevices() const {
  auto entries = fs_->readDir(mdevDevicesRoot);
  if (!entries) return Error::wrap("unable to read MDEV devices directory", entries.error());
  std::vector<std::shared_ptr<Device>> devices;
  for (const qztk::DirEntry& e : *entries) {
    auto d = NewDevice(fs_, mdevDevicesRoot, e.name);
    // One device that cannot be read fails the whole listing.
    if (!d) return Error::wrap("error constructing MDEV device", d.error());
    // A null device is the mark of a foreign parent and is skipped without an error.
    if (*d) devices.push_back(std::move(*d));
  }
  return devices;
}

Error Device::Delete() const {
  // Without O_CREAT, a missing remove file is an error and no file is made in its place.
  auto f = kfile::openForWriting(*fs, qztk::path::join(Path, "remove"), O_WRONLY | O_SYNC, 0200);
  if (!f) return Error::wrap("unable to open remove file", f.error());
  // The result is kept until after the close, so the file is closed on failure too.
  auto n = (*f)->writeOnce("1");
  (void)(*f)->close();
  if (!n) return Error::wrap("unable to delete mdev", n.error());
  return {};
}

}  // namespace qzmdev
