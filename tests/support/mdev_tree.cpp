/*
 * Builds the sysfs files and links of PCI devices, mdev types and active mdevs, then attaches
 * write hooks that change the tree as a test writes to it. A parent comes first, then its types,
 * then its devices. Adding a type hooks its create files; a write accepted there runs addMdev,
 * which hooks the new device's remove files. The free count lives only in the available_instances
 * file, which the hooks read and rewrite.
 */
#include "tests/support/mdev_tree.h"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace vgpu_test {

std::string MdevTree::devDir(std::string_view address) { return fmt::format("/sys/devices/pci0000:00/{}", address); }

std::string MdevTree::typeDir(std::string_view address, int n) const {
    return fmt::format("{}/mdev_supported_types/qzgpu-{}", devDir(address), n);
}

void MdevTree::addPciDevice(std::string_view address, const PciSpec &spec) {
    const std::string d = devDir(address);
    // Zero-padded to a fixed width: device 0x0101 is written as 0x0101, not 0x101.
    root_.writeFile(d + "/vendor", fmt::format("0x{:04x}\n", spec.vendor));
    root_.writeFile(d + "/class", fmt::format("0x{:06x}\n", spec.cls));
    root_.writeFile(d + "/device", fmt::format("0x{:04x}\n", spec.device));
    root_.writeFile(d + "/resource", spec.resource);
    root_.writeFile(d + "/config", std::string(256, '\0'));
    if (!spec.numaNode.empty()) root_.writeFile(d + "/numa_node", spec.numaNode + "\n");
    if (!spec.driver.empty()) {
        root_.mkdirs("/sys/bus/pci/drivers/" + spec.driver);
        // Links resolve from the directory that holds them: three steps up from
        // /sys/devices/pci0000:00/<address> is /sys.
        root_.symlink(d + "/driver", "../../../bus/pci/drivers/" + spec.driver);
    }
    // Group 0 is a valid number, so only negatives mean no group.
    if (spec.iommuGroup >= 0) {
        root_.mkdirs(fmt::format("/sys/kernel/iommu_groups/{}", spec.iommuGroup));
        root_.symlink(d + "/iommu_group", fmt::format("../../../kernel/iommu_groups/{}", spec.iommuGroup));
    }
}

void MdevTree::addParent(std::string_view address, const PciSpec &spec) {
    addPciDevice(address, spec);
    root_.symlink(fmt::format("/sys/class/mdev_bus/{}", address), "../../devices/pci0000:00/" + std::string(address));
    // Lets the bus directory exist, empty, before the first mdev is added.
    root_.mkdirs("/sys/bus/mdev/devices");
}

void MdevTree::addType(std::string_view address, int n, std::string_view name, int available) {
    const std::string t = typeDir(address, n);
    root_.writeFile(t + "/name", std::string(name) + "\n");
    root_.writeFile(t + "/available_instances", fmt::format("{}\n", available));
    root_.writeFile(t + "/create", "", 0200);
    root_.mkdirs(t + "/devices");
    hookCreate(std::string(address), n);
}

std::string MdevTree::available(std::string_view address, int n) const {
    return root_.readFile(typeDir(address, n) + "/available_instances");
}

// Adds delta to the count in the file: "4\n" with -1 becomes "3\n". There is no lower bound here;
// the create hook checks for a free instance first.
void MdevTree::setAvailable(std::string_view address, int n, int delta) {
    const std::string file = typeDir(address, n) + "/available_instances";
    const int now = std::stoi(root_.readFile(file));
    root_.writeFile(file, fmt::format("{}\n", now + delta));
}

// Leaves available_instances alone, since the create hook lowers it separately. A device added
// directly still raises the count when removed: a type set up with 3 free then reads 4.
void MdevTree::addMdev(std::string_view address, int n, std::string_view uuid, std::string_view driver,
                       std::string_view iommuGroup) {
    const std::string u(uuid);
    const std::string m = devDir(address) + "/" + u;
    root_.symlink(m + "/mdev_type", fmt::format("../mdev_supported_types/qzgpu-{}", n));
    if (!driver.empty()) {
        root_.mkdirs(fmt::format("/sys/bus/mdev/drivers/{}", driver));
        // One step more than for a PCI device, because the mdev directory lies one level deeper.
        root_.symlink(m + "/driver", fmt::format("../../../../bus/mdev/drivers/{}", driver));
    }
    root_.mkdirs(fmt::format("/sys/kernel/iommu_groups/{}", iommuGroup));
    root_.symlink(m + "/iommu_group", fmt::format("../../../../kernel/iommu_groups/{}", iommuGroup));
    root_.writeFile(m + "/remove", "", 0200);
    root_.symlink(typeDir(address, n) + "/devices/" + u, "../../../" + u);
    root_.symlink("/sys/bus/mdev/devices/" + u, fmt::format("../../../devices/pci0000:00/{}/{}", address, u));
    hookRemove(std::string(address), n, u);
}

// The kernel shows one file under several paths (the device directory, the
// mdev bus entry of the parent, the mdev device's bus entry); the seam's hooks
// are keyed by the path the program uses, so each path gets the hook.
void MdevTree::hookCreate(const std::string &address, int n) {
    const std::string tail = fmt::format("/mdev_supported_types/qzgpu-{}/create", n);
    for (const std::string &create : {devDir(address) + tail, "/sys/class/mdev_bus/" + address + tail}) {
        qztk::FileHooks hooks;
        // The hook outlives this call, so it copies the address and path; it also uses this tree,
        // which must still exist when the hook runs.
        hooks.write = [this, address, n, create](std::string_view data) -> long {
            // Noted before any check, so writes() also shows refused attempts.
            writes_.push_back(create + " " + std::string(data));
            // Only the length is checked, not the UUID's form; a trailing newline makes 37
            // characters and is refused.
            if (data.size() != 36) return -EINVAL;
            const std::string uuid(data);
            // Tested before the free count, so a duplicate UUID on a full type gives EEXIST, not
            // ENOSPC. All refusals come before addMdev, so they leave the tree unchanged.
            if (root_.exists("/sys/bus/mdev/devices/" + uuid)) return -EEXIST;
            if (std::stoi(available(address, n)) <= 0) return -ENOSPC;
            addMdev(address, n, uuid);
            setAvailable(address, n, -1);
            return static_cast<long>(data.size());
        };
        fs_.setHooks(create, std::move(hooks));
    }
}

void MdevTree::hookRemove(const std::string &address, int n, const std::string &uuid) {
    const std::vector<std::string> paths = {devDir(address) + "/" + uuid + "/remove",
                                            "/sys/class/mdev_bus/" + address + "/" + uuid + "/remove",
                                            "/sys/bus/mdev/devices/" + uuid + "/remove"};
    for (const std::string &remove : paths) {
        qztk::FileHooks hooks;
        hooks.write = [this, address, n, uuid, remove, paths](std::string_view data) -> long {
            writes_.push_back(remove + " " + std::string(data));
            // The match is exact: "1\n" is refused too.
            if (data != "1") return -EINVAL;
            // This entry is what the create hook looks for, so once it is gone the same UUID can
            // be created again.
            root_.remove("/sys/bus/mdev/devices/" + uuid);
            root_.remove(typeDir(address, n) + "/devices/" + uuid);
            root_.remove(devDir(address) + "/" + uuid);
            setAvailable(address, n, +1);
            for (const std::string &p : paths) fs_.clearHooks(p);
            return 1;
        };
        fs_.setHooks(remove, std::move(hooks));
    }
}

void MdevTree::setVersion(std::string_view content) { root_.writeFile("/sys/kernel/debug/vesk/version", content); }

}  // namespace vgpu_test
