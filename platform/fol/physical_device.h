// Device objects of whole GPUs, of MPC parents and instances, of guest GPUs and
// of mediated virtual GPUs.  The classes differ only in the feature objects
// that they create.
#pragma once

#include <typeinfo>

#include "platform/fol/device_object.h"

namespace qzmp {

// Test hook: when set, told the class of each feature object that an
// initFeatObjs below creates, as it is created.  Empty in the library.
extern void (*featureCreatedHook)(const std::type_info &feature);

#define QZ_DEVICE_CLASS(NAME, BASE) \
    class NAME : public BASE { \
    public: \
        NAME(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : BASE(cuid, manager) {} \
        ~NAME() override = default; \
        Sv<int> initFeatObjs() override; \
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

class MpcParentDevice : public DeviceObj {
public:
    MpcParentDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : DeviceObj(cuid, manager) {}
    ~MpcParentDevice() override = default;
    Sv<int> initFeatObjs() override;
    // The keys of this parent's MPC instances by internal id.
    Sv<std::vector<DevCuid>> getMpcInstCuids() override;
};
QZ_DEVICE_CLASS(Wb1MpcParentDevice, MpcParentDevice)
QZ_DEVICE_CLASS(Wb2MpcParentDevice, MpcParentDevice)
QZ_DEVICE_CLASS(Jd1MpcParentDevice, MpcParentDevice)

class MpcInstanceDevice : public DeviceObj {
public:
    MpcInstanceDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : DeviceObj(cuid, manager) {}
    ~MpcInstanceDevice() override = default;
    Sv<int> initFeatObjs() override;
    // An MPC instance has no mediated devices.
    Sv<std::vector<DevCuid>> getVirtDevCuids() override;
    // The key of the PCIe device whose internal id is this instance's parent id.
    Sv<DevCuid> getMpcParentCuid() override;
};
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

// A mediated virtual GPU: most identity and board questions do not apply.
class VirtualDevice : public DeviceObj {
public:
    VirtualDevice(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager) : DeviceObj(cuid, manager) {}
    ~VirtualDevice() override = default;
    Sv<int> initFeatObjs() override;
    Sv<std::vector<DevCuid>> getVirtDevCuids() override;
    Sv<DevBrand> getBrand() override;
    Sv<uint32_t> queryU32Unsupported() override;
    Sv<uint32_t> getQzBiosVersion() override;
    Sv<uint32_t> getQzRtosVersion() override;
    Sv<uint64_t> queryU64Unsupported() override;
    Sv<uint32_t> getPciDeviceId() override;
    Sv<std::string> getDeviceName() override;
    Sv<std::string> getSerialNumber() override;
    Sv<std::string> getGpuPath() override;
    Sv<std::string> getPrimaryPath() override;
    Sv<std::string> getIonPath() override;
    Sv<uint32_t> getPowerUsage() override;
};

#undef QZ_DEVICE_CLASS

}  // namespace qzmp
