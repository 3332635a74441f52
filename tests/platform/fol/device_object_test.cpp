// Device objects: their one-time initialisation, the factories' choice of
// class, each class's feature set and creation order, naming, and the
// video-engine feature.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/fol/device_manager.h"
#include "platform/fol/jd1/jd1_device_factory.h"
#include "platform/fol/lorm/lorm_device_factory.h"
#include "platform/fol/physical_device.h"
#include "platform/fol/wb1/wb1_device_factory.h"
#include "platform/fol/wb2/wb2_device_factory.h"
#include "sim/node.h"
#include "tests/support/model_fakes.h"

namespace modeltest {
namespace {

// Checks device objects against scripted driver answers, without the manager's cache. create()
// picks a factory by a number of its own rather than from the key, the test calls init(), and the
// getters or the script's call log show what happened. Making a device starts nothing; until
// init() succeeds the getters tested here answer QZMP_NOT_INITIALIZED. An answer that init() or a
// feature constructor reads must be scripted before that point, while answers such as the parent
// id can be changed later because they are queried per call.
Sv<std::shared_ptr<DeviceObj>> create(const DevCuid &cuid, const std::shared_ptr<ModelManager> &manager,
                                      uint32_t factoryArch) {
    switch (factoryArch) {
    case 1: return LormDeviceFactory().createDevice(cuid, manager);
    case 2: return Wb1DeviceFactory().createDevice(cuid, manager);
    case 3: return Wb2DeviceFactory().createDevice(cuid, manager);
    default: return Jd1DeviceFactory().createDevice(cuid, manager);
    }
}

// The filled feature members, in the device object's member order.
std::string features(const DeviceObj &d) {
    std::string s;
    auto add = [&s](const auto &member, const char *name) {
        // A space goes in front of each name but the first, so a device holding event and vpu
        // gives "event vpu". The text follows the order of the calls below, whatever order the
        // members were created in.
        if (member) s += s.empty() ? name : std::string(" ") + name;
    };
    add(d.internalFeat, "internal");
    add(d.dispSettingFeat, "dispset");
    add(d.eventFeat, "event");
    add(d.eccFeat, "ecc");
    add(d.affinityFeat, "affinity");
    add(d.vpuFeat, "vpu");
    add(d.virtualFeat, "virtual");
    add(d.topologyFeat, "topology");
    add(d.pfmFeat, "pfm");
    add(d.pcieFeat, "pcie");
    add(d.qzlinkFeat, "link");
    add(d.mpcFeat, "mpc");
    add(d.memoryFeat, "memory");
    add(d.gpuFeat, "gpu");
    add(d.fanFeat, "fan");
    add(d.dispFeat, "disp");
    return s;
}

// Raw numbers rather than enumerators, so that a row can ask for values outside the known types,
// such as type 6.
struct FactoryCase {
    uint32_t arch;
    uint32_t type;
    const char *cls;  // nullptr: refused
};

TEST(DeviceFactories, ChooseTheClassOfFamilyAndType) {
    const FactoryCase cases[] = {
        {1, 1, typeid(LormPhysicalDevice).name()},
        {1, 2, nullptr},
        {1, 3, nullptr},
        {1, 4, typeid(VirtualDevice).name()},
        {1, 5, nullptr},
        {1, 0, nullptr},
        {2, 1, typeid(Wb1PhysicalDevice).name()},
        {2, 2, typeid(Wb1MpcParentDevice).name()},
        {2, 3, typeid(Wb1MpcInstanceDevice).name()},
        {2, 4, typeid(VirtualDevice).name()},
        {2, 5, typeid(GuestDevice).name()},
        {2, 0, nullptr},
        {3, 1, typeid(Wb2PhysicalDevice).name()},
        {3, 2, typeid(Wb2MpcParentDevice).name()},
        {3, 3, typeid(Wb2MpcInstanceDevice).name()},
        {3, 4, typeid(VirtualDevice).name()},
        {3, 5, typeid(GuestDevice).name()},
        {3, 6, nullptr},
        {4, 1, typeid(Jd1PhysicalDevice).name()},
        {4, 2, typeid(Jd1MpcParentDevice).name()},
        {4, 3, typeid(Jd1MpcInstanceDevice).name()},
        {4, 4, nullptr},
        {4, 5, nullptr},
        {4, 0, nullptr},
    };
    LogCapture log;
    auto manager = fakeManager(std::make_shared<Script>());
    // Ends at 9: four refusals for family 1, one each for 2 and 3, and three for 4. The log must
    // then hold nine refusal lines.
    size_t refused = 0;
    for (const auto &c : cases) {
        const auto cuid = cuidOf(static_cast<DevType>(c.type), static_cast<DevArch>(c.arch), 0);
        // The factory number equals the key's family, so the mismatch check passes and the
        // refusals here come from the type alone.
        const auto made = create(cuid, manager, c.arch);
        if (!c.cls) {
            ++refused;
            EXPECT_EQ(made.state, QZMP_FAILURE) << c.arch << "/" << c.type;
            EXPECT_FALSE(made.value);
            continue;
        }
        ASSERT_EQ(made.state, QZMP_OK) << c.arch << "/" << c.type;
        ASSERT_TRUE(made.value);
        const auto &object = *made.value;
        EXPECT_STREQ(typeid(object).name(), c.cls) << c.arch << "/" << c.type;
        EXPECT_FALSE(made.value->isInitialized());
    }
    EXPECT_EQ(log.count("Unknown device type : "), refused);
    // Each refusal names its family's own factory file and the function.
    const std::set<std::string> sources = {"lorm_device_factory.cpp createDevice",
                                           "wb1_device_factory.cpp createDevice", "wb2_device_factory.cpp createDevice",
                                           "jd1_device_factory.cpp createDevice"};
    std::set<std::string> named;
    // The set folds the nine lines into the distinct places they came from, so each family needs
    // at least one refused row for the comparison to hold.
    for (const auto &line : log.matching("Unknown device type : ")) named.insert(LogCapture::source(line));
    EXPECT_EQ(named, sources);
}

TEST(DeviceFactories, FamilyMismatchIsRefusedBeforeTheType) {
    LogCapture log;
    auto manager = fakeManager(std::make_shared<Script>());
    EXPECT_EQ(Wb1DeviceFactory().createDevice(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), manager).state, QZMP_FAILURE);
    EXPECT_EQ(log.count("Device arch mismatch :  3 "), 1u);
    // Both the family and the type are wrong here. Just the mismatch is logged, which shows that
    // the family is tested first; the JD1 factory also words its message differently from WB1's,
    // hence the separate patterns.
    EXPECT_EQ(Jd1DeviceFactory().createDevice(cuidOf(DEV_TYPE_UNKN, DEV_ARCH_WB2, 0), manager).state, QZMP_FAILURE);
    EXPECT_EQ(log.count("Device arch mismatch, current :  3 , expected :  4 "), 1u);
    EXPECT_EQ(log.count("Unknown device type : "), 0u);
    const auto wb1 = log.matching("Device arch mismatch :  3 ");
    const auto jd1 = log.matching("Device arch mismatch, current : ");
    ASSERT_EQ(wb1.size(), 1u);
    ASSERT_EQ(jd1.size(), 1u);
    EXPECT_EQ(LogCapture::source(wb1[0]), "wb1_device_factory.cpp createDevice");
    EXPECT_EQ(LogCapture::source(jd1[0]), "jd1_device_factory.cpp createDevice");

    const auto cuid = cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0);
    // Both results live until the end of the full expression, so the pointers can differ only if
    // two objects exist: the factory keeps no cache.
    EXPECT_NE(Wb2DeviceFactory().createDevice(cuid, manager).value,
              Wb2DeviceFactory().createDevice(cuid, manager).value);
}

// The feature text shows which members are filled, in member order; the query list shows the order
// in which the constructors ran, as far as they query anything.
struct FeatureCase {
    uint32_t arch;
    uint32_t type;
    const char *features;
    // Queries of the feature constructors, in their order.
    std::vector<std::string> queries;
};

TEST(DeviceClasses, CreateTheirFeatureSetsInOrder) {
    const std::vector<FeatureCase> cases = {
        {1,
         1,
         "event affinity vpu virtual topology pcie memory gpu fan disp",
         {"QueryDispInterfacesCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd", "QuerySupportedVirtTypesCmd",
          "QueryVpuCoreSpecsCmd"}},
        {2,
         1,
         "event affinity vpu virtual topology pfm pcie mpc memory gpu fan disp",
         {"QueryDispInterfacesCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd", "QuerySupportedVirtTypesCmd",
          "QueryVpuCoreSpecsCmd"}},
        {3,
         1,
         "event affinity vpu virtual topology pfm pcie link mpc memory gpu fan disp",
         {"QueryDispInterfacesCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd", "QueryDevDescCmd",
          "QueryQzlinkSpecCmd", "QuerySupportedVirtTypesCmd", "QueryVpuCoreSpecsCmd"}},
        {4,
         1,
         "internal event ecc affinity vpu virtual topology pfm pcie link memory gpu fan disp",
         {"QueryDispInterfacesCmd", "QueryDevDescCmd", "QueryQzlinkSpecCmd", "QuerySupportedVirtTypesCmd",
          "QueryVpuCoreSpecsCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd"}},
        {3,
         2,
         "affinity virtual topology pfm pcie link mpc memory gpu fan disp",
         {"QueryDispInterfacesCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd", "QuerySupportedMpcProfilesCmd",
          "QuerySupportedMpcConfigurationsCmd", "QueryDevDescCmd", "QueryQzlinkSpecCmd", "QuerySupportedVirtTypesCmd"}},
        {4, 2, "affinity mpc", {"QuerySupportedMpcProfilesCmd", "QuerySupportedMpcConfigurationsCmd"}},
        {4, 3, "mpc", {}},
        {2,
         5,
         "dispset vpu topology pcie memory gpu disp",
         {"QueryDispInterfacesCmd", "QueryMemorySpecCmd", "QueryDeviceInfoRomCmd", "QueryVpuCoreSpecsCmd"}},
        {3, 4, "vpu virtual topology", {"QueryVpuCoreSpecsCmd"}},
    };
    for (const auto &c : cases) {
        auto script = std::make_shared<Script>();
        DevDesc desc;
        // Makes the link feature go on to query its link specification, so devices with that
        // feature show QueryDevDescCmd followed by QueryQzlinkSpecCmd.
        desc.linkCapable.set(true);
        script->answer<QueryDevDescCmd>(Sv<DevDesc>::ok(desc), "QueryDevDescCmd");
        auto manager = fakeManager(script);
        const auto device =
            create(cuidOf(static_cast<DevType>(c.type), static_cast<DevArch>(c.arch), 0), manager, c.arch);
        ASSERT_EQ(device.state, QZMP_OK);
        ASSERT_EQ(device.value->init().state, QZMP_OK);
        EXPECT_EQ(features(*device.value), c.features) << c.arch << "/" << c.type;
        auto calls = script->callsOf(0);
        // The device object's own reads come first.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0], "QueryDevDescCmd");
        EXPECT_EQ(calls[1], "QueryFwVersionsCmd");
        EXPECT_EQ(calls[2], "QueryDeviceInfoRomCmd");
        // The first three calls are the same for each class and are cut off here. A JD1 MPC
        // instance has nothing left after them, while a WB1 guest device has four queries left;
        // the size check above keeps begin() + 3 inside the vector.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()), c.queries) << c.arch << "/" << c.type;
    }
}

TEST(DeviceClasses, ChipVariantsSitInTheirBaseMembers) {
    auto manager = fakeManager(std::make_shared<Script>());
    const auto wb1 = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB1, 0), manager, 2).value;
    const auto jd1 = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 1), manager, 4).value;
    ASSERT_EQ(wb1->init().state, QZMP_OK);
    ASSERT_EQ(jd1->init().state, QZMP_OK);
    // The members are declared with base classes, so a non-null cast proves the chip's own variant
    // was made. WB1 takes its PCIe feature from the WB2 class.
    EXPECT_TRUE(std::dynamic_pointer_cast<Wb2PcieFeatObj>(wb1->pcieFeat));
    EXPECT_TRUE(std::dynamic_pointer_cast<Wb1GpuFeatObj>(wb1->gpuFeat));
    EXPECT_TRUE(std::dynamic_pointer_cast<Jd1InternalFeatObj>(jd1->internalFeat));
    EXPECT_TRUE(std::dynamic_pointer_cast<Jd1MemoryFeatObj>(jd1->memoryFeat));
}

TEST(DeviceObject, FailedInitAnswers5Everywhere) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    script->initState = QZMP_DRIVER_TOO_NEW;
    auto manager = fakeManager(script);
    auto device = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), manager, 3).value;
    EXPECT_EQ(device->init().state, QZMP_DRIVER_TOO_NEW);
    // init() returns the model's own state unchanged and logs it as a number, here 3.
    EXPECT_EQ(log.count("get device model failed. error code is  3 "), 1u);
    // A second device on the cached failed core model fails the same way.
    auto again = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), manager, 3).value;
    EXPECT_EQ(again->init().state, QZMP_DRIVER_TOO_NEW);
    // After a failed start the object remembers just that it is not ready: the getters answer
    // QZMP_NOT_INITIALIZED instead of the original QZMP_DRIVER_TOO_NEW, and no query reaches the
    // driver.
    EXPECT_EQ(device->getVirtDevCuids().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(device->getDeviceName().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(device->getSerialNumber().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(device->isMpcSupported().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(device->reset().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(device->resetEventBuffer().state, QZMP_NOT_INITIALIZED);
    EXPECT_EQ(script->calls.size(), 0u);
}

TEST(DeviceObject, AnswersFromWhatInitRead) {
    auto script = std::make_shared<Script>();
    FwVersionMap fw;
    // "rtos" is the one entry in the map, so the BIOS version below finds none and answers
    // QZMP_FAILURE with the value 0.
    fw["rtos"] = Sv<uint32_t>::ok(10203);
    script->answer<QueryFwVersionsCmd>(Sv<FwVersionMap>::ok(fw), "QueryFwVersionsCmd");
    DeviceInfoRom rom;
    rom.serialNumber.set("SN-42");
    script->answer<QueryDeviceInfoRomCmd>(Sv<DeviceInfoRom>::ok(rom), "QueryDeviceInfoRomCmd");
    PcieInfo pci;
    // Two different ids, so the answers tell which one a chip uses: WB2 reports the device id
    // 0x0301 and JD1 the subsystem id 0x0420.
    pci.deviceId.set(0x0301);
    pci.subsystemId.set(0x0420);
    script->answer<QueryPcieInfoCmd>(Sv<PcieInfo>::ok(pci), "QueryPcieInfoCmd");
    auto manager = fakeManager(script);
    auto wb2 = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), manager, 3).value;
    auto jd1 = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 1), manager, 4).value;
    auto parent = create(cuidOf(DEV_TYPE_MPCP, DEV_ARCH_WB2, 2), manager, 3).value;
    ASSERT_EQ(wb2->init().state, QZMP_OK);
    ASSERT_EQ(jd1->init().state, QZMP_OK);
    ASSERT_EQ(parent->init().state, QZMP_OK);
    EXPECT_EQ(wb2->init().state, QZMP_OK);  // once only
    // Three devices were started; the repeated init() on wb2 returned QZMP_OK without starting its
    // model again.
    EXPECT_EQ(script->inits.size(), 3u);

    EXPECT_EQ(wb2->getQzRtosVersion().value, 10203u);
    EXPECT_EQ(wb2->getQzBiosVersion().state, QZMP_FAILURE);
    EXPECT_EQ(wb2->getQzBiosVersion().value, 0u);
    EXPECT_EQ(wb2->getSerialNumber().value, "SN-42");
    EXPECT_EQ(wb2->getPciDeviceId().value, 0x0301u);
    EXPECT_EQ(jd1->getPciDeviceId().value, 0x0420u);

    script->calls.clear();
    EXPECT_EQ(parent->getPerformanceState().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent->setPerformanceState(2).state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent->reset().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(parent->resetEventBuffer().state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(script->calls.empty());
    EXPECT_EQ(wb2->getMpcInstCuids().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(wb2->getMpcParentCuid().state, QZMP_NOT_SUPPORTED);
}

struct NameCase {
    const char *params;  // nullptr: no parameter file
    uint32_t arch;
    Sv<std::string> driverName;
    uint32_t pciId;
    QzmpReturn state;
    const char *name;
};

// Three sources compete. A usable driver name normally wins; the exact line "envType: 0" sends JD1
// to the name table and makes WB2 answer QZMP_NOT_SUPPORTED; without a driver name the table is
// used whatever the file says.
TEST(DeviceNaming, DriverNameParameterFileAndTable) {
    const Sv<std::string> noName(QZMP_NOT_SUPPORTED, "");
    // The line must match to the character, though it may stand second and lack a line end. A
    // trailing space, a missing space after the colon or a carriage return makes it count for
    // nothing, and JD1 keeps "Driver X". In the table, 0x0310 gives "QZV A20", JD1's 0x0477 gives
    // the series name "QZV X Series", and WB2's 0x0377 gives QZMP_NOT_FOUND.
    const NameCase cases[] = {
        {nullptr, 3, Sv<std::string>::ok("Driver A"), 0x0301, QZMP_OK, "Driver A"},
        {"envType: 0\n", 4, Sv<std::string>::ok("Driver X"), 0x0401, QZMP_OK, "VR6403"},
        {"a: 1\nenvType: 0", 4, Sv<std::string>::ok("Driver X"), 0x0401, QZMP_OK, "VR6403"},
        {"envType: 0\n", 3, Sv<std::string>::ok("Driver A"), 0x0301, QZMP_NOT_SUPPORTED, ""},
        {"envType: 0 \n", 4, Sv<std::string>::ok("Driver X"), 0x0401, QZMP_OK, "Driver X"},
        {"envType:0\n", 4, Sv<std::string>::ok("Driver X"), 0x0401, QZMP_OK, "Driver X"},
        {"envType: 0\r\n", 4, Sv<std::string>::ok("Driver X"), 0x0401, QZMP_OK, "Driver X"},
        // Without a driver name the file does not matter.
        {"envType: 0\n", 3, noName, 0x0310, QZMP_OK, "QZV A20"},
        {nullptr, 3, Sv<std::string>::ok(""), 0x0310, QZMP_OK, "QZV A20"},
        {nullptr, 4, noName, 0x0477, QZMP_OK, "QZV X Series"},
        {nullptr, 3, noName, 0x0377, QZMP_NOT_FOUND, ""},
    };
    for (const auto &c : cases) {
        LogCapture log;
        // Built anew for each case, so a parameter file from one row cannot reach the next.
        qzsim::Node node;
        if (c.params) node.qzparams(c.params);
        auto script = std::make_shared<Script>();
        script->answer<QueryDeviceNameCmd>(c.driverName, "QueryDeviceNameCmd");
        PcieInfo pci;
        // Both ids get the same value because WB2 goes by the device id and JD1 by the subsystem
        // id; the row then works for either chip.
        pci.deviceId.set(c.pciId);
        pci.subsystemId.set(c.pciId);
        script->answer<QueryPcieInfoCmd>(Sv<PcieInfo>::ok(pci), "QueryPcieInfoCmd");
        auto manager = fakeManager(script);
        auto device = create(cuidOf(DEV_TYPE_PHY, static_cast<DevArch>(c.arch), 0), manager, c.arch).value;
        ASSERT_EQ(device->init().state, QZMP_OK);
        const auto name = device->getDeviceName();
        const std::string what = std::string(c.params ? c.params : "(none)") + " / " + c.driverName.value;
        EXPECT_EQ(name.state, c.state) << what;
        EXPECT_EQ(name.value, c.name) << what;
        if (c.state == QZMP_NOT_SUPPORTED) {
            EXPECT_EQ(log.count("device arch  3  not supported on this env "), 1u);
        }
    }
}

TEST(DeviceNaming, UnreadablePciIdGivesFailure) {
    qzsim::Node node;
    auto script = std::make_shared<Script>();
    // Nothing is scripted for the name or the PCI info. init() still succeeds, since it reads
    // neither, and the failure appears when the name is asked for.
    auto manager = fakeManager(script);
    auto device = create(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), manager, 3).value;
    ASSERT_EQ(device->init().state, QZMP_OK);
    EXPECT_EQ(device->getDeviceName().state, QZMP_FAILURE);
}

TEST(VpuFeature, ServesTheCachedCoreTables) {
    auto script = std::make_shared<Script>();
    std::vector<VpuCoreSpecData> specs(3);
    for (uint32_t i = 0; i < 3; ++i) specs[i].maxClock.set(600 + i);
    // A default Sv carries QZMP_NOT_SUPPORTED, so one field of core 1 is unsupported while the
    // rest of the table is good.
    specs[1].threadCount = Sv<uint32_t>();
    script->answer<QueryVpuCoreSpecsCmd>(Sv<std::vector<VpuCoreSpecData>>::ok(specs), "QueryVpuCoreSpecsCmd");
    CoreModel raw(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    ASSERT_EQ(raw.init().state, QZMP_OK);
    // The model is a local variable, so the deleter does nothing. It is declared before the
    // pointer and the features, and so outlives them.
    std::shared_ptr<CoreModel> model(&raw, [](CoreModel *) {});
    // Reads the core table once in its constructor, so the answer has to be scripted before this
    // line.
    VpuFeatObj vpu(model);
    EXPECT_EQ(vpu.getCoreCount().value, 3u);
    EXPECT_EQ(vpu.getCoreSpec(2).state, QZMP_OK);
    EXPECT_EQ(vpu.getCoreSpec(3).state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(vpu.getCoreSpec(1).value.threadCount.state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vpu.getMaxClocks().value, (std::vector<uint32_t>{600, 601, 602}));

    script->answer<QueryVpuCoreSpecsCmd>(Sv<std::vector<VpuCoreSpecData>>(QZMP_FILE_READ_FAILED, {}),
                                         "QueryVpuCoreSpecsCmd");
    // Built on a failing query, this object keeps the failure and returns it from the getters
    // below, along with a count of 0 or an empty spec whose fields are unsupported.
    VpuFeatObj failed(model);
    // Cleared after construction, so the empty log at the end shows that the getters did not ask
    // the driver again.
    script->calls.clear();
    EXPECT_EQ(failed.getCoreCount().state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(failed.getCoreCount().value, 0u);
    EXPECT_EQ(failed.getCoreSpec(0).state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(failed.getCoreSpec(0).value.maxClock.state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(script->calls.empty());
}

TEST(VpuFeature, ConvertsPerCoreAnswers) {
    auto script = std::make_shared<Script>();
    CoreModel raw(cuidOf(DEV_TYPE_PHY, DEV_ARCH_WB2, 0), fakePorts(script));
    ASSERT_EQ(raw.init().state, QZMP_OK);
    std::shared_ptr<CoreModel> model(&raw, [](CoreModel *) {});
    VpuFeatObj vpu(model);

    // The middle core fails. Conversion stops there: the result takes that core's state and keeps
    // the values before it, so 1.5 is returned and 3 is dropped.
    std::vector<Sv<float>> util{Sv<float>::ok(1.5f), Sv<float>(QZMP_FILE_READ_FAILED, 0.f), Sv<float>::ok(3.f)};
    script->answer<QueryVpuUtilizationCmd>(Sv<std::vector<Sv<float>>>::ok(util), "QueryVpuUtilizationCmd");
    const auto u = vpu.getUtilization();
    EXPECT_EQ(u.state, QZMP_FILE_READ_FAILED);
    EXPECT_EQ(u.value, std::vector<float>{1.5f});
    script->answer<QueryVpuClocksCmd>(Sv<std::vector<Sv<uint32_t>>>::ok({}), "QueryVpuClocksCmd");
    EXPECT_EQ(vpu.getClocks().state, QZMP_OK);
    EXPECT_TRUE(vpu.getClocks().value.empty());

    using Slots = std::vector<std::vector<Sv<VpuSsInstState>>>;
    Slots slots(2);
    // States 1, 0, 1 become the list {0, 2}, the positions of the sessions whose state is 1. The
    // second core has no slots and still yields an empty list, so the outer index keeps matching
    // the core.
    for (uint32_t v : {1u, 0u, 1u}) slots[0].push_back(Sv<VpuSsInstState>::ok(static_cast<VpuSsInstState>(v)));
    script->answer<QueryVpuSessionStatesCmd>(Sv<Slots>::ok(slots), "QueryVpuSessionStatesCmd");
    const auto states = vpu.getSessionStates();
    EXPECT_EQ(states.state, QZMP_OK);
    EXPECT_EQ(states.value, (std::vector<std::vector<uint32_t>>{{0, 2}, {}}));
}

}  // namespace
}  // namespace modeltest

namespace modeltest {
namespace {

struct GuestNameCase {
    Sv<std::string> driverName;
    uint32_t deviceId;
    uint32_t subsystemId;
    QzmpReturn state;
    const char *name;
};

// The name is built as "QZ vGPU ", the board name without a leading "QZV ", a dash and the
// subsystem id in lower-case hex without padding. "QZV A10" with 0x0325 gives "QZ vGPU A10-325";
// "Board Seven" has no brand word and stays whole.
TEST(GuestNaming, BrandWordGoesOnlyWhenPresent) {
    const Sv<std::string> noName(QZMP_NOT_SUPPORTED, "");
    // A driver name of just "QZV" leaves nothing to show, so the table is asked: 0x0310 is "QZV
    // A20", and with 0x0001 the result is "QZ vGPU A20-1".
    const GuestNameCase cases[] = {
        {Sv<std::string>::ok("QZV A10"), 0x0301, 0x0325, QZMP_OK, "QZ vGPU A10-325"},
        {Sv<std::string>::ok("Board Seven"), 0x0301, 0x0325, QZMP_OK, "QZ vGPU Board Seven-325"},
        {Sv<std::string>::ok("QZV"), 0x0310, 0x0001, QZMP_OK, "QZ vGPU A20-1"},
        {noName, 0x0412, 0xabc0, QZMP_OK, "QZ vGPU X Series-abc0"},
        {noName, 0x0377, 0x1, QZMP_NOT_FOUND, ""},
    };
    for (const auto &c : cases) {
        auto script = std::make_shared<Script>();
        script->answer<QueryDeviceNameCmd>(c.driverName, "QueryDeviceNameCmd");
        PcieInfo pci;
        pci.deviceId.set(c.deviceId);
        pci.subsystemId.set(c.subsystemId);
        script->answer<QueryPcieInfoCmd>(Sv<PcieInfo>::ok(pci), "QueryPcieInfoCmd");
        auto manager = fakeManager(script);
        auto device = create(cuidOf(DEV_TYPE_GDEV, DEV_ARCH_WB2, 0), manager, 3).value;
        ASSERT_EQ(device->init().state, QZMP_OK);
        const auto name = device->getDeviceName();
        EXPECT_EQ(name.state, c.state) << c.driverName.value;
        EXPECT_EQ(name.value, c.name) << c.driverName.value;
    }
    // An unreadable subsystem id fails the name.
    auto script = std::make_shared<Script>();
    PcieInfo pci;
    // With the subsystem id left unset there is no suffix, and the whole name fails rather than
    // coming back shortened.
    pci.deviceId.set(0x0301);
    script->answer<QueryPcieInfoCmd>(Sv<PcieInfo>::ok(pci), "QueryPcieInfoCmd");
    auto device = create(cuidOf(DEV_TYPE_GDEV, DEV_ARCH_WB1, 0), fakeManager(script), 2).value;
    ASSERT_EQ(device->init().state, QZMP_OK);
    EXPECT_EQ(device->getDeviceName().state, QZMP_FAILURE);
}

}  // namespace
}  // namespace modeltest

namespace modeltest {
namespace {

TEST(MpcDevices, ParentListsItsInstancesByInternalId) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    // Given as 12 then 3; the parent must list them as 3, 12.
    DevCuidSet instances{cuidOf(DEV_TYPE_MPCI, DEV_ARCH_WB2, 12), cuidOf(DEV_TYPE_MPCI, DEV_ARCH_WB2, 3)};
    // The second argument is the result of listing PCIe devices, the third that of listing a
    // parent's MPC instances.
    auto manager = fakeManager(script, Sv<DevCuidSet>::ok({}), Sv<DevCuidSet>::ok(instances));
    auto parent = create(cuidOf(DEV_TYPE_MPCP, DEV_ARCH_WB2, 2), manager, 3).value;
    EXPECT_EQ(parent->getMpcInstCuids().state, QZMP_NOT_INITIALIZED);
    ASSERT_EQ(parent->init().state, QZMP_OK);
    const auto list = parent->getMpcInstCuids();
    ASSERT_EQ(list.state, QZMP_OK);
    ASSERT_EQ(list.value.size(), 2u);
    EXPECT_EQ(list.value[0].intId, 3u);
    EXPECT_EQ(list.value[1].intId, 12u);

    auto failing = fakeManager(script, Sv<DevCuidSet>::ok({}), Sv<DevCuidSet>(QZMP_INVALID_ARGUMENT, {}));
    auto lonely = create(cuidOf(DEV_TYPE_MPCP, DEV_ARCH_WB2, 2), failing, 3).value;
    ASSERT_EQ(lonely->init().state, QZMP_OK);
    EXPECT_EQ(lonely->getMpcInstCuids().state, QZMP_INVALID_ARGUMENT);
    EXPECT_EQ(log.count("Failed to list mpc instance cuids for pcie device :  " +
                        std::to_string(makeSbdf(0, 0x3b, 0, 0)) + " "),
              1u);
}

TEST(MpcDevices, InstanceFindsItsParentByInternalIdOnly) {
    LogCapture log;
    auto script = std::make_shared<Script>();
    // The parent id matches a key of another address and type: only intId counts.
    const auto parentKey = cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 5, 0x77);
    auto manager = fakeManager(script, Sv<DevCuidSet>::ok({cuidOf(DEV_TYPE_PHY, DEV_ARCH_JD1, 1), parentKey}));
    auto instance = create(cuidOf(DEV_TYPE_MPCI, DEV_ARCH_JD1, 9), manager, 4).value;
    ASSERT_EQ(instance->init().state, QZMP_OK);
    // The driver names the parent by number, and the device looks for that internal id among the
    // listed PCIe devices. The query is made per call, so a new answer takes effect without
    // another init().
    script->answer<QueryMpcParentIdCmd>(Sv<uint64_t>::ok(5), "QueryMpcParentIdCmd");
    EXPECT_EQ(instance->getMpcParentCuid().value, parentKey);
    EXPECT_EQ(instance->getVirtDevCuids().state, QZMP_NOT_SUPPORTED);

    // No listed device has id 6, so the lookup ends with QZMP_NOT_FOUND and a default key.
    script->answer<QueryMpcParentIdCmd>(Sv<uint64_t>::ok(6), "QueryMpcParentIdCmd");
    const auto missing = instance->getMpcParentCuid();
    EXPECT_EQ(missing.state, QZMP_NOT_FOUND);
    EXPECT_EQ(missing.value, DevCuid{});
    EXPECT_EQ(log.count("Mpc parent not found for :  0000:3b:00.0-JD1-MPCI-int9 "), 1u);

    // The value 5 would match a listed device, so this shows that the failed state is looked at
    // before the value.
    script->answer<QueryMpcParentIdCmd>(Sv<uint64_t>(QZMP_DRIVER_TOO_OLD, 5), "QueryMpcParentIdCmd");
    EXPECT_EQ(instance->getMpcParentCuid().state, QZMP_DRIVER_TOO_OLD);
}

TEST(VirtualDevices, AnswerOnlyWhatAppliesToThem) {
    auto script = std::make_shared<Script>();
    auto manager = fakeManager(script);
    DevDesc desc;
    desc.renderPath.set("/dev/dri/renderD130");
    script->answer<QueryDevDescCmd>(Sv<DevDesc>::ok(desc), "QueryDevDescCmd");
    auto vgpu = create(cuidOf(DEV_TYPE_MDEV, DEV_ARCH_WB1, 40), manager, 2).value;
    // The same call gives QZMP_NOT_SUPPORTED after init(): being uninitialised is reported first.
    EXPECT_EQ(vgpu->getPowerUsage().state, QZMP_NOT_INITIALIZED);
    ASSERT_EQ(vgpu->init().state, QZMP_OK);
    // Drops the calls of the start, so the empty log below proves the refusals are decided without
    // a query.
    script->calls.clear();
    EXPECT_EQ(vgpu->getVirtDevCuids().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vgpu->getQzBiosVersion().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vgpu->queryU64Unsupported().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vgpu->getPciDeviceId().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vgpu->getDeviceName().state, QZMP_NOT_SUPPORTED);
    EXPECT_EQ(vgpu->getPowerUsage().state, QZMP_NOT_SUPPORTED);
    EXPECT_TRUE(script->calls.empty());
    // The render node is its own.
    EXPECT_EQ(vgpu->getRenderPath().value, "/dev/dri/renderD130");
}

}  // namespace
}  // namespace modeltest
