/*
 * Ties three device types of the jd1 family to the functions that build their objects;
 * Jd1DeviceFactory takes this table as its template argument.
 */
#include "platform/fol/jd1/jd1_device_factory.h"

#include "platform/fol/physical_device.h"

namespace qzmp {

namespace {

constexpr DeviceClassRow kJd1Classes[] = {
    {DEV_TYPE_PHY, &makeDevice<Jd1PhysicalDevice>},
    {DEV_TYPE_MPCP, &makeDevice<Jd1MpcParentDevice>},
    {DEV_TYPE_MPCI, &makeDevice<Jd1MpcInstanceDevice>},
};

}  // namespace

constinit const ChipDevices kJd1Devices{DEV_ARCH_JD1, kJd1Classes, kArchMismatchExpected, __FILE_NAME__};

}  // namespace qzmp
