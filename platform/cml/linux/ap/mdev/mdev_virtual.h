// One mediated device (vGPU): /sys/bus/mdev/devices/<uuid>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/mdev/mdev_base.h"

namespace qzmp::linux_ {

// A text that is not a whole match of the UUID pattern names no device: every
// read of such an object gives state 9 without touching the tree.
class MdevVirtual : public MdevBase {
public:
    explicit MdevVirtual(const std::string &uuid);
    virtual ~MdevVirtual() = default;

    std::string getDeviceUuid() const { return uuid; }

    Sv<uint32_t> getVgpuId();
    // The vGPU id in <dir>/qzgpu_vgpu/vgpu_id (low 32 bits of the decimal text).
    static Sv<uint32_t> readVgpuId(const std::string &dir);
    // The name of the type directory that mdev_type points to, e.g. qzgpu-3.
    Sv<std::string> getTypeId();
    // The PCI address text of the parent device.
    Sv<std::string> getParentSbdf();

    // The UUID of the device on parent `sbdf` whose vGPU id is `vgpuId`: state 0
    // and an empty text when no device carries it, 1 when the parent's directory
    // cannot be opened.
    static Sv<std::string> getUuid(const std::string &sbdf, uint32_t vgpuId);
    // Every mdev device of the host, sorted; state 6 without the mdev bus.
    static Sv<std::vector<std::string>> listUuids();
    // Whether the device `uuid` exists.  The text is compared literally and must
    // be a UUID; any other text names no device.
    static bool hasDevice(const std::string &uuid);

private:
    const std::string uuid;
    const bool valid;
};

}  // namespace qzmp::linux_
