// A simulated mdev sysfs tree under a temporary root.
//
// PCI device directories live under /sys/devices/pci0000:00/<address>; a
// parent's entry /sys/class/mdev_bus/<address> is a relative link to it (an
// absolute one would leave the root).  Types are directories
// mdev_supported_types/qzgpu-N with name, available_instances, create and
// devices/.  Active devices are <devdir>/<uuid> with links mdev_type, driver
// and iommu_group and a file remove; /sys/bus/mdev/devices/<uuid> links to
// them.
//
// Write hooks play the mdev framework: a UUID written to a type's create
// makes the device and lowers available_instances; "1" written to a device's
// remove deletes it and raises the count again.  What the framework refuses
// is this fake's choice: a text that is not 36 characters long (EINVAL), a
// type without free instances (ENOSPC), a UUID already in use (EEXIST), and
// anything but "1" on remove (EINVAL).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/testing/temp_root.h"

namespace vgpu_test {

struct PciSpec {
    uint32_t vendor = QZ_PCI_VENDOR_ID;
    uint32_t cls = 0x030000;
    uint32_t device = 0x0101;
    std::string driver = "qzgpu";  // empty: no driver link
    int iommuGroup = 7;            // negative: no iommu_group link
    std::string numaNode = "0";    // empty: no numa_node file
    std::string resource = "0x00000000fb000000 0x00000000fbffffff 0x0000000000040200\n";
};

class MdevTree {
public:
    explicit MdevTree(const qztk::testing::TempRoot &root, qztk::FileSystem &fs) : root_(root), fs_(fs) {}

    static std::string devDir(std::string_view address);

    // A PCI device directory (no mdev entry).
    void addPciDevice(std::string_view address, const PciSpec &spec = {});
    // A PCI device listed on the mdev bus.
    void addParent(std::string_view address, const PciSpec &spec = {});
    // Type directory qzgpu-<n> of a parent, with its name and free instances.
    void addType(std::string_view address, int n, std::string_view name, int available);
    // An active mdev device of type qzgpu-<n>; `driver` empty: no driver link.
    void addMdev(std::string_view address, int n, std::string_view uuid, std::string_view driver = "vfio_mdev",
                 std::string_view iommuGroup = "21");
    // The kernel's version text.
    void setVersion(std::string_view content);

    // What the hooks were given, in order ("<path> <data>").
    const std::vector<std::string> &writes() const { return writes_; }
    std::string available(std::string_view address, int n) const;

private:
    std::string typeDir(std::string_view address, int n) const;
    void hookCreate(const std::string &address, int n);
    void hookRemove(const std::string &address, int n, const std::string &uuid);
    void setAvailable(std::string_view address, int n, int delta);

    const qztk::testing::TempRoot &root_;
    qztk::FileSystem &fs_;
    std::vector<std::string> writes_;
};

}  // namespace vgpu_test
