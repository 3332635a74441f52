/*
 * Ties the lorm family's whole GPUs and mediated devices to their makers; the mediated ones get
 * VirtualDevice rather than a lorm-specific class.
 */
#include "platform/fol/lorm/lorm_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

namespace {

constexpr DeviceClassRow kLormClasses[] = {
    {DEV_TYPE_PHY, &makeDevice<LormPhysicalDevice>},
    {DEV_TYPE_MDEV, &makeDevice<VirtualDevice>},
};

}  // namespace

constinit const ChipDevices kLormDevices{DEV_ARCH_LORM, kLormClasses, kArchMismatch, __FILE_NAME__};

}  // namespace qzmp
