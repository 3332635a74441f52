#include "platform/fol/physical_device.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <span>

#include "platform/cml/common/device_model_table.h"

namespace qzmp {

void (*featureCreatedHook)(const std::type_info &feature) = nullptr;

namespace {

// Creates one feature object on a device and stores it in its member.
using FeatureMaker = void (*)(DeviceObj &device);

// Creates a `Feature` on the device's core model in the member `Slot`.
template <typename Feature, auto Slot>
void createFeature(DeviceObj &device) {
    device.*Slot = std::make_shared<Feature>(device.coreModel);
    if (featureCreatedHook != nullptr) featureCreatedHook(typeid(Feature));
}

template <typename Feature, auto Slot>
constexpr FeatureMaker feature = &createFeature<Feature, Slot>;

constexpr FeatureMaker disp = feature<DispFeatObj, &DeviceObj::dispFeat>;
constexpr FeatureMaker dispSetting = feature<DispSettingFeatObj, &DeviceObj::dispSettingFeat>;
constexpr FeatureMaker fan = feature<FanFeatObj, &DeviceObj::fanFeat>;
constexpr FeatureMaker gpu = feature<GpuFeatObj, &DeviceObj::gpuFeat>;
constexpr FeatureMaker lormGpu = feature<LormGpuFeatObj, &DeviceObj::gpuFeat>;
constexpr FeatureMaker wb1Gpu = feature<Wb1GpuFeatObj, &DeviceObj::gpuFeat>;
constexpr FeatureMaker wb2Gpu = feature<Wb2GpuFeatObj, &DeviceObj::gpuFeat>;
constexpr FeatureMaker jd1Gpu = feature<Jd1GpuFeatObj, &DeviceObj::gpuFeat>;
constexpr FeatureMaker memory = feature<MemoryFeatObj, &DeviceObj::memoryFeat>;
constexpr FeatureMaker wb1Memory = feature<Wb1MemoryFeatObj, &DeviceObj::memoryFeat>;
constexpr FeatureMaker wb2Memory = feature<Wb2MemoryFeatObj, &DeviceObj::memoryFeat>;
constexpr FeatureMaker jd1Memory = feature<Jd1MemoryFeatObj, &DeviceObj::memoryFeat>;
constexpr FeatureMaker jd1Internal = feature<Jd1InternalFeatObj, &DeviceObj::internalFeat>;
constexpr FeatureMaker mpc = feature<MpcFeatObj, &DeviceObj::mpcFeat>;
constexpr FeatureMaker qzlink = feature<QzlinkFeatObj, &DeviceObj::qzlinkFeat>;
constexpr FeatureMaker pcie = feature<PcieFeatObj, &DeviceObj::pcieFeat>;
constexpr FeatureMaker wb2Pcie = feature<Wb2PcieFeatObj, &DeviceObj::pcieFeat>;
constexpr FeatureMaker perfMonitor = feature<PfmFeatObj, &DeviceObj::pfmFeat>;
constexpr FeatureMaker topology = feature<TopologyFeatObj, &DeviceObj::topologyFeat>;
constexpr FeatureMaker virt = feature<VirtualFeatObj, &DeviceObj::virtualFeat>;
constexpr FeatureMaker vpu = feature<VpuFeatObj, &DeviceObj::vpuFeat>;
constexpr FeatureMaker affinity = feature<AffinityFeatObj, &DeviceObj::affinityFeat>;
constexpr FeatureMaker event = feature<EventFeatObj, &DeviceObj::eventFeat>;
constexpr FeatureMaker ecc = feature<EccFeatObj, &DeviceObj::eccFeat>;

// The feature objects of each set, in the order of creation.
constexpr FeatureMaker kPhysical[] = {disp, fan, gpu, memory, pcie, topology, virt, vpu, affinity, event};
constexpr FeatureMaker kLormPhysical[] = {disp, fan, lormGpu, memory, pcie, topology, virt, vpu, affinity, event};
constexpr FeatureMaker kWb1Physical[] = {disp,        fan,      wb1Gpu, wb1Memory, mpc,      wb2Pcie,
                                         perfMonitor, topology, virt,   vpu,       affinity, event};
constexpr FeatureMaker kWb2Physical[] = {disp,        fan,      wb2Gpu, wb2Memory, mpc,      qzlink, wb2Pcie,
                                         perfMonitor, topology, virt,   vpu,       affinity, event};
constexpr FeatureMaker kJd1Physical[] = {disp,     fan,   qzlink, perfMonitor, topology,  virt,   vpu,
                                         affinity, event, ecc,    wb2Pcie,     jd1Memory, jd1Gpu, jd1Internal};
constexpr FeatureMaker kMpcParent[] = {disp, fan, gpu, memory, mpc, pcie, topology, virt, affinity};
constexpr FeatureMaker kWb1MpcParent[] = {disp,    fan,         wb1Gpu,   wb1Memory, mpc,
                                          wb2Pcie, perfMonitor, topology, virt,      affinity};
constexpr FeatureMaker kWb2MpcParent[] = {disp,    fan,         wb2Gpu,   wb2Memory, mpc,     qzlink,
                                          wb2Pcie, perfMonitor, topology, virt,      affinity};
constexpr FeatureMaker kJd1MpcParent[] = {mpc, affinity};
constexpr FeatureMaker kMpcInstance[] = {fan, gpu, memory, mpc, pcie, vpu, topology};
constexpr FeatureMaker kWb1MpcInstance[] = {fan, wb1Gpu, wb1Memory, mpc, pcie, vpu, topology};
constexpr FeatureMaker kWb2MpcInstance[] = {fan, wb2Gpu, wb2Memory, mpc, pcie, vpu, topology};
constexpr FeatureMaker kJd1MpcInstance[] = {mpc};
constexpr FeatureMaker kGuest[] = {disp, gpu, memory, pcie, topology, vpu, dispSetting};
constexpr FeatureMaker kVirtual[] = {virt, topology, vpu};

struct FeatureSetRow {
    FeatureSet set;
    std::span<const FeatureMaker> features;
};

// Every set, in the order of FeatureSet.
constexpr FeatureSetRow kFeatureSets[] = {
    {FeatureSet::kPhysical, kPhysical},
    {FeatureSet::kLormPhysical, kLormPhysical},
    {FeatureSet::kWb1Physical, kWb1Physical},
    {FeatureSet::kWb2Physical, kWb2Physical},
    {FeatureSet::kJd1Physical, kJd1Physical},
    {FeatureSet::kMpcParent, kMpcParent},
    {FeatureSet::kWb1MpcParent, kWb1MpcParent},
    {FeatureSet::kWb2MpcParent, kWb2MpcParent},
    {FeatureSet::kJd1MpcParent, kJd1MpcParent},
    {FeatureSet::kMpcInstance, kMpcInstance},
    {FeatureSet::kWb1MpcInstance, kWb1MpcInstance},
    {FeatureSet::kWb2MpcInstance, kWb2MpcInstance},
    {FeatureSet::kJd1MpcInstance, kJd1MpcInstance},
    {FeatureSet::kGuest, kGuest},
    {FeatureSet::kVirtual, kVirtual},
};

constexpr bool inSetOrder() {
    for (size_t i = 0; i < std::size(kFeatureSets); ++i)
        if (static_cast<size_t>(kFeatureSets[i].set) != i) return false;
    return std::size(kFeatureSets) == static_cast<size_t>(FeatureSet::kVirtual) + 1;
}
static_assert(inSetOrder(), "kFeatureSets holds every set at the index of its value");

}  // namespace

Sv<int> createFeatures(DeviceObj &device, FeatureSet set) {
    for (const FeatureMaker make : kFeatureSets[static_cast<size_t>(set)].features) make(device);
    return Sv<int>::ok(0);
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
