#include "platform/fol/wb2/wb2_device_factory.h"

#include "platform/fol/physical_device.h"
#include "sdk/log.h"

namespace qzmp {

Sv<std::shared_ptr<DeviceObj>> Wb2DeviceFactory::createDevice(const DevCuid &cuid,
                                                             const std::shared_ptr<ModelManager> &manager) {
    using R = Sv<std::shared_ptr<DeviceObj>>;
    if (cuid.arch != DEV_ARCH_WB2) {
        QZ_LOGE << "Device arch mismatch : " << static_cast<uint32_t>(cuid.arch);
        return R(QZMP_FAILURE, nullptr);
    }
    switch (cuid.type) {
    case DEV_TYPE_PHY:
        return R::ok(std::make_shared<Wb2PhysicalDevice>(cuid, manager));
    case DEV_TYPE_MPCP:
        return R::ok(std::make_shared<Wb2MpcParentDevice>(cuid, manager));
    case DEV_TYPE_MPCI:
        return R::ok(std::make_shared<Wb2MpcInstanceDevice>(cuid, manager));
    case DEV_TYPE_MDEV:
        return R::ok(std::make_shared<VirtualDevice>(cuid, manager));
    case DEV_TYPE_GDEV:
        return R::ok(std::make_shared<GuestDevice>(cuid, manager));
    default:
        QZ_LOGE << "Unknown device type : " << static_cast<uint32_t>(cuid.type);
        return R(QZMP_FAILURE, nullptr);
    }
}

}  // namespace qzmp
