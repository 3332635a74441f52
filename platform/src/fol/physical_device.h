// Device objects of whole GPUs, of MPC parents and instances, of guest GPUs and
// of mediated virtual GPUs.  The classes differ only in the feature objects
// that they create.
#pragma once

#include "platform/src/fol/device_object.h"

namespace qzmp {

#define QZ_DEVICE_CLASS(NAME, BASE)                                                         \
    class NAME : public BASE {                                                              \
    public:                                                                                 \
        NAME(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager)             \
            : BASE(cuid, manager) {}                                                        \
        ~NAME() override = default;                                                         \
        Sv<int> initFeatObjs() override;                                                    \
    };

class PhysicalDevice : public DeviceObj {
public:
    PhysicalDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : DeviceObj(cuid, manager) {}
    ~PhysicalDevice() override = default;
    Sv<int> initFeatObjs() override;
    // PCIe, topology, virtual, video engine, affinity, event, in this order.
    Sv<int> initCommonFeatObjs();
};

QZ_DEVICE_CLASS(LormPhysicalDevice, PhysicalDevice)
QZ_DEVICE_CLASS(Wb1PhysicalDevice, PhysicalDevice)
QZ_DEVICE_CLASS(Wb2PhysicalDevice, PhysicalDevice)
QZ_DEVICE_CLASS(Jd1PhysicalDevice, PhysicalDevice)

QZ_DEVICE_CLASS(MpcParentDevice, DeviceObj)
QZ_DEVICE_CLASS(Wb1MpcParentDevice, MpcParentDevice)
QZ_DEVICE_CLASS(Wb2MpcParentDevice, MpcParentDevice)
QZ_DEVICE_CLASS(Jd1MpcParentDevice, MpcParentDevice)

QZ_DEVICE_CLASS(MpcInstanceDevice, DeviceObj)
QZ_DEVICE_CLASS(Wb1MpcInstanceDevice, MpcInstanceDevice)
QZ_DEVICE_CLASS(Wb2MpcInstanceDevice, MpcInstanceDevice)
QZ_DEVICE_CLASS(Jd1MpcInstanceDevice, MpcInstanceDevice)

class GuestDevice : public DeviceObj {
public:
    GuestDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : DeviceObj(cuid, manager) {}
    ~GuestDevice() override = default;
    Sv<int> initFeatObjs() override;
    // "QZ vGPU ", the model name without its brand word, "-" and the PCI
    // subsystem id in hexadecimal.
    Sv<std::string> getDeviceName() override;
};

QZ_DEVICE_CLASS(VirtualDevice, DeviceObj)

#undef QZ_DEVICE_CLASS

}  // namespace qzmp
