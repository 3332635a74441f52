#include "platform/fol/physical_device.h"

#include <cstdio>

#include "platform/cml/common/device_model_table.h"

namespace qzmp {

void (*featureCreatedHook)(const std::type_info &feature) = nullptr;

namespace {

// Creates one feature on the device's core-model member and stores it.
template <typename Feature, typename Member>
void make(DeviceObj &device, std::shared_ptr<Member> &member) {
    member = std::make_shared<Feature>(device.coreModel);
    if (featureCreatedHook != nullptr) featureCreatedHook(typeid(Feature));
}

Sv<int> done() { return Sv<int>::ok(0); }

}  // namespace

Sv<int> PhysicalDevice::initCommonFeatObjs() {
    DeviceObj &d = *this;
    make<PcieFeatObj>(d, d.pcieFeat);
    make<TopologyFeatObj>(d, d.topologyFeat);
    make<VirtualFeatObj>(d, d.virtualFeat);
    make<VpuFeatObj>(d, d.vpuFeat);
    make<AffinityFeatObj>(d, d.affinityFeat);
    make<EventFeatObj>(d, d.eventFeat);
    return done();
}

Sv<int> PhysicalDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<GpuFeatObj>(*this, gpuFeat);
    make<MemoryFeatObj>(*this, memoryFeat);
    return initCommonFeatObjs();
}

Sv<int> LormPhysicalDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<LormGpuFeatObj>(*this, gpuFeat);
    make<MemoryFeatObj>(*this, memoryFeat);
    return initCommonFeatObjs();
}

Sv<int> Wb1PhysicalDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<Wb1GpuFeatObj>(*this, gpuFeat);
    make<Wb1MemoryFeatObj>(*this, memoryFeat);
    make<MpcFeatObj>(*this, mpcFeat);
    make<Wb2PcieFeatObj>(*this, pcieFeat);
    make<PfmFeatObj>(*this, pfmFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VirtualFeatObj>(*this, virtualFeat);
    make<VpuFeatObj>(*this, vpuFeat);
    make<AffinityFeatObj>(*this, affinityFeat);
    make<EventFeatObj>(*this, eventFeat);
    return done();
}

Sv<int> Wb2PhysicalDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<Wb2GpuFeatObj>(*this, gpuFeat);
    make<Wb2MemoryFeatObj>(*this, memoryFeat);
    make<MpcFeatObj>(*this, mpcFeat);
    make<QzlinkFeatObj>(*this, qzlinkFeat);
    make<Wb2PcieFeatObj>(*this, pcieFeat);
    make<PfmFeatObj>(*this, pfmFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VirtualFeatObj>(*this, virtualFeat);
    make<VpuFeatObj>(*this, vpuFeat);
    make<AffinityFeatObj>(*this, affinityFeat);
    make<EventFeatObj>(*this, eventFeat);
    return done();
}

Sv<int> Jd1PhysicalDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<QzlinkFeatObj>(*this, qzlinkFeat);
    make<PfmFeatObj>(*this, pfmFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VirtualFeatObj>(*this, virtualFeat);
    make<VpuFeatObj>(*this, vpuFeat);
    make<AffinityFeatObj>(*this, affinityFeat);
    make<EventFeatObj>(*this, eventFeat);
    make<EccFeatObj>(*this, eccFeat);
    make<Wb2PcieFeatObj>(*this, pcieFeat);
    make<Jd1MemoryFeatObj>(*this, memoryFeat);
    make<Jd1GpuFeatObj>(*this, gpuFeat);
    make<Jd1InternalFeatObj>(*this, internalFeat);
    return done();
}

// The MPC, guest and virtual devices below create the feature sets of their
// kinds in the order listed; their own operations come with them.
Sv<int> MpcParentDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<FanFeatObj>(*this, fanFeat);
    make<GpuFeatObj>(*this, gpuFeat);
    make<MemoryFeatObj>(*this, memoryFeat);
    make<MpcFeatObj>(*this, mpcFeat);
    make<PcieFeatObj>(*this, pcieFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VirtualFeatObj>(*this, virtualFeat);
    make<AffinityFeatObj>(*this, affinityFeat);
    return done();
}

template <typename Gpu, typename Memory>
static Sv<int> wbMpcParent(DeviceObj &d, bool link) {
    make<DispFeatObj>(d, d.dispFeat);
    make<FanFeatObj>(d, d.fanFeat);
    make<Gpu>(d, d.gpuFeat);
    make<Memory>(d, d.memoryFeat);
    make<MpcFeatObj>(d, d.mpcFeat);
    if (link) make<QzlinkFeatObj>(d, d.qzlinkFeat);
    make<Wb2PcieFeatObj>(d, d.pcieFeat);
    make<PfmFeatObj>(d, d.pfmFeat);
    make<TopologyFeatObj>(d, d.topologyFeat);
    make<VirtualFeatObj>(d, d.virtualFeat);
    make<AffinityFeatObj>(d, d.affinityFeat);
    return done();
}

Sv<int> Wb1MpcParentDevice::initFeatObjs() { return wbMpcParent<Wb1GpuFeatObj, Wb1MemoryFeatObj>(*this, false); }
Sv<int> Wb2MpcParentDevice::initFeatObjs() { return wbMpcParent<Wb2GpuFeatObj, Wb2MemoryFeatObj>(*this, true); }

Sv<int> Jd1MpcParentDevice::initFeatObjs() {
    make<MpcFeatObj>(*this, mpcFeat);
    make<AffinityFeatObj>(*this, affinityFeat);
    return done();
}

template <typename Gpu, typename Memory>
static Sv<int> mpcInstance(DeviceObj &d) {
    make<FanFeatObj>(d, d.fanFeat);
    make<Gpu>(d, d.gpuFeat);
    make<Memory>(d, d.memoryFeat);
    make<MpcFeatObj>(d, d.mpcFeat);
    make<PcieFeatObj>(d, d.pcieFeat);
    make<VpuFeatObj>(d, d.vpuFeat);
    make<TopologyFeatObj>(d, d.topologyFeat);
    return done();
}

Sv<int> MpcInstanceDevice::initFeatObjs() { return mpcInstance<GpuFeatObj, MemoryFeatObj>(*this); }
Sv<int> Wb1MpcInstanceDevice::initFeatObjs() { return mpcInstance<Wb1GpuFeatObj, Wb1MemoryFeatObj>(*this); }
Sv<int> Wb2MpcInstanceDevice::initFeatObjs() { return mpcInstance<Wb2GpuFeatObj, Wb2MemoryFeatObj>(*this); }

Sv<int> Jd1MpcInstanceDevice::initFeatObjs() {
    make<MpcFeatObj>(*this, mpcFeat);
    return done();
}

Sv<int> GuestDevice::initFeatObjs() {
    make<DispFeatObj>(*this, dispFeat);
    make<GpuFeatObj>(*this, gpuFeat);
    make<MemoryFeatObj>(*this, memoryFeat);
    make<PcieFeatObj>(*this, pcieFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VpuFeatObj>(*this, vpuFeat);
    make<DispSettingFeatObj>(*this, dispSettingFeat);
    return done();
}

Sv<std::string> GuestDevice::getDeviceName() {
    using R = Sv<std::string>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, std::string());
    const auto pci = coreModel->queryPcieInfo();
    if (pci.state != QZMP_OK || pci.value.deviceId.state != QZMP_OK || pci.value.subsystemId.state != QZMP_OK)
        return R(QZMP_FAILURE, std::string());
    std::string model;
    const auto name = coreModel->queryDeviceName();
    if (name.state == QZMP_OK && name.value.size() > 4) {
        model = name.value;
    } else {
        const auto &table = qzmp::deviceModelTable();
        auto it = table.find(pci.value.deviceId.value);
        if (it == table.end()) it = table.find(pci.value.deviceId.value | 0xFFu);
        if (it == table.end()) return R(QZMP_NOT_FOUND, std::string());
        model = it->second.first;
    }
    // Only the brand word and its blank go; a name without them stays whole.
    static constexpr char kBrand[] = "QZV ";
    if (model.compare(0, sizeof kBrand - 1, kBrand) == 0) model.erase(0, sizeof kBrand - 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", pci.value.subsystemId.value);
    return R::ok("QZ vGPU " + model + "-" + hex);
}

Sv<int> VirtualDevice::initFeatObjs() {
    make<VirtualFeatObj>(*this, virtualFeat);
    make<TopologyFeatObj>(*this, topologyFeat);
    make<VpuFeatObj>(*this, vpuFeat);
    return done();
}

#define QZ_VIRTUAL_UNSUPPORTED(T, OP) \
    Sv<T> VirtualDevice::OP() { return Sv<T>(initialized_.load() ? QZMP_NOT_SUPPORTED : QZMP_NOT_INITIALIZED, T{}); }
QZ_VIRTUAL_UNSUPPORTED(std::vector<DevCuid>, getVirtDevCuids)
QZ_VIRTUAL_UNSUPPORTED(DevBrand, getBrand)
QZ_VIRTUAL_UNSUPPORTED(uint32_t, queryU32Unsupported)
QZ_VIRTUAL_UNSUPPORTED(uint32_t, getQzBiosVersion)
QZ_VIRTUAL_UNSUPPORTED(uint32_t, getQzRtosVersion)
QZ_VIRTUAL_UNSUPPORTED(uint64_t, queryU64Unsupported)
QZ_VIRTUAL_UNSUPPORTED(uint32_t, getPciDeviceId)
QZ_VIRTUAL_UNSUPPORTED(std::string, getDeviceName)
QZ_VIRTUAL_UNSUPPORTED(std::string, getSerialNumber)
QZ_VIRTUAL_UNSUPPORTED(std::string, getGpuPath)
QZ_VIRTUAL_UNSUPPORTED(std::string, getPrimaryPath)
QZ_VIRTUAL_UNSUPPORTED(std::string, getIonPath)
QZ_VIRTUAL_UNSUPPORTED(uint32_t, getPowerUsage)
#undef QZ_VIRTUAL_UNSUPPORTED

}  // namespace qzmp
