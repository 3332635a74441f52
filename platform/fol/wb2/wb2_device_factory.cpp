#include "platform/fol/wb2/wb2_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

namespace {

constexpr DeviceClassRow kWb2Classes[] = {
    {DEV_TYPE_PHY, &makeDevice<Wb2PhysicalDevice>},     {DEV_TYPE_MPCP, &makeDevice<Wb2MpcParentDevice>},
    {DEV_TYPE_MPCI, &makeDevice<Wb2MpcInstanceDevice>}, {DEV_TYPE_MDEV, &makeDevice<VirtualDevice>},
    {DEV_TYPE_GDEV, &makeDevice<GuestDevice>},
};

}  // namespace

constinit const ChipDevices kWb2Devices{DEV_ARCH_WB2, kWb2Classes, kArchMismatch};

}  // namespace qzmp
