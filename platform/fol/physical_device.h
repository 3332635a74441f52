// Device objects of whole GPUs, of MPC parents and instances, of guest GPUs and
// of mediated virtual GPUs.  The classes differ only in the feature objects
// that they create: each names its set of them, and physical_device.cpp holds
// the table of the sets.
#pragma once

#include <typeinfo>

#include "platform/fol/device_object.h"

namespace qzmp {

// Test hook: when set, told the class of each feature object that an
// initFeatObjs below creates, as it is created.  Empty in the library.
extern void (*featureCreatedHook)(const std::type_info &feature);

// The sets of feature objects that the device classes create.
enum class FeatureSet {
    kPhysical,
    kLormPhysical,
    kWb1Physical,
    kWb2Physical,
    kJd1Physical,
    kMpcParent,
    kWb1MpcParent,
    kWb2MpcParent,
    kJd1MpcParent,
    kMpcInstance,
    kWb1MpcInstance,
    kWb2MpcInstance,
    kJd1MpcInstance,
    kGuest,
    kVirtual,
};

// Creates the feature objects of `set` on `device`, in the order of the set.
Sv<int> createFeatures(DeviceObj &device, FeatureSet set);

class PhysicalDevice : public DeviceObj {
public:
    using DeviceObj::DeviceObj;
    Sv<int> initFeatObjs() override { return createFeatures(*this, FeatureSet::kPhysical); }
};

class MpcParentDevice : public DeviceObj {
public:
    using DeviceObj::DeviceObj;
    Sv<int> initFeatObjs() override { return createFeatures(*this, FeatureSet::kMpcParent); }
    // The keys of this parent's MPC instances by internal id.
    Sv<std::vector<DevCuid>> getMpcInstCuids() override;
};

class MpcInstanceDevice : public DeviceObj {
public:
    using DeviceObj::DeviceObj;
    Sv<int> initFeatObjs() override { return createFeatures(*this, FeatureSet::kMpcInstance); }
    // An MPC instance has no mediated devices.
    Sv<std::vector<DevCuid>> getVirtDevCuids() override;
    // The key of the PCIe device whose internal id is this instance's parent id.
    Sv<DevCuid> getMpcParentCuid() override;
};

class GuestDevice : public DeviceObj {
public:
    using DeviceObj::DeviceObj;
    Sv<int> initFeatObjs() override { return createFeatures(*this, FeatureSet::kGuest); }
    // "QZ vGPU ", the model name without its brand word, "-" and the PCI
    // subsystem id in hexadecimal.
    Sv<std::string> getDeviceName() override;
};

// A mediated virtual GPU: most identity and board questions do not apply.
class VirtualDevice : public DeviceObj {
public:
    using DeviceObj::DeviceObj;
    Sv<int> initFeatObjs() override { return createFeatures(*this, FeatureSet::kVirtual); }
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

// One chip family's class of a kind of device: the operations of `Kind` with
// the feature objects of `Set`.
template <typename Kind, FeatureSet Set>
class ChipDevice final : public Kind {
public:
    using Kind::Kind;
    Sv<int> initFeatObjs() override { return createFeatures(*this, Set); }
};

using LormPhysicalDevice = ChipDevice<PhysicalDevice, FeatureSet::kLormPhysical>;
using Wb1PhysicalDevice = ChipDevice<PhysicalDevice, FeatureSet::kWb1Physical>;
using Wb2PhysicalDevice = ChipDevice<PhysicalDevice, FeatureSet::kWb2Physical>;
using Jd1PhysicalDevice = ChipDevice<PhysicalDevice, FeatureSet::kJd1Physical>;
using Wb1MpcParentDevice = ChipDevice<MpcParentDevice, FeatureSet::kWb1MpcParent>;
using Wb2MpcParentDevice = ChipDevice<MpcParentDevice, FeatureSet::kWb2MpcParent>;
using Jd1MpcParentDevice = ChipDevice<MpcParentDevice, FeatureSet::kJd1MpcParent>;
using Wb1MpcInstanceDevice = ChipDevice<MpcInstanceDevice, FeatureSet::kWb1MpcInstance>;
using Wb2MpcInstanceDevice = ChipDevice<MpcInstanceDevice, FeatureSet::kWb2MpcInstance>;
using Jd1MpcInstanceDevice = ChipDevice<MpcInstanceDevice, FeatureSet::kJd1MpcInstance>;

}  // namespace qzmp
