#include "platform/fol/wb1/wb1_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

namespace {

constexpr DeviceClassRow kWb1Classes[] = {
    {DEV_TYPE_PHY, &makeDevice<Wb1PhysicalDevice>},     {DEV_TYPE_MPCP, &makeDevice<Wb1MpcParentDevice>},
    {DEV_TYPE_MPCI, &makeDevice<Wb1MpcInstanceDevice>}, {DEV_TYPE_MDEV, &makeDevice<VirtualDevice>},
    {DEV_TYPE_GDEV, &makeDevice<GuestDevice>},
};

}  // namespace

constinit const ChipDevices kWb1Devices{DEV_ARCH_WB1, kWb1Classes, kArchMismatch};

}  // namespace qzmp
