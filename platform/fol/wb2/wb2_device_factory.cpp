/*
 * Defines the wb2 device table that Wb2DeviceFactory takes as its template argument; constinit
 * guarantees it is ready before dynamic initialization.
 */
#include "platform/fol/wb2/wb2_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

constinit const ChipDevices kWb2Devices{DEV_ARCH_WB2,
                                        kEveryKindOfDevice<Wb2PhysicalDevice, Wb2MpcParentDevice, Wb2MpcInstanceDevice>,
                                        kArchMismatch, __FILE_NAME__};

}  // namespace qzmp
