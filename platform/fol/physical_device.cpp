/*
 * Builds the feature objects of a device from a table that maps each FeatureSet to an
 * instantiation of makeFeatureSet. A device's initFeatObjs calls createFeatures, which picks the
 * row by the set's value; the row's function constructs the objects in one shared block and then
 * points the device's members into it. The device's coreModel goes to every feature constructor,
 * so it has to be in place before that call. The rest answers identity questions for guest and
 * mediated devices, after checking that the device is initialized.
 */
#include "platform/fol/physical_device.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "platform/cml/common/device_model_table.h"

namespace qzmp {

// Has to be set before a device creates its features; objects made earlier are not reported.
void (*featureCreatedHook)(const std::type_info &feature) = nullptr;

namespace {

// One feature object of a set: its class and the member of the device object
// that holds it.
template <typename Feature, auto Slot>
struct FeatureOf {
    using Type = Feature;
    // A pointer to member, so one template can fill any slot; a chip's own class names the same
    // slot as the general one.
    static constexpr auto kSlot = Slot;
};

// A feature object inside its set's block, announced as it is made.
template <typename Entry>
struct MadeFeature {
    typename Entry::Type object;
    explicit MadeFeature(const std::shared_ptr<CoreModel> &model) : object(model) {
        // Runs after the feature's constructor has finished, so a feature whose constructor throws
        // is not announced.
        if (featureCreatedHook != nullptr) featureCreatedHook(typeid(typename Entry::Type));
    }
};

// The feature objects of one set, made in the order listed (bases are made
// left to right) in one allocation; each member of the device object shares
// the block's ownership, so the block goes with the last reference to any of
// them.
template <typename... Entries>
struct FeatureBlock : MadeFeature<Entries>... {
    explicit FeatureBlock(const std::shared_ptr<CoreModel> &model) : MadeFeature<Entries>(model)... {}
};

// An entry may appear only once in a set, because a class cannot have the same direct base twice.
// Two entries with the same slot would compile, but the later assignment would replace the earlier
// pointer.
template <typename... Entries>
void makeFeatureSet(DeviceObj &device) {
    // The whole block is built before the first member is assigned, so an exception from a feature
    // constructor leaves the device's members as they were. The qualified name in the assignment
    // is needed because each base has a member called object.
    const auto block = std::make_shared<FeatureBlock<Entries...>>(device.coreModel);
    ((device.*Entries::kSlot = std::shared_ptr<typename Entries::Type>(block, &block->MadeFeature<Entries>::object)),
     ...);
}

using DispF = FeatureOf<DispFeatObj, &DeviceObj::dispFeat>;
using DispSettingF = FeatureOf<DispSettingFeatObj, &DeviceObj::dispSettingFeat>;
using FanF = FeatureOf<FanFeatObj, &DeviceObj::fanFeat>;
using GpuF = FeatureOf<GpuFeatObj, &DeviceObj::gpuFeat>;
using LormGpuF = FeatureOf<LormGpuFeatObj, &DeviceObj::gpuFeat>;
using Wb1GpuF = FeatureOf<Wb1GpuFeatObj, &DeviceObj::gpuFeat>;
using Wb2GpuF = FeatureOf<Wb2GpuFeatObj, &DeviceObj::gpuFeat>;
using Jd1GpuF = FeatureOf<Jd1GpuFeatObj, &DeviceObj::gpuFeat>;
using MemoryF = FeatureOf<MemoryFeatObj, &DeviceObj::memoryFeat>;
using Wb1MemoryF = FeatureOf<Wb1MemoryFeatObj, &DeviceObj::memoryFeat>;
using Wb2MemoryF = FeatureOf<Wb2MemoryFeatObj, &DeviceObj::memoryFeat>;
using Jd1MemoryF = FeatureOf<Jd1MemoryFeatObj, &DeviceObj::memoryFeat>;
using Jd1InternalF = FeatureOf<Jd1InternalFeatObj, &DeviceObj::internalFeat>;
using MpcF = FeatureOf<MpcFeatObj, &DeviceObj::mpcFeat>;
using QzlinkF = FeatureOf<QzlinkFeatObj, &DeviceObj::qzlinkFeat>;
using PcieF = FeatureOf<PcieFeatObj, &DeviceObj::pcieFeat>;
using Wb2PcieF = FeatureOf<Wb2PcieFeatObj, &DeviceObj::pcieFeat>;
using PerfMonitorF = FeatureOf<PfmFeatObj, &DeviceObj::pfmFeat>;
using TopologyF = FeatureOf<TopologyFeatObj, &DeviceObj::topologyFeat>;
using VirtF = FeatureOf<VirtualFeatObj, &DeviceObj::virtualFeat>;
using VpuF = FeatureOf<VpuFeatObj, &DeviceObj::vpuFeat>;
using AffinityF = FeatureOf<AffinityFeatObj, &DeviceObj::affinityFeat>;
using EventF = FeatureOf<EventFeatObj, &DeviceObj::eventFeat>;
using EccF = FeatureOf<EccFeatObj, &DeviceObj::eccFeat>;

using SetMaker = void (*)(DeviceObj &device);

// Pairs a set with its maker; the set is stored only so that the order can be checked at compile
// time.
struct FeatureSetRow {
    FeatureSet set;
    SetMaker make;
};

// Every set with its feature objects in the order of creation, in the order
// of FeatureSet.
constexpr FeatureSetRow kFeatureSets[] = {
    {FeatureSet::kPhysical,
     makeFeatureSet<DispF, FanF, GpuF, MemoryF, PcieF, TopologyF, VirtF, VpuF, AffinityF, EventF>},
    {FeatureSet::kLormPhysical,
     makeFeatureSet<DispF, FanF, LormGpuF, MemoryF, PcieF, TopologyF, VirtF, VpuF, AffinityF, EventF>},
    {FeatureSet::kWb1Physical, makeFeatureSet<DispF, FanF, Wb1GpuF, Wb1MemoryF, MpcF, Wb2PcieF, PerfMonitorF, TopologyF,
                                              VirtF, VpuF, AffinityF, EventF>},
    {FeatureSet::kWb2Physical, makeFeatureSet<DispF, FanF, Wb2GpuF, Wb2MemoryF, MpcF, QzlinkF, Wb2PcieF, PerfMonitorF,
                                              TopologyF, VirtF, VpuF, AffinityF, EventF>},
    {FeatureSet::kJd1Physical, makeFeatureSet<DispF, FanF, QzlinkF, PerfMonitorF, TopologyF, VirtF, VpuF, AffinityF,
                                              EventF, EccF, Wb2PcieF, Jd1MemoryF, Jd1GpuF, Jd1InternalF>},
    {FeatureSet::kMpcParent, makeFeatureSet<DispF, FanF, GpuF, MemoryF, MpcF, PcieF, TopologyF, VirtF, AffinityF>},
    {FeatureSet::kWb1MpcParent,
     makeFeatureSet<DispF, FanF, Wb1GpuF, Wb1MemoryF, MpcF, Wb2PcieF, PerfMonitorF, TopologyF, VirtF, AffinityF>},
    {FeatureSet::kWb2MpcParent, makeFeatureSet<DispF, FanF, Wb2GpuF, Wb2MemoryF, MpcF, QzlinkF, Wb2PcieF, PerfMonitorF,
                                               TopologyF, VirtF, AffinityF>},
    {FeatureSet::kJd1MpcParent, makeFeatureSet<MpcF, AffinityF>},
    {FeatureSet::kMpcInstance, makeFeatureSet<FanF, GpuF, MemoryF, MpcF, PcieF, VpuF, TopologyF>},
    {FeatureSet::kWb1MpcInstance, makeFeatureSet<FanF, Wb1GpuF, Wb1MemoryF, MpcF, PcieF, VpuF, TopologyF>},
    {FeatureSet::kWb2MpcInstance, makeFeatureSet<FanF, Wb2GpuF, Wb2MemoryF, MpcF, PcieF, VpuF, TopologyF>},
    {FeatureSet::kJd1MpcInstance, makeFeatureSet<MpcF>},
    {FeatureSet::kGuest, makeFeatureSet<DispF, GpuF, MemoryF, PcieF, TopologyF, VpuF, DispSettingF>},
    {FeatureSet::kVirtual, makeFeatureSet<VirtF, TopologyF, VpuF>},
};

// Lets createFeatures index the table without a search. The count is derived from kVirtual, which
// must therefore stay the last value of FeatureSet: its value 14 plus 1 matches the 15 rows.
constexpr bool inSetOrder() {
    for (size_t i = 0; i < std::size(kFeatureSets); ++i)
        if (static_cast<size_t>(kFeatureSets[i].set) != i) return false;
    return std::size(kFeatureSets) == static_cast<size_t>(FeatureSet::kVirtual) + 1;
}
static_assert(inSetOrder(), "kFeatureSets holds every set at the index of its value");

}  // namespace

// Members whose feature is not in the set are left untouched, so code using a device must expect,
// for example, no fanFeat on a guest GPU. The result is OK whenever the maker returns.
Sv<int> createFeatures(DeviceObj &device, FeatureSet set) {
    kFeatureSets[static_cast<size_t>(set)].make(device);
    return Sv<int>::ok(0);
}

// Takes the model name from the core model or, failing that, from the device table, then strips
// the brand and adds the subsystem id. "QZV ABC" with subsystem id 0x1a gives "QZ vGPU ABC-1a".
// Any PCI failure ends in QZMP_FAILURE, even if the model could report a name.
Sv<std::string> GuestDevice::getDeviceName() {
    using R = Sv<std::string>;
    if (!initialized_.load()) return R(QZMP_NOT_INITIALIZED, std::string());
    const auto pci = coreModel->queryPcieInfo();
    if (pci.state != QZMP_OK || pci.value.deviceId.state != QZMP_OK || pci.value.subsystemId.state != QZMP_OK)
        return R(QZMP_FAILURE, std::string());
    std::string model;
    const auto name = coreModel->queryDeviceName();
    // The brand word and its blank take four characters, so a name no longer than that could be
    // left empty by the erase below; the table is used instead.
    if (name.state == QZMP_OK && name.value.size() > 4) {
        model = name.value;
    } else {
        const auto &table = qzmp::deviceModelTable();
        auto it = table.find(pci.value.deviceId.value);
        // The second lookup sets the low byte to ff, so id 0x0123 falls back to an entry at
        // 0x01ff.
        if (it == table.end()) it = table.find(pci.value.deviceId.value | 0xFFu);
        if (it == table.end()) return R(QZMP_NOT_FOUND, std::string());
        model = it->second.first;
    }
    // Only the brand word and its blank go; a name without them stays whole.
    static constexpr char kBrand[] = "QZV ";
    // sizeof counts the terminating zero, hence the minus 1.
    if (model.compare(0, sizeof kBrand - 1, kBrand) == 0) model.erase(0, sizeof kBrand - 1);
    // A 32-bit value needs at most 8 hex digits and the terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", pci.value.subsystemId.value);
    return R::ok("QZ vGPU " + model + "-" + hex);
}

// Defines one VirtualDevice method that returns an empty value and a state showing whether the
// device is uninitialized or the question does not apply. A type with a comma in it would need an
// alias, as the preprocessor would split it into two arguments.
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
