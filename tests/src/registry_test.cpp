// The library object: initialisation against a scripted backend, the device
// order and the lookups by each key.
#include <algorithm>
#include <set>

#include "src/pci_text.h"
#include "src/system.h"
#include "tests/src/fake_library_backend.h"

namespace {

using fakebackend::BackendTest;
using fakebackend::fakeOf;
using qzml::Library;

// In FourDevices the last digit of each UUID equals the internal id of its device, so kA belongs
// to 5 and kD to 3. The later tests pair them with other ids.
const char kA[] = "aaaaaaaa-0000-0000-0000-000000000005";
const char kB[] = "bbbbbbbb-0000-0000-0000-000000000002";
const char kC[] = "cccccccc-0000-0000-0000-000000000007";
const char kD[] = "dddddddd-0000-0000-0000-000000000003";

// A failed lookup yields the largest 64-bit value, which no test uses as an id, so a null device
// shows up as a plain mismatch instead of being dereferenced.
uint64_t intIdOf(const std::shared_ptr<qzml::Device> &d) { return d ? fakeOf(d).intId : ~0ull; }

class RegistryTest : public BackendTest {};

TEST_F(RegistryTest, HostWithoutGpusInitialisesWithNoDevices) {
    Library lib;
    // The code starts as an error, so reading success afterwards proves that initialize wrote it.
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_TRUE(lib.initialize(&code));
    EXPECT_EQ(code, QZML_SUCCESS);
    EXPECT_TRUE(lib.isInitialized());
    EXPECT_NE(lib.getSystem(), nullptr);
    EXPECT_EQ(lib.countDevice(), 0u);
    // Zero is a valid index, address and id in form, so these lookups show that an empty registry
    // answers null instead of a default entry.
    EXPECT_EQ(lib.getDeviceByIndex(0), nullptr);
    EXPECT_EQ(lib.getDeviceByUuid(kA), nullptr);
    EXPECT_EQ(lib.getDeviceBySbdf(0), nullptr);
    EXPECT_EQ(lib.getDeviceByIntId(0), nullptr);
    EXPECT_TRUE(lib.getDeviceSbdfs().empty());
    EXPECT_EQ(lib.getVersion(), "2.1.0");
}

// A physical GPU (intId 5) and an MPC parent (2) with instances 7 and 3 on the
// parent's address.
class FourDevices : public RegistryTest {
protected:
    // The ids are scripted as 5, 2, 7, 3, deliberately neither rising nor falling, so that index
    // order, registration order and child order can be told apart. A fatal assertion in here keeps
    // the test body from running on a half-built library.
    void SetUp() override {
        RegistryTest::SetUp();
        backend->device(qzmp::DEV_TYPE_PHY, 5, kA, "0000:3b:00.0")
            .device(qzmp::DEV_TYPE_MPCP, 2, kB, "0000:5e:00.0")
            .instance(2, 7, kC, "0000:5e:00.0")
            .instance(2, 3, kD, "0000:5e:00.0");
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        ASSERT_TRUE(lib.initialize(&code));
        ASSERT_EQ(code, QZML_SUCCESS);
    }
    Library lib;
};

TEST_F(FourDevices, IndexOrderFollowsInternalIds) {
    ASSERT_EQ(lib.countDevice(), 4u);
    // Registration in the order 5, 2, 7, 3 must come out sorted by id, instances mixed in with
    // whole devices: index 0 is the parent 2 and index 3 is instance 7. Each device must also map
    // back to the index it was fetched by.
    const uint64_t expected[] = {2, 3, 5, 7};
    for (uint32_t i = 0; i < 4; ++i) {
        auto d = lib.getDeviceByIndex(i);
        EXPECT_EQ(intIdOf(d), expected[i]) << i;
        EXPECT_EQ(lib.getDeviceIndex(d), i);
    }
    // The index equal to the count is the first one out of range.
    EXPECT_EQ(lib.getDeviceByIndex(4), nullptr);
}

TEST_F(FourDevices, LookupsByEachKey) {
    EXPECT_EQ(intIdOf(lib.getDeviceByUuid(kA)), 5u);
    EXPECT_EQ(intIdOf(lib.getDeviceByUuid(kD)), 3u);
    // UUIDs are compared with case: the same digits in capitals name no device.
    EXPECT_EQ(lib.getDeviceByUuid("AAAAAAAA-0000-0000-0000-000000000005"), nullptr);
    EXPECT_EQ(lib.getDeviceByUuid(""), nullptr);
    // The parent is built before its instances, so its address names the parent.
    EXPECT_EQ(intIdOf(lib.getDeviceBySbdf(qzml::pciSbdfToUint64("0000:5e:00.0"))), 2u);
    EXPECT_EQ(intIdOf(lib.getDeviceBySbdf(qzml::pciSbdfToUint64("0000:3b:00.0"))), 5u);
    EXPECT_EQ(lib.getDeviceBySbdf(qzml::pciSbdfToUint64("0000:3c:00.0")), nullptr);
    EXPECT_EQ(intIdOf(lib.getDeviceByIntId(7)), 7u);
    // Id 4 falls between the registered 3 and 5, so a search that settled for the nearest entry
    // would be caught here.
    EXPECT_EQ(lib.getDeviceByIntId(4), nullptr);
    auto sbdfs = lib.getDeviceSbdfs();
    // The bus number sits above the low 16 bits, so 0000:3b:00.0 becomes 0x3b0000. Four devices
    // share two addresses, and going through a set makes the check independent of order and of
    // repeats.
    EXPECT_EQ(std::set<uint64_t>(sbdfs.begin(), sbdfs.end()), (std::set<uint64_t>{0x3b0000ull, 0x5e0000ull}));
}

TEST_F(FourDevices, InstancesHangUnderTheirParentInListOrder) {
    auto parent = lib.getDeviceByIntId(2);
    // Children keep the order in which the backend listed them, 7 before 3, while the library's
    // indexes sort the same two the other way round.
    auto &children = fakeOf(parent).children;
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(intIdOf(children[0]), 7u);
    EXPECT_EQ(intIdOf(children[1]), 3u);
    // The child refers to its parent through a weak pointer, so the two do not keep each other
    // alive.
    EXPECT_EQ(fakeOf(lib.getDeviceByIntId(3)).parent.lock(), parent);
    EXPECT_TRUE(fakeOf(lib.getDeviceByIntId(5)).parent.expired());
}

TEST_F(FourDevices, SecondInitialiseDoesNothing) {
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    EXPECT_TRUE(lib.initialize(&code));
    EXPECT_EQ(code, QZML_SUCCESS);
    // Both counters still stand at the one run made in SetUp: the second call neither made a
    // backend nor listed the devices again.
    EXPECT_EQ(backendsMade.load(), 1);
    EXPECT_EQ(backend->listCalls.load(), 1);
}

TEST_F(FourDevices, ShutdownThenInitialiseBuildsEverythingAnew) {
    // The device is held strongly and the system only weakly. The system must therefore expire at
    // shutdown even though a caller still owns a device.
    auto oldDevice = lib.getDeviceByIndex(0);
    std::weak_ptr<qzml::System> oldSystem = lib.getSystem();
    lib.shutdown();
    EXPECT_FALSE(lib.isInitialized());
    EXPECT_EQ(lib.getSystem(), nullptr);
    EXPECT_TRUE(oldSystem.expired());
    EXPECT_EQ(lib.countDevice(), 0u);

    QzmlReturn code = QZML_ERROR_UNKNOWN;
    ASSERT_TRUE(lib.initialize(&code));
    EXPECT_EQ(backendsMade.load(), 2);
    EXPECT_EQ(lib.countDevice(), 4u);
    // Because the old device is still owned here, its address cannot be reused, which makes
    // comparing the pointers meaningful.
    EXPECT_NE(lib.getDeviceByIndex(0), oldDevice);  // held from before: alive but not registered
    EXPECT_EQ(lib.getDeviceIndex(oldDevice), qzml::kNoDeviceIndex);
}

// Guest driver mode leaves every UUID empty; fallback MPC instances can share
// one.  Each device keeps its own index.
TEST_F(RegistryTest, EmptyAndEqualUuidsNeverFoldDevicesTogether) {
    // Three devices have no UUID and two instances share kC. Registered as 4, 1, 2, 6, 8, 9, they
    // must be indexed as 1, 2, 4, 6, 8, 9, with none lost to a key they have in common.
    backend->device(qzmp::DEV_TYPE_GDEV, 4, "", "0000:3d:00.0")
        .device(qzmp::DEV_TYPE_GDEV, 1, "", "0000:3b:00.0")
        .device(qzmp::DEV_TYPE_GDEV, 2, "", "0000:3c:00.0")
        .device(qzmp::DEV_TYPE_MPCP, 6, kB, "0000:5e:00.0")
        .instance(6, 8, kC, "0000:5e:00.0")
        .instance(6, 9, kC, "0000:5e:00.0");
    Library lib;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    ASSERT_TRUE(lib.initialize(&code));
    ASSERT_EQ(lib.countDevice(), 6u);
    const uint64_t expected[] = {1, 2, 4, 6, 8, 9};
    std::set<qzml::Device *> distinct;
    for (uint32_t i = 0; i < 6; ++i) {
        auto d = lib.getDeviceByIndex(i);
        EXPECT_EQ(intIdOf(d), expected[i]) << i;
        EXPECT_EQ(lib.getDeviceIndex(d), i) << i;
        distinct.insert(d.get());
    }
    EXPECT_EQ(distinct.size(), 6u);
    // An empty key finds nothing, even though three registered devices carry an empty UUID.
    EXPECT_EQ(lib.getDeviceByUuid(""), nullptr);
    EXPECT_EQ(intIdOf(lib.getDeviceByUuid(kC)), 8u);  // the first one registered
    // The second holder of kC cannot be reached by UUID, but its internal id still leads to it.
    EXPECT_EQ(intIdOf(lib.getDeviceByIntId(9)), 9u);
}

// Two devices of one internal id keep their own entries and indexes (in the
// order they were registered); the lookup by that id finds the first one.
TEST_F(RegistryTest, AnInternalIdSeenTwiceFindsTheFirstRegistered) {
    // Sorting 7, 2, 7, 9 by id gives 2, 7, 7, 9, so the twins land on indexes 1 and 2, and the
    // sort must keep them in registration order.
    backend->device(qzmp::DEV_TYPE_PHY, 7, kA, "0000:3b:00.0")
        .device(qzmp::DEV_TYPE_PHY, 2, kB, "0000:3c:00.0")
        .device(qzmp::DEV_TYPE_PHY, 7, kA, "0000:3b:00.0")
        .device(qzmp::DEV_TYPE_PHY, 9, kD, "0000:3e:00.0");
    Library lib;
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    ASSERT_TRUE(lib.initialize(&code));
    ASSERT_EQ(lib.countDevice(), 4u);
    const auto first = lib.getDeviceByIndex(1), second = lib.getDeviceByIndex(2);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first, second);
    EXPECT_EQ(backend->built.size(), 4u);
    EXPECT_EQ(fakeOf(first).intId, 7u);
    EXPECT_EQ(fakeOf(second).intId, 7u);
    // The first device built is the first 7 in the script, so comparing addresses tells which twin
    // holds index 1; their ids and UUIDs are equal and could not.
    EXPECT_EQ(first.get(), reinterpret_cast<qzml::Device *>(backend->built[0].get()));
    EXPECT_EQ(lib.getDeviceByIntId(7), first);
    EXPECT_EQ(lib.getDeviceByUuid(kA), first);
    EXPECT_EQ(intIdOf(lib.getDeviceByIntId(2)), 2u);
    EXPECT_EQ(intIdOf(lib.getDeviceByIntId(9)), 9u);
    // The absent ids lie below, between and above the registered 2, 7 and 9, covering each edge of
    // a search through sorted ids.
    for (uint64_t absent : {0u, 3u, 8u, 10u}) EXPECT_EQ(lib.getDeviceByIntId(absent), nullptr) << absent;
}

TEST_F(RegistryTest, FailuresEndInitialisationWithTheMappedCode) {
    // Each case breaks one step of initialisation and names the code and log lines expected from
    // it. Failed builds are logged by createDevice, the other platform states by initialize.
    // Refusing a child already yields a library code, so no state is logged.
    struct Case {
        const char *what;
        void (*script)(fakebackend::FakeBackend &);
        QzmlReturn code;
        std::vector<std::string> log;
    } cases[] = {
        {"init",
         [](fakebackend::FakeBackend &b) { b.initState = qzmp::QZMP_DRIVER_NOT_LOADED; },
         QZML_ERROR_DRIVER_NOT_LOADED,
         {"E initialize >> Mv error, state =  2 "}},
        {"list",
         [](fakebackend::FakeBackend &b) { b.listState = qzmp::QZMP_FILE_READ_FAILED; },
         QZML_ERROR_DRIVER_ACCESS,
         {"E initialize >> Mv error, state =  8 "}},
        {"device",
         [](fakebackend::FakeBackend &b) { b.scripts[5].buildState = qzmp::QZMP_NOT_INITIALIZED; },
         QZML_ERROR_DRIVER_ACCESS,
         {"E createDevice >> Mv error, state =  5 "}},
        {"instance list",
         [](fakebackend::FakeBackend &b) { b.scripts[2].instancesState = qzmp::QZMP_NOT_SUPPORTED; },
         QZML_ERROR_NOT_SUPPORTED,
         {"E initialize >> Mv error, state =  6 "}},
        {"instance",
         [](fakebackend::FakeBackend &b) { b.scripts[3].buildState = qzmp::QZMP_FAILURE; },
         QZML_ERROR_UNKNOWN,
         {"E createDevice >> Mv error, state =  1 "}},
        {"add child", [](fakebackend::FakeBackend &b) { b.addChildCode = QZML_ERROR_UNKNOWN; }, QZML_ERROR_UNKNOWN, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh backend for each case keeps the failure scripted by the previous one from
        // leaking into this one.
        backend = std::make_shared<fakebackend::FakeBackend>();
        backend->device(qzmp::DEV_TYPE_MPCP, 2, kB, "0000:5e:00.0")
            .instance(2, 3, kD, "0000:5e:00.0")
            .device(qzmp::DEV_TYPE_PHY, 5, kA, "0000:3b:00.0");
        c.script(*backend);
        Library lib;
        fakebackend::LogCapture log;
        QzmlReturn code = QZML_SUCCESS;
        EXPECT_FALSE(lib.initialize(&code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(log.take(), c.log);
        EXPECT_FALSE(lib.isInitialized());
        // Devices built before the failure are not offered.
        EXPECT_EQ(lib.countDevice(), 0u);
        EXPECT_EQ(lib.getDeviceByIndex(0), nullptr);
        // kB is the parent, which is already built when its instance fails, so this lookup would
        // find it if devices were published one by one.
        EXPECT_EQ(lib.getDeviceByUuid(kB), nullptr);
        // A failed run leaves the system object in place, unlike shutdown, after which getSystem
        // answers null.
        EXPECT_NE(lib.getSystem(), nullptr);
    }
}

TEST_F(RegistryTest, InitialiseAfterAFailureRunsTheWholeSequenceAgain) {
    backend->device(qzmp::DEV_TYPE_PHY, 5, kA, "0000:3b:00.0");
    backend->scripts[5].buildState = qzmp::QZMP_FAILURE;
    Library lib;
    QzmlReturn code = QZML_SUCCESS;
    EXPECT_FALSE(lib.initialize(&code));
    // Only the scripted result changes; the same Library object must be able to recover without a
    // shutdown in between.
    backend->scripts[5].buildState = qzmp::QZMP_OK;
    EXPECT_TRUE(lib.initialize(&code));
    EXPECT_EQ(code, QZML_SUCCESS);
    // One backend was made by the failed run and another by the retry, so nothing of the first
    // attempt is carried on.
    EXPECT_EQ(backendsMade.load(), 2);
    EXPECT_EQ(lib.countDevice(), 1u);  // the device of the failed run is gone
}

}  // namespace
