// The platform layer over the fake driver library: render-node enumeration, opening a GPU,
// its properties, GPU buffers and synchronous job submission.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "src/pfm/platform/platform.h"
#include "tests/support/dri_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;
using namespace pfm::proto;

namespace pfmtest {
namespace {

// Runs the platform layer against a simulated driver library: tests describe nodes to the fixture,
// enumerate devices, open them and compare the result codes with what sim() recorded. Two kinds of
// evidence recur: the ordered call log, and counters, where a "calls:" name counts calls and a
// bare name such as "bo" counts handles still alive. Errors are injected with sim().fail(name,
// code, skip) and taken back with code 0, so a test that goes on after a failure has to clear it
// first. Devices come from the platform object, and destroying that object closes them, so the
// platform has to outlive every device pointer.
struct PlatformDeleter {
    void operator()(IPlatform *p) const { destroyPlatform(p); }
};
using PlatformPtr = std::unique_ptr<IPlatform, PlatformDeleter>;

// The downcast is unchecked, so the list must come from a platform whose devices are LinuxDevice
// objects.
std::vector<std::string> pathsOf(const std::vector<IDevice *> &devices) {
    std::vector<std::string> out;
    for (IDevice *d : devices) out.push_back(static_cast<LinuxDevice *>(d)->info().path);
    return out;
}

class PlatformTest : public DriFixture {
protected:
    // One family GPU at renderD128, opened.
    LinuxDevice *openOne(const std::string &text = familyGpu(0x401, 2, 0xFF)) {
        addNode("renderD128", text);
        // The platform is kept in the fixture because resetting it closes the device; the pointer
        // returned below must not be used after that.
        platform_.reset(createPlatform());
        std::vector<IDevice *> list;
        EXPECT_EQ(platform_->enumDevice(list), 0u);
        EXPECT_EQ(list.size(), 1u);
        // A fatal ASSERT cannot be used in a function that returns a value, so the empty list is
        // caught by hand before list[0] is read. Callers check for null.
        if (list.empty()) return nullptr;
        EXPECT_EQ(list[0]->init(), 0u);
        return static_cast<LinuxDevice *>(list[0]);
    }
    PlatformPtr platform_;
};

// Seven nodes are added out of order. Three survive, sorted by number; renderD131 has another
// vendor and renderD200 another bus, and both are dropped only after they have been described.
TEST_F(PlatformTest, NodesAreOrderedByRenderNumberAndForeignNodesDoNotShiftTheOthers) {
    addNode("renderD130", familyGpu(0x401, 1, 0xF));
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    addNode("renderD131", "bus=pci vendor=0x10de");
    addNode("renderD129", familyGpu(0x301, 1, 0xF));
    addNode("card0", familyGpu(0x401, 1, 0xF));
    addNode("controlD64", familyGpu(0x401, 1, 0xF));
    addNode("renderD200", "bus=usb");
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    ASSERT_EQ(platform->enumDevice(list), 0u);
    EXPECT_EQ(pathsOf(list),
              (std::vector<std::string>{"/dev/dri/renderD128", "/dev/dri/renderD129", "/dev/dri/renderD130"}));
    // renderD130 was added first but comes last, so the order follows the number and not the order
    // of creation.
    EXPECT_EQ(static_cast<LinuxDevice *>(list[2])->info().renderNumber, 130);
    // Every described node is released again, and card0/controlD64 are never looked at.
    EXPECT_EQ(sim().count("calls:drmGetDevice"), 5);
    EXPECT_EQ(sim().count("calls:drmFreeDevice"), 5);
    EXPECT_EQ(sim().count("drm"), 0);
}

// The compatible value is a comma-separated list in which one whole entry has to match.
// "other,qzgpu" passes on its second entry, "qzgpux" shows that a matching prefix is not enough,
// and a node without the property is dropped.
TEST_F(PlatformTest, PlatformBusNodesAreKeptOnlyWithTheFamilyCompatibleName) {
    addNode("renderD128", "bus=platform compatible=other,qzgpu");
    addNode("renderD129", "bus=platform");
    addNode("renderD130", "bus=platform compatible=other,qzgpux");
    addNode("renderD131", "bus=platform compatible=qzgpu");
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    ASSERT_EQ(platform->enumDevice(list), 0u);
    EXPECT_EQ(pathsOf(list), (std::vector<std::string>{"/dev/dri/renderD128", "/dev/dri/renderD131"}));
}

TEST_F(PlatformTest, ANodeThatCannotBeDescribedIsSkipped) {
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    addNode("renderD129", familyGpu(0x401, 1, 0xF));
    sim().fail("drmGetDevice", -5, 1);  // the second node cannot be described
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    ASSERT_EQ(platform->enumDevice(list), 0u);
    EXPECT_EQ(list.size(), 1u);
    // Only the node that was described is released; the failed call handed out nothing to free.
    EXPECT_EQ(sim().count("calls:drmFreeDevice"), 1);
}

TEST_F(PlatformTest, ASecondEnumerationReturnsTheSameDevicesWithoutScanning) {
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> first, second;
    ASSERT_EQ(platform->enumDevice(first), 0u);
    // This node appears after the first scan, so a rescan would show up as a second list entry and
    // a second drmGetDevice call.
    addNode("renderD129", familyGpu(0x401, 1, 0xF));
    ASSERT_EQ(platform->enumDevice(second), 0u);
    // The vectors hold pointers, so equality means the very same device objects and not equal
    // copies. Pointers from the first call therefore stay usable after the second.
    EXPECT_EQ(first, second);
    EXPECT_EQ(sim().count("calls:drmGetDevice"), 1);
}

// Only a scan that found something is remembered. An empty one succeeds with 0 but leaves nothing
// cached, so a GPU that turns up later is still found.
TEST_F(PlatformTest, AnEmptyScanIsRepeatedByTheNextEnumeration) {
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    ASSERT_EQ(platform->enumDevice(list), 0u);
    EXPECT_TRUE(list.empty());
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    ASSERT_EQ(platform->enumDevice(list), 0u);
    EXPECT_EQ(list.size(), 1u);
}

// A missing directory is an error, unlike an existing directory without usable nodes, which gives
// 0 and an empty list.
TEST_F(PlatformTest, AMissingNodeDirectoryGives3) {
    removeDri();
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    EXPECT_EQ(platform->enumDevice(list), 3u);
}

TEST_F(PlatformTest, ALibraryThatCannotBeLoadedOrLacksAnEntryPointGives19) {
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    // A GPU opened through a complete library keeps working after the failed loads.
    PlatformPtr first(createPlatform());
    std::vector<IDevice *> opened;
    ASSERT_EQ(first->enumDevice(opened), 0u);
    ASSERT_EQ(opened[0]->init(), 0u);
    // Each round makes a new platform, because the library is loaded during enumeration:
    // enumDevice is where the 19 comes back, although a suitable node exists.
    for (const char *name : {"libdrm_qzgpu_absent.so", "libdrm_qzgpu_partial.so"}) {
        pfm::host::setDriverLibrary(name);
        PlatformPtr platform(createPlatform());
        std::vector<IDevice *> list;
        EXPECT_EQ(platform->enumDevice(list), 19u) << name;
        EXPECT_TRUE(list.empty()) << name;
    }
    // The entry points are globals shared by all platforms. A failed load must leave the earlier
    // bindings in place, or the device opened above would call through null pointers.
    EXPECT_NE(pfn_qzgpu_bo_cpu_unmap, nullptr);
    IMemory *mem = nullptr;
    ASSERT_EQ(opened[0]->createAndAllocMemory(mem, 4096, IMemory::Domain0), 0u);
    EXPECT_EQ(opened[0]->destroyAndFreeMemory(mem), 0u);
    // Zero live mappings shows that the unmap call really reached the first library after the two
    // failed loads.
    EXPECT_EQ(sim().count("cpu_map"), 0);
}

TEST_F(PlatformTest, EveryEntryPointIsBoundAfterALoad) {
    PlatformPtr platform(createPlatform());
    ASSERT_EQ(static_cast<LinuxPlatform *>(platform.get())->initQzgpuHandles(), 0u);
    const DriverEntry *rows = driverEntries();
    for (size_t i = 0; i < kDriverEntryCount; ++i) {
        void *bound = nullptr;
        // memcpy reads the stored pointer's bytes, so the slot is not accessed through a pointer
        // type other than its own.
        std::memcpy(&bound, rows[i].slot, sizeof bound);
        EXPECT_NE(bound, nullptr) << rows[i].name;
    }
    // These three rows pin positions in the table. Inserting or reordering entries before index 23
    // makes them fail even if every entry is still bound.
    EXPECT_STREQ(rows[0].name, "qzgpu_vamgrs_free");
    EXPECT_STREQ(rows[11].name, "qzgpu_job_submit_v3");
    EXPECT_STREQ(rows[23].name, "drmFreeDevice");
}

TEST_F(PlatformTest, OpeningAndClosingADeviceMakesAndReleasesEveryHandle) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->init(), 0u);  // a second init is a no-op
    EXPECT_EQ(sim().count("calls:qzgpu_device_initialize"), 1);
    // The expected text spans two adjacent log lines, so the heap manager is set up directly after
    // the job context, with no call logged in between.
    EXPECT_THAT(sim().callLog(), HasSubstr("qzgpu_job_context_create_v3 kind=7 flags=0\n"
                                           "qzgpu_vamgr_init_by_heap_name heap=General\n"));
    platform_.reset();
    // Release runs backwards through the opening order: address managers, job context, VM context
    // and the device last, since each step was made on top of the earlier ones.
    EXPECT_THAT(sim().callLog(), HasSubstr("qzgpu_vamgrs_free\nqzgpu_job_context_destroy_v3\n"
                                           "qzgpu_vm_context_destroy\nqzgpu_device_deinitialize\n"));
    for (const char *what : {"device", "vm_context", "job_context", "va_manager"})
        EXPECT_EQ(sim().count(what), 0) << what;
}

TEST_F(PlatformTest, AFailedOpeningStepReleasesExactlyWhatWasMade) {
    struct Case {
        const char *failing;
        const char *releases;  // the release calls, in order
    };
    // Rows follow the opening order, so each list of releases grows by one call at its front. When
    // the third step fails, for instance, the VM context goes first and the device second, and the
    // step that failed is not released itself.
    const Case cases[] = {
        {"qzgpu_device_initialize", ""},
        {"qzgpu_vm_context_create", "qzgpu_device_deinitialize\n"},
        {"qzgpu_job_context_create_v3", "qzgpu_vm_context_destroy\nqzgpu_device_deinitialize\n"},
        {"qzgpu_vamgr_init_by_heap_name",
         "qzgpu_job_context_destroy_v3\nqzgpu_vm_context_destroy\nqzgpu_device_deinitialize\n"},
    };
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    for (const Case &c : cases) {
        // Clears the log and counters of the previous round. The previous platform went out of
        // scope at the end of its round, so no open handles are carried over.
        sim().reset();
        sim().fail(c.failing, -1, 0);
        PlatformPtr platform(createPlatform());
        std::vector<IDevice *> list;
        ASSERT_EQ(platform->enumDevice(list), 0u);
        EXPECT_EQ(list[0]->init(), 11u) << c.failing;
        std::string log = sim().callLog();
        // The tail starts right after the line of the failing call. The added 8 is the length of "
        // failed" plus its newline. Comparing the whole tail, and not a substring, also rules out
        // extra calls.
        std::string tail =
            log.substr(log.find(std::string(c.failing) + " failed\n") + std::string(c.failing).size() + 8);
        EXPECT_EQ(tail, c.releases) << c.failing;
        DeviceProperties p{};
        // After a failed init the device counts as not open, and a property query answers 2.
        EXPECT_EQ(list[0]->getProperties(p), 2u) << c.failing;
        sim().fail(c.failing, 0, 0);
        EXPECT_EQ(list[0]->init(), 0u) << c.failing;  // a later init starts over
    }
}

// The directory goes away between enumeration and init, so the listed device is still there but
// its node cannot be opened. The code is the same 11 as for a failed driver step, yet the driver
// is never reached.
TEST_F(PlatformTest, ANodeThatCannotBeOpenedGives11) {
    addNode("renderD128", familyGpu(0x401, 1, 0xF));
    PlatformPtr platform(createPlatform());
    std::vector<IDevice *> list;
    ASSERT_EQ(platform->enumDevice(list), 0u);
    removeDri();
    EXPECT_EQ(list[0]->init(), 11u);
    EXPECT_EQ(sim().count("calls:qzgpu_device_initialize"), 0);
}

TEST_F(PlatformTest, PropertiesFollowTheChipFamily) {
    struct Case {
        const char *text;
        DeviceProperties want;
    };
    std::string vendor = familyGpu(0, 0, 0);
    // Keeps only the part of the description before " chip", so that each case can append its own
    // chip fields without repeating any.
    vendor = vendor.substr(0, vendor.find(" chip"));
    // Expected values are in the order archType, infoWord96, chipId, coreCount, infoWord56,
    // mpxMask. The arch type is the chip id's hundreds digit in hex for 0x2xx to 0x6xx, and 0 for
    // 0x700. For 0x3xx the driver's mask is ignored and built from the cores: 2 cores x 4 units
    // set 8 bits, 0xFF, and 8 cores fill all 32. Chips 0x201 and 0x700 report no mask at all,
    // whatever the driver says.
    const Case cases[] = {
        // wb2: four MPX units per core, all bits from eight cores on
        {"chip=0x301 cores=8 mpx=0x1", {3, 0, 0x301, 8, 0, 0xFFFFFFFFu}},
        {"chip=0x302 cores=2 mpx=0x1", {3, 0, 0x302, 2, 0, 0xFFu}},
        {"chip=0x300 cores=0 mpx=0x1", {3, 0, 0x300, 0, 0, 0}},
        {"chip=0x300 cores=64 mpx=0x1", {3, 0, 0x300, 64, 0, 0}},  // 256 units count as 0
        // jd1 and jd1s: the driver's mask
        {"chip=0x401 cores=2 mpx=0xF3 w56=77 w96=65535", {4, 65535, 0x401, 2, 77, 0xF3}},
        {"chip=0x501 cores=1 mpx=0x7", {5, 0, 0x501, 1, 0, 0x7}},
        {"chip=0x201 cores=2 mpx=0xFF", {2, 0, 0x201, 2, 0, 0}},
        {"chip=0x6ff cores=1 mpx=0xF", {6, 0, 0x6FF, 1, 0, 0xF}},
        {"chip=0x700 cores=1 mpx=0xF", {0, 0, 0x700, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        sim().reset();
        LinuxDevice *dev = openOne(vendor + " " + c.text);
        ASSERT_NE(dev, nullptr);
        DeviceProperties p{};
        ASSERT_EQ(dev->getProperties(p), 0u) << c.text;
        EXPECT_EQ(p.archType, c.want.archType) << c.text;
        EXPECT_EQ(p.chipId, c.want.chipId) << c.text;
        EXPECT_EQ(p.coreCount, c.want.coreCount) << c.text;
        EXPECT_EQ(p.mpxMask, c.want.mpxMask) << c.text;
        EXPECT_EQ(p.infoWord56, c.want.infoWord56) << c.text;
        EXPECT_EQ(p.infoWord96, c.want.infoWord96) << c.text;
        // Closes the device inside its own round. Otherwise openOne would replace the platform
        // after the next sim().reset(), and the old handles would be released against fresh
        // counters.
        platform_.reset();
    }
}

TEST_F(PlatformTest, PropertiesAreQueriedOnceAndAFailedQueryIsNotCached) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    DeviceProperties p{};
    sim().fail("qzgpu_query_dev_info", -1, 0);
    EXPECT_EQ(dev->getProperties(p), 12u);
    sim().fail("qzgpu_query_dev_info", 0, 0);
    EXPECT_EQ(dev->getProperties(p), 0u);
    EXPECT_EQ(dev->getProperties(p), 0u);
    // Three successful or failed lookups cost two driver queries: the failed one and the first
    // good one. The last is answered from the cache, and init itself makes no query.
    EXPECT_EQ(sim().count("calls:qzgpu_query_dev_info"), 2);
    EXPECT_EQ(p.coreCount, 2u);
}

TEST_F(PlatformTest, ABufferIsPageRoundedForTheDriverWhileItsSizeStays) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    // Taken from the system because page sizes differ between machines. With 4096-byte pages, the
    // 100 bytes asked for below become 4096 in the driver's log while mem->size stays 100.
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    IMemory *mem = nullptr;
    ASSERT_EQ(dev->createAndAllocMemory(mem, 100, IMemory::Domain2), 0u);
    EXPECT_EQ(mem->size, 100u);
    EXPECT_NE(mem->cpuAddress, nullptr);
    EXPECT_NE(mem->gpuAddress, 0u);
    std::string log = sim().callLog();
    const std::string p = std::to_string(page);
    EXPECT_THAT(log, HasSubstr("qzgpu_va_range_alloc size=" + p + " align=" + p + " hint=0\n"));
    EXPECT_THAT(log, HasSubstr("qzgpu_bo_alloc size=" + p + " align=" + p + " flags=15 domain=4\n"));
    EXPECT_THAT(log, HasSubstr("qzgpu_bo_vm_map size=" + p + " offset=0 vm=1\n"));
    // A repeated alloc reports success and leaves the existing buffer alone; a second driver
    // buffer would leak the first.
    EXPECT_EQ(mem->alloc(), 0u);  // already allocated
    EXPECT_EQ(sim().count("calls:qzgpu_bo_alloc"), 1);
    ASSERT_EQ(dev->destroyAndFreeMemory(mem), 0u);
    for (const char *what : {"bo", "range", "vm_map", "cpu_map"}) EXPECT_EQ(sim().count(what), 0) << what;
}

// The fake driver library's buffers end at an inaccessible page on either side: an
// access just outside a buffer stops the process instead of reaching other memory.
TEST_F(PlatformTest, AnAccessJustOutsideABufferStopsTheProcess) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    const auto page = static_cast<ptrdiff_t>(getpagesize());
    IMemory *mem = nullptr;
    ASSERT_EQ(dev->createAndAllocMemory(mem, 100, IMemory::Domain2), 0u);
    // volatile keeps the compiler from dropping stores whose values are never read, which would
    // leave nothing to fault.
    volatile unsigned char *bytes = static_cast<unsigned char *>(mem->cpuAddress);
    bytes[0] = 1;
    bytes[page - 1] = 1;  // the driver's buffer is whole pages
    // EXPECT_DEATH runs its statement in a child process, so the test itself survives and can
    // still free the buffer below.
    EXPECT_DEATH(bytes[page] = 1, "");
    EXPECT_DEATH(bytes[-1] = 1, "");
    ASSERT_EQ(dev->destroyAndFreeMemory(mem), 0u);
}

TEST_F(PlatformTest, DomainsBecomeDriverBits) {
    EXPECT_EQ(LinuxMemory::domainCovert(IMemory::Domain0), 1u);
    EXPECT_EQ(LinuxMemory::domainCovert(IMemory::Domain1), 2u);
    EXPECT_EQ(LinuxMemory::domainCovert(IMemory::Domain2), 4u);
    // The three domains map to single bits, 1, 2 and 4. A value outside the enum gets 7, which is
    // all three together.
    EXPECT_EQ(LinuxMemory::domainCovert(static_cast<IMemory::Domain>(3)), 7u);
}

TEST_F(PlatformTest, FreeingAnUnallocatedBufferCallsNothing) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    IMemory *mem = nullptr;
    // createMemory makes only the object; the driver buffer would come from a separate alloc(),
    // which this test leaves out.
    ASSERT_EQ(dev->createMemory(mem, 4096, IMemory::Domain0), 0u);
    long before = sim().count("calls:qzgpu_bo_cpu_unmap");
    EXPECT_EQ(mem->free(), 0u);
    EXPECT_EQ(sim().count("calls:qzgpu_bo_cpu_unmap"), before);
    EXPECT_EQ(dev->destroyMemory(mem), 0u);
    // Destroying null is accepted and reports success, so cleanup code need not check first.
    EXPECT_EQ(dev->destroyMemory(nullptr), 0u);
}

TEST_F(PlatformTest, AFailedAllocationStepReleasesEverythingBeforeIt) {
    // Listed in the order the allocation performs them, so each round has one more earlier step to
    // undo.
    const char *steps[] = {"qzgpu_va_range_alloc", "qzgpu_bo_alloc", "qzgpu_bo_vm_map", "qzgpu_bo_cpu_map"};
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    for (const char *step : steps) {
        sim().fail(step, -12, 0);
        // A marker address that is never dereferenced. It differs from null, so the check below
        // also catches an implementation that clears the output on failure.
        IMemory *mem = reinterpret_cast<IMemory *>(uintptr_t{1});
        EXPECT_EQ(dev->createAndAllocMemory(mem, 8192, IMemory::Domain0), 13u) << step;
        EXPECT_EQ(mem, reinterpret_cast<IMemory *>(uintptr_t{1})) << step;  // out untouched
        for (const char *what : {"bo", "range", "vm_map", "cpu_map"})
            EXPECT_EQ(sim().count(what), 0) << step << " " << what;
        // Without this the next round would fail at the same early step again and never reach the
        // one it is meant to test.
        sim().fail(step, 0, 0);
    }
}

TEST_F(PlatformTest, AnAbsurdSizeIsRefusedBeforeTheDriverIsAsked) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    IMemory *mem = nullptr;
    // Rounding this size up to a page wraps past 64 bits: with 4096-byte pages, adding 4095 gives
    // 4084, which masks down to 0. It has to be refused before rounding, with the same 13 as a
    // failed allocation.
    EXPECT_EQ(dev->createAndAllocMemory(mem, UINT64_MAX - 10, IMemory::Domain0), 13u);
    EXPECT_EQ(sim().count("calls:qzgpu_va_range_alloc"), 0);
}

TEST_F(PlatformTest, TheMssConfigurationIsHandedOverAndARefusalGives17) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    unsigned char block[36] = {1};
    EXPECT_EQ(dev->setMssConfigs(block, sizeof block), 0u);
    unsigned char seen[64] = {};
    // The receiving array is larger than the block, so a result of 36 is the size handed over and
    // not a limit set by the array.
    EXPECT_EQ(sim().mssBytes(seen, sizeof seen), 36u);
    EXPECT_EQ(seen[0], 1);
    sim().fail("qzgpu_pfm_set_mss_config", -22, 0);
    // The driver's own error number is not passed on; callers see 17.
    EXPECT_EQ(dev->setMssConfigs(block, sizeof block), 17u);
}

// A job of the shape the firmware accepts: header and region words, one start block.
void writeStartJob(IMemory *job) {
    auto *p = static_cast<unsigned char *>(job->cpuAddress);
    auto put = [p](size_t off, uint32_t v) { std::memcpy(p + off, &v, 4); };
    // Offsets count from the start of the job. The header takes 72 bytes and the region words 24,
    // which puts the start block at 96. The word at 88 is the length from there to the end, 104,
    // so the job must be 200 bytes: 96 + 104.
    put(24, 1), put(28, 0x66), put(40, 72), put(44, 1), put(72, 12), put(80, 96), put(88, 104);
    p[96 + 8] = 3;
}

TEST_F(PlatformTest, AJobIsSubmittedWithItsOwnSizeAndWaitedForTwoSeconds) {
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    IMemory *job = nullptr;
    ASSERT_EQ(dev->createAndAllocMemory(job, 200, IMemory::Domain2), 0u);
    writeStartJob(job);
    EXPECT_EQ(dev->submit(job), 0u);
    std::string log = sim().callLog();
    // The submitted size is the 200 bytes asked for, not the whole pages the driver allocated.
    EXPECT_THAT(log, HasSubstr("qzgpu_job_submit_v3 wait=0 signal=1 size=200\n"));
    // The timeout is in nanoseconds: 2000000000 is two seconds.
    EXPECT_THAT(log, HasSubstr("qzgpu_semaphore_wait count=1 point=1 timeout=2000000000\n"));
    // The semaphore belongs to one submission and is gone when submit returns, while the firmware
    // goes on running what the job started.
    EXPECT_EQ(sim().count("semaphore"), 0);
    EXPECT_EQ(sim().count("running"), 1);
    dev->destroyAndFreeMemory(job);
}

TEST_F(PlatformTest, ASubmissionFailureReleasesTheSemaphore) {
    struct Case {
        const char *failing;
        uint32_t want;
    };
    // Failing to create the semaphore and failing to submit share code 15, as no job was accepted
    // in either case. A wait that fails has its own code, 16, because by then the job has been
    // handed over.
    const Case cases[] = {{"qzgpu_semaphore_create", 15},
                          {"qzgpu_job_submit_v3", 15},
                          {"qzgpu_semaphore_wait", 16}};  // the job did not complete in time
    LinuxDevice *dev = openOne();
    ASSERT_NE(dev, nullptr);
    IMemory *job = nullptr;
    ASSERT_EQ(dev->createAndAllocMemory(job, 200, IMemory::Domain2), 0u);
    writeStartJob(job);
    for (const Case &c : cases) {
        sim().fail(c.failing, -62, 0);
        EXPECT_EQ(dev->submit(job), c.want) << c.failing;
        EXPECT_EQ(sim().count("semaphore"), 0) << c.failing;
        sim().fail(c.failing, 0, 0);
    }
    dev->destroyAndFreeMemory(job);
}

}  // namespace
}  // namespace pfmtest
