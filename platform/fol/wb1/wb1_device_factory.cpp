/*
 * Defines the wb1 device table that Wb1DeviceFactory takes as its template argument; constinit
 * guarantees it is ready before dynamic initialization.
 */
#include "platform/fol/wb1/wb1_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

constinit const ChipDevices kWb1Devices{DEV_ARCH_WB1,
                                        kEveryKindOfDevice<Wb1PhysicalDevice, Wb1MpcParentDevice, Wb1MpcInstanceDevice>,
                                        kArchMismatch, __FILE_NAME__};

}  // namespace qzmp
