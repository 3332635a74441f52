#include "platform/fol/lorm/lorm_device_factory.h"

#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

Sv<std::shared_ptr<DeviceObj>> LormDeviceFactory::createDevice(const DevCuid &cuid,
                                                             const std::shared_ptr<ModelManager> &manager) {
    using R = Sv<std::shared_ptr<DeviceObj>>;
    if (cuid.arch != DEV_ARCH_LORM) {
        QZ_LOGE << "Device arch mismatch : " << static_cast<uint32_t>(cuid.arch);
        return R(QZMP_FAILURE, nullptr);
    }
    switch (cuid.type) {
    case DEV_TYPE_PHY:
        return R::ok(std::make_shared<LormPhysicalDevice>(cuid, manager));
    case DEV_TYPE_MDEV:
        return R::ok(std::make_shared<VirtualDevice>(cuid, manager));
    default:
        QZ_LOGE << "Unknown device type : " << static_cast<uint32_t>(cuid.type);
        return R(QZMP_FAILURE, nullptr);
    }
}

}  // namespace qzmp
