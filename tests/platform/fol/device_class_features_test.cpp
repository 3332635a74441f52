// Every device class, chip family by kind of device: the class its factory
// makes, the feature objects its initialisation creates, the class of each,
// the member each lands in, and the order of creation.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/fol/jd1/jd1_device_factory.h"
#include "platform/fol/lorm/lorm_device_factory.h"
#include "platform/fol/physical_device.h"
#include "platform/fol/wb1/wb1_device_factory.h"
#include "platform/fol/wb2/wb2_device_factory.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

// Builds a device for each table row, initialises it and checks which feature objects that
// produced, from two sides. The constructors report their classes through a global hook into a
// shared list, which gives the order; the device's members are then read back by run-time type,
// which gives the placement. Factory rows and directly built generic classes go through the same
// Maker signature, so one loop handles both. The hook has to be set before init() and the list
// cleared between making and initialising the device. Classes are compared by readable name, so a
// mismatch prints something legible.
enum Member {
    kInternal,
    kDispSetting,
    kEvent,
    kEcc,
    kAffinity,
    kVpu,
    kVirtual,
    kTopology,
    kPfm,
    kPcie,
    kLink,
    kMpc,
    kMemory,
    kGpu,
    kFan,
    kDisp,
    // Has to stay last: with sixteen enumerators from 0 to 15 before it, its value 16 sizes the
    // table of wanted classes and ends the loop over members.
    kMemberCount
};

const char *memberName(int m) {
    // Indexed by the enumerator's value, so the two lists must keep the same order; kPcie is 9 and
    // names[9] is "pcie". A new member needs an entry at the same position in both.
    static const char *const names[] = {"internal", "dispset", "event", "ecc", "affinity", "vpu", "virtual", "topology",
                                        "pfm",      "pcie",    "link",  "mpc", "memory",   "gpu", "fan",     "disp"};
    return names[m];
}

// The class of the object in member `m`, or nullptr when the member is empty.
const std::type_info *held(const DeviceObj &d, int m) {
    // Generic because the members are pointers to different classes. typeid on the pointed-to
    // object gives its run-time class, so a Wb2PcieFeatObj behind pcieFeat is told apart from a
    // PcieFeatObj. The null test comes first because typeid on a dereferenced null pointer throws
    // std::bad_typeid.
    auto of = [](const auto &p) -> const std::type_info * { return p ? &typeid(*p) : nullptr; };
    switch (m) {
    case kInternal: return of(d.internalFeat);
    case kDispSetting: return of(d.dispSettingFeat);
    case kEvent: return of(d.eventFeat);
    case kEcc: return of(d.eccFeat);
    case kAffinity: return of(d.affinityFeat);
    case kVpu: return of(d.vpuFeat);
    case kVirtual: return of(d.virtualFeat);
    case kTopology: return of(d.topologyFeat);
    case kPfm: return of(d.pfmFeat);
    case kPcie: return of(d.pcieFeat);
    case kLink: return of(d.qzlinkFeat);
    case kMpc: return of(d.mpcFeat);
    case kMemory: return of(d.memoryFeat);
    case kGpu: return of(d.gpuFeat);
    case kFan: return of(d.fanFeat);
    // Stands for kDisp, so that each path returns a value.
    default: return of(d.dispFeat);
    }
}

std::string nameOf(const std::type_info &t) {
    int status = 0;
    // With a null output buffer the demangler allocates the result with malloc, so the text is
    // copied into a std::string before it is freed. On failure the raw type name is used instead,
    // and free(nullptr) does nothing.
    char *s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && s != nullptr ? s : t.name();
    std::free(s);
    return out;
}

// The classes that feature constructors report through the test hook.
std::vector<std::string> &created() {
    // Lives as long as the program and is shared by the hook and the test, so entries stay until
    // someone clears them.
    static std::vector<std::string> list;
    return list;
}
void record(const std::type_info &feature) { created().push_back(nameOf(feature)); }

struct Feature {
    Member member;
    const std::type_info *cls;
};
template <typename T>
Feature f(Member m) {
    // The type_info that typeid refers to lives until the program ends, so the stored pointer
    // stays valid.
    return {m, &typeid(T)};
}

using Maker = std::function<Sv<std::shared_ptr<DeviceObj>>(const DevCuid &, const std::shared_ptr<ModelManager> &)>;
template <typename Factory>
Maker by() {
    // Makes a new factory per call; nothing is captured, so the Maker can be copied into a row
    // freely.
    return [](const DevCuid &c, const std::shared_ptr<ModelManager> &m) { return Factory().createDevice(c, m); };
}
// The generic classes, which no factory makes.
template <typename Device>
Maker direct() {
    return [](const DevCuid &c, const std::shared_ptr<ModelManager> &m) {
        return Sv<std::shared_ptr<DeviceObj>>::ok(std::make_shared<Device>(c, m));
    };
}

struct Row {
    const char *name;
    Maker make;
    DevArch arch;
    DevType type;
    const std::type_info *cls;
    std::vector<Feature> features;  // in the order of creation
};

class DeviceClassFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what an earlier test may have left before the hook starts adding.
        created().clear();
        featureCreatedHook = record;
    }
    // The hook is global, so it is taken out again to keep other tests in the same program from
    // filling the list.
    void TearDown() override { featureCreatedHook = nullptr; }
};

TEST_F(DeviceClassFeatures, EveryClassCreatesItsFeaturesInOrder) {
    const Feature disp = f<DispFeatObj>(kDisp), fan = f<FanFeatObj>(kFan), mpc = f<MpcFeatObj>(kMpc),
                  link = f<QzlinkFeatObj>(kLink), pfm = f<PfmFeatObj>(kPfm), topo = f<TopologyFeatObj>(kTopology),
                  virt = f<VirtualFeatObj>(kVirtual), vpu = f<VpuFeatObj>(kVpu), aff = f<AffinityFeatObj>(kAffinity),
                  event = f<EventFeatObj>(kEvent), pcie = f<PcieFeatObj>(kPcie), pcieBw = f<Wb2PcieFeatObj>(kPcie),
                  gpu = f<GpuFeatObj>(kGpu), mem = f<MemoryFeatObj>(kMemory);
    const std::vector<Feature> virtualSet = {virt, topo, vpu};
    // Listed in creation order, not member order: the display settings come last here though
    // kDispSetting is the second enumerator.
    const std::vector<Feature> guestSet = {disp, gpu, mem, pcie, topo, vpu, f<DispSettingFeatObj>(kDispSetting)};
    const Row rows[] = {
        {"lorm physical",
         by<LormDeviceFactory>(),
         DEV_ARCH_LORM,
         DEV_TYPE_PHY,
         &typeid(LormPhysicalDevice),
         {disp, fan, f<LormGpuFeatObj>(kGpu), mem, pcie, topo, virt, vpu, aff, event}},
        {"lorm virtual", by<LormDeviceFactory>(), DEV_ARCH_LORM, DEV_TYPE_MDEV, &typeid(VirtualDevice), virtualSet},

        {"wb1 physical",
         by<Wb1DeviceFactory>(),
         DEV_ARCH_WB1,
         DEV_TYPE_PHY,
         &typeid(Wb1PhysicalDevice),
         {disp, fan, f<Wb1GpuFeatObj>(kGpu), f<Wb1MemoryFeatObj>(kMemory), mpc, pcieBw, pfm, topo, virt, vpu, aff,
          event}},
        {"wb1 MPC parent",
         by<Wb1DeviceFactory>(),
         DEV_ARCH_WB1,
         DEV_TYPE_MPCP,
         &typeid(Wb1MpcParentDevice),
         {disp, fan, f<Wb1GpuFeatObj>(kGpu), f<Wb1MemoryFeatObj>(kMemory), mpc, pcieBw, pfm, topo, virt, aff}},
        {"wb1 MPC instance",
         by<Wb1DeviceFactory>(),
         DEV_ARCH_WB1,
         DEV_TYPE_MPCI,
         &typeid(Wb1MpcInstanceDevice),
         {fan, f<Wb1GpuFeatObj>(kGpu), f<Wb1MemoryFeatObj>(kMemory), mpc, pcie, vpu, topo}},
        {"wb1 virtual", by<Wb1DeviceFactory>(), DEV_ARCH_WB1, DEV_TYPE_MDEV, &typeid(VirtualDevice), virtualSet},
        {"wb1 guest", by<Wb1DeviceFactory>(), DEV_ARCH_WB1, DEV_TYPE_GDEV, &typeid(GuestDevice), guestSet},

        {"wb2 physical",
         by<Wb2DeviceFactory>(),
         DEV_ARCH_WB2,
         DEV_TYPE_PHY,
         &typeid(Wb2PhysicalDevice),
         {disp, fan, f<Wb2GpuFeatObj>(kGpu), f<Wb2MemoryFeatObj>(kMemory), mpc, link, pcieBw, pfm, topo, virt, vpu, aff,
          event}},
        {"wb2 MPC parent",
         by<Wb2DeviceFactory>(),
         DEV_ARCH_WB2,
         DEV_TYPE_MPCP,
         &typeid(Wb2MpcParentDevice),
         {disp, fan, f<Wb2GpuFeatObj>(kGpu), f<Wb2MemoryFeatObj>(kMemory), mpc, link, pcieBw, pfm, topo, virt, aff}},
        {"wb2 MPC instance",
         by<Wb2DeviceFactory>(),
         DEV_ARCH_WB2,
         DEV_TYPE_MPCI,
         &typeid(Wb2MpcInstanceDevice),
         {fan, f<Wb2GpuFeatObj>(kGpu), f<Wb2MemoryFeatObj>(kMemory), mpc, pcie, vpu, topo}},
        {"wb2 virtual", by<Wb2DeviceFactory>(), DEV_ARCH_WB2, DEV_TYPE_MDEV, &typeid(VirtualDevice), virtualSet},
        {"wb2 guest", by<Wb2DeviceFactory>(), DEV_ARCH_WB2, DEV_TYPE_GDEV, &typeid(GuestDevice), guestSet},

        {"jd1 physical",
         by<Jd1DeviceFactory>(),
         DEV_ARCH_JD1,
         DEV_TYPE_PHY,
         &typeid(Jd1PhysicalDevice),
         {disp, fan, link, pfm, topo, virt, vpu, aff, event, f<EccFeatObj>(kEcc), pcieBw, f<Jd1MemoryFeatObj>(kMemory),
          f<Jd1GpuFeatObj>(kGpu), f<Jd1InternalFeatObj>(kInternal)}},
        {"jd1 MPC parent",
         by<Jd1DeviceFactory>(),
         DEV_ARCH_JD1,
         DEV_TYPE_MPCP,
         &typeid(Jd1MpcParentDevice),
         {mpc, aff}},
        {"jd1 MPC instance", by<Jd1DeviceFactory>(), DEV_ARCH_JD1, DEV_TYPE_MPCI, &typeid(Jd1MpcInstanceDevice), {mpc}},

        {"generic physical",
         direct<PhysicalDevice>(),
         DEV_ARCH_WB2,
         DEV_TYPE_PHY,
         &typeid(PhysicalDevice),
         {disp, fan, gpu, mem, pcie, topo, virt, vpu, aff, event}},
        {"generic MPC parent",
         direct<MpcParentDevice>(),
         DEV_ARCH_WB2,
         DEV_TYPE_MPCP,
         &typeid(MpcParentDevice),
         {disp, fan, gpu, mem, mpc, pcie, topo, virt, aff}},
        {"generic MPC instance",
         direct<MpcInstanceDevice>(),
         DEV_ARCH_WB2,
         DEV_TYPE_MPCI,
         &typeid(MpcInstanceDevice),
         {fan, gpu, mem, mpc, pcie, vpu, topo}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new manager per row, since the rows reuse internal id 0 and a core model cached for
        // one must not serve the next.
        auto manager = fakeManager(std::make_shared<Script>());
        const auto made = row.make(cuidOf(row.type, row.arch, 0), manager);
        ASSERT_EQ(made.state, QZMP_OK);
        ASSERT_TRUE(made.value);
        const DeviceObj &device = *made.value;
        EXPECT_EQ(nameOf(typeid(device)), nameOf(*row.cls));

        // Cleared after the device is made, so the list holds just what init() constructs and
        // nothing of the previous row.
        created().clear();
        ASSERT_EQ(made.value->init().state, QZMP_OK);
        std::vector<std::string> expected;
        for (const Feature &feature : row.features) expected.push_back(nameOf(*feature.cls));
        // Compares whole vectors, so a missing, extra, repeated or swapped feature fails the row.
        EXPECT_EQ(created(), expected);

        // Each feature sits in its member; every other member stays empty.
        std::vector<const std::type_info *> want(kMemberCount, nullptr);
        // For a virtual device, {virt, topo, vpu} fills slots 6, 7 and 5 and leaves the other
        // thirteen null, which must then read as empty.
        for (const Feature &feature : row.features) want[feature.member] = feature.cls;
        for (int m = 0; m < kMemberCount; ++m) {
            const std::type_info *got = held(device, m);
            EXPECT_EQ(got ? nameOf(*got) : "-", want[m] ? nameOf(*want[m]) : "-") << memberName(m);
        }
    }
}

}  // namespace
}  // namespace modeltest
