// The mediated-device (mdev) framework as sysfs shows it: the family's GPUs
// on the mdev bus (parents) with the mdev types they offer, and the mdev
// devices (virtual GPUs) that exist.  Every operation reads sysfs afresh,
// except a parent's type table, which is read when the parent is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpulib/qzpci/qzpci.h"
#include "internal/base/error.h"
#include "internal/base/fs.h"

namespace qzmdev {

inline constexpr std::string_view kMdevParentRoot = "/sys/class/mdev_bus";
inline constexpr std::string_view kMdevDevicesRoot = "/sys/bus/mdev/devices";

// One parent GPU of the mdev bus.
class ParentDevice {
 public:
  ParentDevice(std::shared_ptr<qzpci::QzPCIDevice> dev, std::map<std::string, std::string> mdevPaths)
      : dev_(std::move(dev)), mdevPaths_(std::move(mdevPaths)) {}

  // The embedded PCI device.
  const std::shared_ptr<qzpci::QzPCIDevice>& pci() const { return dev_; }
  const std::string& Path() const { return dev_->Path; }
  const std::string& Address() const { return dev_->Address; }
  bool IsVF() const { return dev_->IsVF; }
  // Type name → type directory.
  const std::map<std::string, std::string>& mdevPaths() const { return mdevPaths_; }

  // The names of the types with at least one free instance, sorted.
  std::vector<std::string> GetAvailableTypes() const;
  bool IsMDEVTypeSupported(std::string_view type) const;
  qztk::Result<bool> IsMDEVTypeAvailable(std::string_view type) const;
  // The free instances; -1 (and no error) for a type the parent does not
  // offer, -1 and an error when the count cannot be read.
  struct Instances {
    int64_t count = -1;
    qztk::Error error;
  };
  Instances GetAvailableMDEVInstances(std::string_view type) const;
  qztk::Error CreateMDEVDevice(std::string_view type, std::string_view uuid) const;
  qztk::Error DeleteMDEVDevice(std::string_view uuid) const;
  // The physical function: the embedded device when this is no virtual
  // function; no device when the physical function is of another vendor.
  qztk::Result<std::shared_ptr<qzpci::QzPCIDevice>> GetPhysicalFunction() const;

  // The PCI device's own operations.
  qztk::Error Bind(std::string_view driver) const { return dev_->Bind(driver); }
  qztk::Error Unbind() const { return dev_->Unbind(); }
  qztk::Error Reset() const { return dev_->Reset(); }
  qztk::Error Remove() const { return dev_->Remove(); }
  qztk::Error Print(qztk::Writer& out) const { return dev_->Print(out); }
  bool IsGPU() const { return dev_->IsGPU(); }
  bool IsVGAController() const { return dev_->IsVGAController(); }
  bool Is3DController() const { return dev_->Is3DController(); }
  bool IsAudioController() const { return dev_->IsAudioController(); }
  bool IsResetAvailable() const { return dev_->IsResetAvailable(); }
  bool IsRemoveAvailable() const { return dev_->IsRemoveAvailable(); }

 private:
  std::shared_ptr<qzpci::QzPCIDevice> dev_;
  std::map<std::string, std::string> mdevPaths_;
};

// Whether type name a sorts before b in GetAvailableTypes: a strict total
// order (see qzmdev.cpp).
bool typeNameLess(std::string_view a, std::string_view b);

// The parent key: the address without ":" and ".", read as hexadecimal (0
// when it is no such number, the largest value when it is too large).
uint64_t addressKey(std::string_view address);

// Builds the parent from a device directory; no parent and no error when the
// directory is no device of the family.
qztk::Result<std::shared_ptr<ParentDevice>> NewParentDevice(std::shared_ptr<qztk::FileSystem> fs,
                                                            std::string_view path);

// One existing mdev device.
struct Device {
  std::string Path;
  std::string UUID;
  std::string MDEVType;
  std::string Driver;
  int64_t IommuGroup = -1;
  std::shared_ptr<ParentDevice> Parent;
  std::shared_ptr<qztk::FileSystem> fs;

  qztk::Error Delete() const;
};

// The real directory of one mdev device.
class mdev {
 public:
  explicit mdev(std::shared_ptr<qztk::FileSystem> fs, std::string path) : fs_(std::move(fs)), path_(std::move(path)) {}
  const std::string& String() const { return path_; }
  qztk::Result<std::string> resolve(std::string_view name) const;
  qztk::Result<std::string> Type() const;
  qztk::Result<std::string> driver() const;
  qztk::Result<int64_t> iommuGroup() const;

 private:
  std::shared_ptr<qztk::FileSystem> fs_;
  std::string path_;
};

qztk::Result<mdev> newMdev(std::shared_ptr<qztk::FileSystem> fs, std::string_view path);

// Builds the device of entry `uuid` of `devicesRoot`; no device and no error
// when its parent is no device of the family.
qztk::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<qztk::FileSystem> fs, std::string_view devicesRoot,
                                                std::string_view uuid);

// The root object.
class Mdev {
 public:
  explicit Mdev(std::shared_ptr<qztk::FileSystem> fs, std::string parentRoot = std::string(kMdevParentRoot),
                std::string devicesRoot = std::string(kMdevDevicesRoot))
      : fs_(std::move(fs)), mdevParentRoot(std::move(parentRoot)), mdevDevicesRoot(std::move(devicesRoot)) {}

  // The parents in ascending order of their numeric PCI address.
  qztk::Result<std::vector<std::shared_ptr<ParentDevice>>> GetAllParentDevices() const;
  // The devices of the family's parents in byte order of their UUIDs.
  qztk::Result<std::vector<std::shared_ptr<Device>>> GetAllDevices() const;

 private:
  std::shared_ptr<qztk::FileSystem> fs_;

 public:
  std::string mdevParentRoot;
  std::string mdevDevicesRoot;
};

}  // namespace qzmdev
