#include "platform/fol/lorm/lorm_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

namespace {

constexpr DeviceClassRow kClasses[] = {
    {DEV_TYPE_PHY, &makeDevice<LormPhysicalDevice>},
    {DEV_TYPE_MDEV, &makeDevice<VirtualDevice>},
};

}  // namespace

constinit const ChipDevices kLormDevices{DEV_ARCH_LORM, kClasses, kArchMismatch};

}  // namespace qzmp
