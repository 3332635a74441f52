// The C functions of the Library family: lifetime, handles, lookups and the
// common argument shape.
#include <cstring>
#include <functional>
#include <vector>

#include "src/system.h"
#include "tests/src/fake_library_backend.h"

namespace {

using fakebackend::BackendTest;
using fakebackend::fakeOf;
using fakebackend::LogCapture;

// The last digits of each UUID repeat the intId its device gets in SetUp, 5 and 2. Both are lower
// case, which matters because the UUID lookup compares the text exactly.
const char kUuidA[] = "aaaaaaaa-0000-0000-0000-000000000005";
const char kUuidB[] = "bbbbbbbb-0000-0000-0000-000000000002";

// Fixture with two physical devices, added with intId 5 before intId 2. The library orders them by
// intId, so index 0 is intId 2 with kUuidB and index 1 is intId 5 with kUuidA. The tests below
// rely on this order being the reverse of the one in which they are added.
class CLibraryTest : public BackendTest {
protected:
    // The devices are added before a test body runs, so every qzmlLibraryInit in the tests below
    // finds both of them.
    void SetUp() override {
        BackendTest::SetUp();
        backend->device(qzmp::DEV_TYPE_PHY, 5, kUuidA, "0000:3b:00.0")
            .device(qzmp::DEV_TYPE_PHY, 2, kUuidB, "0000:01:00.0");
    }
};

// The null check comes before any work: neither a live library nor a backend exists afterwards, so
// there is nothing to shut down.
TEST_F(CLibraryTest, InitWithNullCreatesNoLibrary) {
    EXPECT_EQ(qzmlLibraryInit(nullptr), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
    EXPECT_EQ(backendsMade.load(), 0);
}

// Each init hands out its own library handle, but both lead to one shared object that lives until
// the last of them is shut down.
TEST_F(CLibraryTest, TwoHandlesShareOneLibraryEnumeratedOnce) {
    QzmlLibrary *first = nullptr, *second = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&first), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInit(&second), QZML_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(qzml::resolveLibrary(first), qzml::resolveLibrary(second));
    // The second init joins the library that is already initialised, so the backend's device list
    // is read once and not once per handle.
    EXPECT_EQ(backend->listCalls.load(), 1);

    QzmlDevice *device = nullptr;
    QzmlSystem *system = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(first, 0, &device), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitSystem(first, &system), QZML_SUCCESS);

    EXPECT_EQ(qzmlLibraryShutDown(first), QZML_SUCCESS);
    EXPECT_NE(qzml::resolve(device), nullptr);  // the other handle keeps everything usable
    EXPECT_NE(qzml::resolve(system), nullptr);
    QzmlDevice *again = nullptr;
    EXPECT_EQ(qzmlLibraryInitDeviceByIndex(second, 0, &again), QZML_SUCCESS);
    // A device handle belongs to the device and not to the library handle it was looked up
    // through: asking through `second` gives the pointer first obtained through `first`.
    EXPECT_EQ(again, device);

    // This was the last handle, so the library itself goes, and the device and system handles made
    // from it die with it.
    EXPECT_EQ(qzmlLibraryShutDown(second), QZML_SUCCESS);
    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
    EXPECT_EQ(qzml::resolve(device), nullptr);
    char buf[16];
    // The pointer and the buffer are both non-null here, so a dead system handle answers 999,
    // unlike a dead library handle, which answers 3.
    EXPECT_EQ(qzmlSystemGetDriverVersion(system, buf, sizeof buf), QZML_ERROR_UNKNOWN);
}

TEST_F(CLibraryTest, ShutDownTwiceAndUnknownLibraryHandlesGiveInvalidArgument) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    // This second handle keeps the library alive, so the repeated shut-down of `lib` is refused
    // because of the handle itself and not because no library is left.
    QzmlLibrary *other = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&other), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(qzml::lockLiveLibrary(), nullptr);  // the second shut-down did not touch `other`

    // A real, aligned address that no init ever handed out. Every other argument in the calls
    // below is valid, so the 3 can only come from the library handle.
    alignas(16) unsigned char stray[32] = {};
    auto *unknown = reinterpret_cast<QzmlLibrary *>(stray);
    // 77 is a value that no count here can produce. Finding it again at the end shows that the
    // refused calls did not write to their output.
    unsigned count = 77;
    char buf[8];
    QzmlSystem *system = nullptr;
    QzmlDevice *device = nullptr;
    EXPECT_EQ(qzmlLibraryShutDown(unknown), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryGetVersion(unknown, buf, sizeof buf), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryCountDevice(unknown, &count), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryInitSystem(unknown, &system), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryInitDeviceByIndex(unknown, 0, &device), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(unknown, kUuidA, &device), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryInitDeviceByPciSbdf(unknown, "0000:3b:00.0", &device), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryCountDevice(lib, &count), QZML_ERROR_INVALID_ARGUMENT);  // shut down before
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(system, nullptr);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(other), QZML_SUCCESS);
}

// A shut-down handle stays told apart from every later one: no new handle
// takes its address, and it answers 3 while the newer handle works.
TEST_F(CLibraryTest, ShutDownHandleStaysInvalidAfterANewInit) {
    // Every handle ever returned is kept, and each new one is compared with all of them: the last
    // round checks against seven. Each round shuts down its only handle, so each init starts a new
    // library rather than joining an old one.
    std::vector<QzmlLibrary *> seen;
    for (int round = 0; round < 8; ++round) {
        QzmlLibrary *lib = nullptr;
        ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
        for (QzmlLibrary *old : seen) EXPECT_NE(lib, old) << "round " << round;
        seen.push_back(lib);
        ASSERT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
    }

    QzmlLibrary *fresh = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&fresh), QZML_SUCCESS);
    unsigned count = 77;
    QzmlDevice *device = nullptr;
    // The stale handles are tried while `fresh` is live. A handle check that merely asked whether
    // some library exists would let them through.
    for (QzmlLibrary *stale : seen) {
        EXPECT_EQ(qzmlLibraryCountDevice(stale, &count), QZML_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(stale, 0, &device), QZML_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(qzmlLibraryShutDown(stale), QZML_ERROR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(device, nullptr);
    // The stale shut-downs released nothing of the live library.
    EXPECT_EQ(qzmlLibraryCountDevice(fresh, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qzmlLibraryShutDown(fresh), QZML_SUCCESS);
    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
}

// When the driver is not loaded, init passes that error on, sets the caller's pointer to null and
// keeps no handle, so the half-started library does not stay alive.
TEST_F(CLibraryTest, FailedInitReleasesItsHandle) {
    backend->initState = qzmp::QZMP_DRIVER_NOT_LOADED;
    // A non-null start value, so that the null found after the call must have been written by
    // init.
    QzmlLibrary *lib = reinterpret_cast<QzmlLibrary *>(0x1);
    EXPECT_EQ(qzmlLibraryInit(&lib), QZML_ERROR_DRIVER_NOT_LOADED);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(qzml::lockLiveLibrary(), nullptr);
}

// A library that another handle keeps alive but that is not initialised
// counts no devices, also when a failed run registered some.
TEST_F(CLibraryTest, LibraryNotInitialisedCountsZero) {
    QzmlLibrary *keeper = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&keeper), QZML_SUCCESS);
    auto library = qzml::resolveLibrary(keeper);
    // Shuts down the object directly and not through the C function. The keeper's handle therefore
    // stays valid while the library behind it is no longer initialised, a state that two plain C
    // calls would not reach.
    library->shutdown();
    unsigned count = 77;
    EXPECT_EQ(qzmlLibraryCountDevice(keeper, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    QzmlSystem *system = nullptr;
    EXPECT_EQ(qzmlLibraryInitSystem(keeper, &system), QZML_ERROR_UNKNOWN);  // no System object

    backend->scripts[5].buildState = qzmp::QZMP_FAILURE;  // device 2 is built, then 5 fails
    QzmlLibrary *failed = nullptr;
    // The failed init gives up its own handle only; the library object survives through `keeper`,
    // which makes it possible to look at what the failed run left behind.
    EXPECT_EQ(qzmlLibraryInit(&failed), QZML_ERROR_UNKNOWN);
    EXPECT_EQ(failed, nullptr);
    // Set back to 77 because the earlier call already left 0 here; without this the next check
    // would pass even if nothing were written.
    count = 77;
    EXPECT_EQ(qzmlLibraryCountDevice(keeper, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 0u);
    QzmlDevice *device = nullptr;
    // kUuidB is device 2, which was built before device 5 failed. It must not be found either: a
    // partly built set of devices is not visible by count or by key.
    EXPECT_EQ(qzmlLibraryInitDeviceByUuid(keeper, kUuidB, &device), QZML_ERROR_NOT_FOUND);

    backend->scripts[5].buildState = qzmp::QZMP_OK;
    QzmlLibrary *second = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&second), QZML_SUCCESS);
    // The init through `second` initialised the same object again, so the older `keeper` handle
    // sees both devices without a new init of its own.
    EXPECT_EQ(qzmlLibraryCountDevice(keeper, &count), QZML_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qzmlLibraryShutDown(second), QZML_SUCCESS);
    EXPECT_EQ(qzmlLibraryShutDown(keeper), QZML_SUCCESS);
}

// Index, UUID and PCI address are three ways to one device object, and each object has one handle,
// so callers may compare device pointers to tell devices apart.
TEST_F(CLibraryTest, OneDeviceOneHandleByEveryKey) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    unsigned count = 0;
    ASSERT_EQ(qzmlLibraryCountDevice(lib, &count), QZML_SUCCESS);
    ASSERT_EQ(count, 2u);

    QzmlDevice *byIndex = nullptr, *byUuid = nullptr, *byShort = nullptr, *byLong = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 1, &byIndex), QZML_SUCCESS);  // intId 5 comes second
    ASSERT_EQ(qzmlLibraryInitDeviceByUuid(lib, kUuidA, &byUuid), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByPciSbdf(lib, "0000:3b:00.0", &byShort), QZML_SUCCESS);
    // The address is compared by value, not as text: an eight-digit domain and upper-case hex
    // digits still name the device added as 0000:3b:00.0.
    ASSERT_EQ(qzmlLibraryInitDeviceByPciSbdf(lib, "00000000:3B:00.0", &byLong), QZML_SUCCESS);
    EXPECT_EQ(byUuid, byIndex);
    EXPECT_EQ(byShort, byIndex);
    EXPECT_EQ(byLong, byIndex);
    EXPECT_EQ(fakeOf(qzml::resolve(byIndex)).intId, 5u);

    QzmlDevice *first = nullptr;
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 0, &first), QZML_SUCCESS);
    EXPECT_NE(first, byIndex);

    // The deprecated free leaves the handle usable.
    EXPECT_EQ(qzmlLibraryFreeDevice(byIndex), QZML_SUCCESS);
    EXPECT_NE(qzml::resolve(byIndex), nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);

    // A new library makes new handles; the old ones stay dead.
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    QzmlDevice *fresh = nullptr;
    // Index 1 is intId 5 again, the same device as `byIndex` named, yet only the handle made by
    // the running library resolves.
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 1, &fresh), QZML_SUCCESS);
    EXPECT_NE(qzml::resolve(fresh), nullptr);
    EXPECT_EQ(qzml::resolve(byIndex), nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// Two kinds of failure are kept apart: a key that is well formed but matches no device gives "not
// found", while a PCI address that does not parse gives "invalid argument". With two devices,
// index 2 is the first one out of range.
TEST_F(CLibraryTest, LookupFailures) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    struct Case {
        const char *what;
        std::function<QzmlReturn(QzmlDevice **)> call;
        QzmlReturn code;
    } cases[] = {
        {"index = count", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByIndex(lib, 2, d); },
         QZML_ERROR_NOT_FOUND},
        {"upper-case uuid",
         [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByUuid(lib, "AAAAAAAA-0000-0000-0000-000000000005", d); },
         QZML_ERROR_NOT_FOUND},
        {"empty uuid", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByUuid(lib, "", d); }, QZML_ERROR_NOT_FOUND},
        {"other address", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByPciSbdf(lib, "0000:3c:00.0", d); },
         QZML_ERROR_NOT_FOUND},
        {"no function", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByPciSbdf(lib, "0000:3b:00", d); },
         QZML_ERROR_INVALID_ARGUMENT},
        {"one-digit bus", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByPciSbdf(lib, "0000:1:00.0", d); },
         QZML_ERROR_INVALID_ARGUMENT},
        {"short domain", [&](QzmlDevice **d) { return qzmlLibraryInitDeviceByPciSbdf(lib, "000:3b:00.0", d); },
         QZML_ERROR_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new null pointer for each case, so a handle written by one failing lookup could not be
        // hidden by the next.
        QzmlDevice *device = nullptr;
        EXPECT_EQ(c.call(&device), c.code);
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// "2.1.0" is five characters and its terminator makes six, so 5 is the largest length refused for
// being too short and 6 the smallest accepted.
TEST_F(CLibraryTest, VersionNeedsSixBytes) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    // One byte more than the largest length that succeeds below, 8, so the last byte shows whether
    // a call writes past the length it was given.
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(qzmlLibraryGetVersion(lib, buf, 5), QZML_ERROR_INSUFFICIENT_SIZE);
    // A refused call leaves the whole buffer as it was; there is no truncated version text.
    EXPECT_EQ(std::string(buf, sizeof buf), "xxxxxxxxx");
    // A length with its top bit set is refused although it is far above six. As a signed 32-bit
    // value it would be negative.
    EXPECT_EQ(qzmlLibraryGetVersion(lib, buf, 0x80000000u), QZML_ERROR_INSUFFICIENT_SIZE);
    EXPECT_EQ(qzmlLibraryGetVersion(lib, buf, 6), QZML_SUCCESS);
    // The explicit length of 9 keeps the zero byte inside the expected string; without it the
    // comparison text would end at "2.1.0". Bytes 6 to 8 lie beyond the given length and keep
    // their 'x'.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("2.1.0\0xxx", 9));
    EXPECT_EQ(qzmlLibraryGetVersion(lib, buf, 8), QZML_SUCCESS);
    // With length 8 the rest of the given buffer is filled with zeros: bytes 5, 6 and 7 are zero
    // and only byte 8 keeps its 'x'.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("2.1.0\0\0\0x", 9));
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// The system handle follows the System object, not the library handle: repeated calls return the
// same pointer until that object is replaced, even if the library handle stays valid throughout.
TEST_F(CLibraryTest, SystemHandleIsOnePerSystemObject) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    QzmlSystem *a = nullptr, *b = nullptr;
    ASSERT_EQ(qzmlLibraryInitSystem(lib, &a), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitSystem(lib, &b), QZML_SUCCESS);
    EXPECT_EQ(a, b);

    // A run of initialisation after a shut-down (as the batch configuration
    // does) replaces the System object: the old handle gives 999.
    auto library = qzml::resolveLibrary(lib);
    library->shutdown();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    ASSERT_TRUE(library->initialize(&code));
    char buf[16];
    EXPECT_EQ(qzmlSystemGetDriverVersion(a, buf, sizeof buf), QZML_ERROR_UNKNOWN);
    QzmlSystem *c = nullptr;
    ASSERT_EQ(qzmlLibraryInitSystem(lib, &c), QZML_SUCCESS);
    // The replaced object gets a handle with another value, so a caller that kept `a` gets an
    // error instead of silently reaching the new System.
    EXPECT_NE(c, a);
    EXPECT_EQ(qzmlSystemGetDriverVersion(c, buf, sizeof buf), QZML_SUCCESS);
    EXPECT_STREQ(buf, "1.2.3");
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// Each deprecated free function checks its handle, logs one warning and releases nothing. A null
// or foreign handle is refused before the warning is logged.
TEST_F(CLibraryTest, DeprecatedFreeFunctionsOnlyWarn) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    QzmlSystem *system = nullptr;
    QzmlDevice *device = nullptr;
    ASSERT_EQ(qzmlLibraryInitSystem(lib, &system), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 0, &device), QZML_SUCCESS);
    // The fake devices have no components: stand-ins get handles of the kinds.
    auto standIn = std::make_shared<int>(0);
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    QzmlVpu *vpu = nullptr;
    ASSERT_EQ(
        qzml::gpuHandleRegistry().getOrCreate(
            std::shared_ptr<qzml::Gpu>(standIn, reinterpret_cast<qzml::Gpu *>(standIn.get())), qzml::handleEra(), &gpu),
        QZML_SUCCESS);
    ASSERT_EQ(qzml::memoryHandleRegistry().getOrCreate(
                  std::shared_ptr<qzml::Memory>(standIn, reinterpret_cast<qzml::Memory *>(standIn.get())),
                  qzml::handleEra(), &memory),
              QZML_SUCCESS);
    ASSERT_EQ(
        qzml::vpuHandleRegistry().getOrCreate(
            std::shared_ptr<qzml::Vpu>(standIn, reinterpret_cast<qzml::Vpu *>(standIn.get())), qzml::handleEra(), &vpu),
        QZML_SUCCESS);

    struct Case {
        const char *name;
        std::function<QzmlReturn(bool)> call;  // true: with the handle, false: with null
    } cases[] = {
        {"qzmlLibraryFreeSystem", [&](bool h) { return qzmlLibraryFreeSystem(h ? system : nullptr); }},
        {"qzmlLibraryFreeDevice", [&](bool h) { return qzmlLibraryFreeDevice(h ? device : nullptr); }},
        {"qzmlDeviceFreeGpu", [&](bool h) { return qzmlDeviceFreeGpu(h ? gpu : nullptr); }},
        {"qzmlDeviceFreeMemory", [&](bool h) { return qzmlDeviceFreeMemory(h ? memory : nullptr); }},
        {"qzmlDeviceFreeVpu", [&](bool h) { return qzmlDeviceFreeVpu(h ? vpu : nullptr); }},
        {"qzmlDeviceFreeVirtDevice", [&](bool h) { return qzmlDeviceFreeVirtDevice(h ? device : nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the lines compared below come from this function
        // alone.
        LogCapture log;
        EXPECT_EQ(c.call(false), QZML_ERROR_INVALID_ARGUMENT);
        EXPECT_TRUE(log.take().empty());
        EXPECT_EQ(c.call(true), QZML_SUCCESS);
        // The function's name appears twice, once as the log prefix and once in the text, and the
        // line ends in a space: "W qzmlDeviceFreeGpu >> qzmlDeviceFreeGpu() API is deprecated and
        // will be removed in future. ".
        EXPECT_EQ(log.take(), (std::vector<std::string>{std::string("W ") + c.name + " >> " + c.name +
                                                        "() API is deprecated and will be removed in future. "}));
    }
    // A value that was never a handle of the kind is refused, without a word.
    LogCapture log;
    // The system handle is live but of another kind. Kinds are told apart by the handle's value,
    // so the C type the caller casts it to does not help it through.
    EXPECT_EQ(qzmlDeviceFreeGpu(reinterpret_cast<QzmlGpu *>(system)), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qzmlLibraryFreeDevice(reinterpret_cast<QzmlDevice *>(lib)), QZML_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.take().empty());
    // Both handles went through their free functions above and still resolve; their life ends with
    // the library.
    EXPECT_NE(qzml::resolve(system), nullptr);
    EXPECT_NE(qzml::resolve(device), nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// Every pointer argument of every function: null gives 3 and writes nothing.
TEST_F(CLibraryTest, NullArgumentsGiveInvalidArgument) {
    QzmlLibrary *lib = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    QzmlSystem *system = nullptr;
    ASSERT_EQ(qzmlLibraryInitSystem(lib, &system), QZML_SUCCESS);

    char buf[16];
    unsigned count = 77;
    QzmlDevice *device = nullptr;
    QzmlSystem *sysOut = nullptr;
    // Each case has exactly one null argument and valid ones elsewhere, so the result can be
    // traced to the argument it names.
    struct Case {
        const char *what;
        std::function<QzmlReturn()> call;
    } cases[] = {
        {"ShutDown", [&] { return qzmlLibraryShutDown(nullptr); }},
        {"GetVersion library", [&] { return qzmlLibraryGetVersion(nullptr, buf, sizeof buf); }},
        {"GetVersion buffer", [&] { return qzmlLibraryGetVersion(lib, nullptr, sizeof buf); }},
        {"CountDevice library", [&] { return qzmlLibraryCountDevice(nullptr, &count); }},
        {"CountDevice count", [&] { return qzmlLibraryCountDevice(lib, nullptr); }},
        {"InitSystem library", [&] { return qzmlLibraryInitSystem(nullptr, &sysOut); }},
        {"InitSystem out", [&] { return qzmlLibraryInitSystem(lib, nullptr); }},
        {"ByIndex library", [&] { return qzmlLibraryInitDeviceByIndex(nullptr, 0, &device); }},
        {"ByIndex out", [&] { return qzmlLibraryInitDeviceByIndex(lib, 0, nullptr); }},
        {"ByUuid library", [&] { return qzmlLibraryInitDeviceByUuid(nullptr, kUuidA, &device); }},
        {"ByUuid uuid", [&] { return qzmlLibraryInitDeviceByUuid(lib, nullptr, &device); }},
        {"ByUuid out", [&] { return qzmlLibraryInitDeviceByUuid(lib, kUuidA, nullptr); }},
        {"BySbdf library", [&] { return qzmlLibraryInitDeviceByPciSbdf(nullptr, "0000:3b:00.0", &device); }},
        {"BySbdf text", [&] { return qzmlLibraryInitDeviceByPciSbdf(lib, nullptr, &device); }},
        {"BySbdf out", [&] { return qzmlLibraryInitDeviceByPciSbdf(lib, "0000:3b:00.0", nullptr); }},
        {"DriverVersion system", [&] { return qzmlSystemGetDriverVersion(nullptr, buf, sizeof buf); }},
        {"DriverVersion buffer", [&] { return qzmlSystemGetDriverVersion(system, nullptr, sizeof buf); }},
        {"ProcessName system", [&] { return qzmlSystemGetProcessName(nullptr, 1, buf, sizeof buf); }},
        {"ProcessName buffer", [&] { return qzmlSystemGetProcessName(system, 1, nullptr, sizeof buf); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled again before every case, so a write by any single call shows up under that call's
        // trace.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.call(), QZML_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
    }
    // These outputs are shared by all the cases and checked once at the end: none of the refused
    // calls may have stored anything in them.
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(sysOut, nullptr);
    EXPECT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
}

// An agent that initialises for every poll: thousands of full cycles with
// lookups leave the handle storage as the first cycle made it, and a handle
// of an earlier cycle, whose slot the next cycle's device takes, reaches no
// device of a later one (999) while the new handle works.
TEST_F(CLibraryTest, InitShutDownCyclesKeepHandleStorageBoundedAndStaleHandlesDead) {
    // Touches both devices and the system, so every cycle needs the same set of handles. The
    // googletest ASSERT macros need a function returning void and leave only this lambda when they
    // fail, which is why the results go out through pointers.
    auto lookUp = [](QzmlLibrary *lib, QzmlDevice **device, QzmlSystem **system) {
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 0, device), QZML_SUCCESS);
        QzmlDevice *again = nullptr;
        ASSERT_EQ(qzmlLibraryInitDeviceByUuid(lib, kUuidB, &again), QZML_SUCCESS);
        ASSERT_EQ(again, *device);
        ASSERT_EQ(qzmlLibraryInitDeviceByIndex(lib, 1, &again), QZML_SUCCESS);
        ASSERT_EQ(qzmlLibraryInitSystem(lib, system), QZML_SUCCESS);
    };
    QzmlLibrary *lib = nullptr;
    QzmlDevice *stale = nullptr;
    QzmlSystem *staleSystem = nullptr;
    ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
    lookUp(lib, &stale, &staleSystem);
    ASSERT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
    QzmlLibrary *staleLib = lib;
    // Taken after the shut-down of one full cycle. The loop compares at the same point of each
    // cycle, so any growth would be storage that is not reused.
    const size_t slots = qzml::handleSlotCount();

    int sameSlot = 0;
    for (int cycle = 0; cycle < 3000; ++cycle) {
        ASSERT_EQ(qzmlLibraryInit(&lib), QZML_SUCCESS);
        QzmlDevice *device = nullptr;
        QzmlSystem *system = nullptr;
        lookUp(lib, &device, &system);
        // The new handle differs in value although it takes the stale one's slot; this difference
        // is what lets a stale handle be recognised.
        ASSERT_NE(device, stale);
        qzml::HandleValue now, before;
        ASSERT_TRUE(qzml::decodeHandle(reinterpret_cast<uintptr_t>(device), qzml::HandleKind::Device, &now));
        // Decoding reads only the value and its kind and does not ask whether the handle is live,
        // so it works on a stale handle too and gives the slot it used to hold.
        ASSERT_TRUE(qzml::decodeHandle(reinterpret_cast<uintptr_t>(stale), qzml::HandleKind::Device, &before));
        sameSlot += now.slot == before.slot;
        // The result of resolve compares like a pointer and also carries the code for the failure,
        // so both are checked on one lookup.
        const auto old = qzml::resolve(stale);
        ASSERT_EQ(old, nullptr) << "cycle " << cycle;
        ASSERT_EQ(old.code, QZML_ERROR_UNKNOWN);
        ASSERT_EQ(qzml::resolve(staleSystem).code, QZML_ERROR_UNKNOWN);
        unsigned index = 77;
        // The same refusal seen through a public function: 999, with the output left at 77.
        ASSERT_EQ(qzmlDeviceGetIndex(stale, &index), QZML_ERROR_UNKNOWN);
        ASSERT_EQ(index, 77u);
        // A stale library handle answers 3 where stale device and system handles answer 999.
        ASSERT_EQ(qzmlLibraryCountDevice(staleLib, &index), QZML_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(fakeOf(qzml::resolve(device)).intId, 2u);
        ASSERT_EQ(qzmlLibraryShutDown(lib), QZML_SUCCESS);
        ASSERT_EQ(qzml::handleSlotCount(), slots) << "cycle " << cycle;
        // The handles of this cycle become the stale ones of the next, so each cycle is tested
        // against the one just before it, whose slot is the one it takes.
        stale = device;
        staleSystem = system;
        staleLib = lib;
    }
    EXPECT_EQ(sameSlot, 3000);  // every stale handle had its slot taken by the next device
}

}  // namespace
