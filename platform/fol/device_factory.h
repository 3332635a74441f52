// Turns a device identity into a device object of the right class for one
// chip family.  A factory only builds the object: it neither initialises nor
// caches it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"
#include "platform/fol/device_object.h"
#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

class DeviceFactory {
public:
    virtual Sv<std::shared_ptr<DeviceObj>> createDevice(const DevCuid &cuid,
                                                        const std::shared_ptr<ModelManager> &manager) = 0;

protected:
    ~DeviceFactory() = default;
};

// Builds the device object of one class.
using DeviceMaker = std::shared_ptr<DeviceObj> (*)(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager);

template <typename Device>
std::shared_ptr<DeviceObj> makeDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) {
    return std::make_shared<Device>(cuid, manager);
}

// The class a chip family builds for one device type.
struct DeviceClassRow {
    DevType type;
    DeviceMaker make;
};

// The classes of a family that builds every kind of device: its own whole GPU,
// MPC parent and MPC instance classes, and the generic mediated virtual and
// guest GPUs.
template <typename Physical, typename MpcParent, typename MpcInstance>
inline constexpr DeviceClassRow kEveryKindOfDevice[] = {
    {DEV_TYPE_PHY, &makeDevice<Physical>},     {DEV_TYPE_MPCP, &makeDevice<MpcParent>},
    {DEV_TYPE_MPCI, &makeDevice<MpcInstance>}, {DEV_TYPE_MDEV, &makeDevice<VirtualDevice>},
    {DEV_TYPE_GDEV, &makeDevice<GuestDevice>},
};

// The line that refuses an identity of another family: `lead` and the family
// given, then, where `expected` is set, it and the family the factory builds.
struct ArchMismatchLine {
    const char *lead;
    const char *expected;
};

inline constexpr ArchMismatchLine kArchMismatch{"Device arch mismatch : ", nullptr};
inline constexpr ArchMismatchLine kArchMismatchExpected{"Device arch mismatch, current : ", ", expected : "};

// What sets one chip family's factory apart from the others: the family, the
// device types it accepts with the class of each, its refusal line and the
// source file its lines name (the family's own factory file).
struct ChipDevices {
    DevArch arch;
    std::span<const DeviceClassRow> classes;
    ArchMismatchLine mismatch;
    const char *file;
};

// The factory of the chip family `Chip` describes.
template <const ChipDevices &Chip>
class ChipDeviceFactory final : public DeviceFactory {
public:
    Sv<std::shared_ptr<DeviceObj>> createDevice(const DevCuid &cuid,
                                                const std::shared_ptr<ModelManager> &manager) override {
        using R = Sv<std::shared_ptr<DeviceObj>>;
        if (cuid.arch != Chip.arch) {
            qzsdk::LogRecord line(Chip.file, __LINE__, __func__, qzsdk::LOG_ERROR);
            line << Chip.mismatch.lead << static_cast<uint32_t>(cuid.arch);
            if (Chip.mismatch.expected) line << Chip.mismatch.expected << static_cast<uint32_t>(Chip.arch);
            return R(QZMP_FAILURE, nullptr);
        }
        for (const DeviceClassRow &row : Chip.classes)
            if (row.type == cuid.type) return R::ok(row.make(cuid, manager));
        QZ_LOG_AT(Chip.file, __LINE__, __func__, qzsdk::LOG_ERROR)
            << "Unknown device type : " << static_cast<uint32_t>(cuid.type);
        return R(QZMP_FAILURE, nullptr);
    }
};

}  // namespace qzmp
