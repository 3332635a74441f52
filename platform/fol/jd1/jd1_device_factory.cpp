#include "platform/fol/jd1/jd1_device_factory.h"

#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

Sv<std::shared_ptr<DeviceObj>> Jd1DeviceFactory::createDevice(const DevCuid &cuid,
                                                             const std::shared_ptr<ModelManager> &manager) {
    using R = Sv<std::shared_ptr<DeviceObj>>;
    if (cuid.arch != DEV_ARCH_JD1) {
        QZ_LOGE << "Device arch mismatch, current : " << static_cast<uint32_t>(cuid.arch) << ", expected : " << "4";
        return R(QZMP_FAILURE, nullptr);
    }
    switch (cuid.type) {
    case DEV_TYPE_PHY:
        return R::ok(std::make_shared<Jd1PhysicalDevice>(cuid, manager));
    case DEV_TYPE_MPCP:
        return R::ok(std::make_shared<Jd1MpcParentDevice>(cuid, manager));
    case DEV_TYPE_MPCI:
        return R::ok(std::make_shared<Jd1MpcInstanceDevice>(cuid, manager));
    default:
        QZ_LOGE << "Unknown device type : " << static_cast<uint32_t>(cuid.type);
        return R(QZMP_FAILURE, nullptr);
    }
}

}  // namespace qzmp
