// What a call leaves behind when memory runs out inside it, on a simulated WB2
// whose performance monitor runs through the fake user-mode driver library:
//
//   - the last shut-down, with the monitor running, an event set watching the
//     GPU and a sample held, with its n-th allocation failing: it answers 0 or
//     8 and never ends the process, the firmware stops sampling, every object
//     of the driver library and every descriptor is given back, and the next
//     start-up runs the monitor again;
//   - the monitor's first start with its n-th allocation failing: nothing of it
//     stays, so the next start (of the other group) answers 0 and samples what
//     a clean start of that group samples;
//   - the start-up with one of its first allocations failing: *library null;
//   - calls that open a file with their n-th allocation failing: the process
//     has the same descriptors open afterwards.
//
// Only the library's allocations are counted and failed: the fake driver
// library and the simulated kernel, file system and programs allocate as
// themselves (their calls are paused).  Every log line is built, so the log
// statements on these paths fail too.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/drm/sim_drm_control.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "tests/src/alloc/failing_new.h"
#include "tests/src/alloc/paused_host.h"

namespace {

#define LEFTOVER_STR2(x) #x
#define LEFTOVER_STR(x) LEFTOVER_STR2(x)

using pausedhost::LogSink;
using pausedhost::PausedDriverLibrary;
using pausedhost::PausedHost;

// Descriptors open in the process (the listing's own one counts every time).
int openDescriptors() {
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// What the driver library hands out and the engine must give back.
std::map<std::string, long> held() {
    std::map<std::string, long> out;
    for (const char *what : {"bo", "range", "vm_map", "cpu_map", "semaphore", "device", "drm", "vm_context",
                             "job_context", "va_manager", "running"})
        out[what] = simDrm().count(what);
    return out;
}

// The instances the firmware was told to sample by the last start.
std::vector<std::vector<uint32_t>> sampled() {
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < simDrm().instanceCount(); ++i) {
        SimDrmInstance in{};
        simDrm().instance(i, &in);
        out.push_back({in.mss, in.core, in.driverWrapper, in.driverInstance, in.groupWord});
    }
    return out;
}

// One allocation of the calling thread made to fail; what the call answered.
struct Failed {
    QzmlReturn code = QZML_SUCCESS;
    bool hit = false;
};

Failed failing(uint64_t n, const std::function<QzmlReturn()> &call) {
    failing_new::arm(n);
    Failed f;
    f.code = call();
    f.hit = failing_new::failed();
    failing_new::disarm();
    return f;
}

uint64_t allocations(const std::function<QzmlReturn()> &call, QzmlReturn *code) {
    failing_new::arm(0);
    *code = call();
    return failing_new::disarm();
}

constexpr unsigned kGroup = 1;
constexpr unsigned kOtherGroup = 0;
constexpr unsigned kPid = 4242;

struct Live {
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlSystem *system = nullptr;
};

class Leftover : public ::testing::Test {
protected:
    Leftover() {
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        kernel->gpu(0).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
        node.install(kernel);
        node.file("/dev/dri/renderD128",
                  "bus=pci vendor=" LEFTOVER_STR(QZ_PCI_VENDOR_ID) " chip=0x301 cores=1 mpx=0xf\n");
        node.process(kPid, std::string("leftover\0--all\0", 15));
        simDrm().reset();
        host.emplace();
    }

    void SetUp() override {
        ASSERT_TRUE(driver.loaded()) << "libdrm_qzgpu.so not found: put <build>/sim/drm/lib in LD_LIBRARY_PATH";
        // What the process makes once for good (function-local tables) is
        // made before any count, by a whole cycle of both groups.
        Live r = open();
        for (unsigned group : {kOtherGroup, kGroup}) {
            ASSERT_EQ(qzmlDeviceStartPfm(r.device, group), QZML_SUCCESS);
            if (group == kOtherGroup) otherGroupSamples = sampled();
            ASSERT_EQ(qzmlDeviceStopPfm(r.device), QZML_SUCCESS);
        }
        stopped = held();
        ASSERT_EQ(qzmlLibraryShutDown(r.library), QZML_SUCCESS);
        ASSERT_FALSE(otherGroupSamples.empty());
        baseline = held();
        descriptors = openDescriptors();
    }

    Live open() {
        Live r;
        EXPECT_EQ(qzmlLibraryInit(&r.library), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryInitDeviceByIndex(r.library, 0, &r.device), QZML_SUCCESS);
        EXPECT_EQ(qzmlLibraryInitSystem(r.library, &r.system), QZML_SUCCESS);
        return r;
    }

    // Nothing of the library is left: no object of the driver library, no
    // firmware sampling, no descriptor; and a new library runs the monitor.
    void expectNothingLeft(const std::string &label) {
        EXPECT_EQ(held(), baseline) << label;
        EXPECT_EQ(openDescriptors(), descriptors) << label;
        Live again = open();
        EXPECT_EQ(qzmlDeviceStartPfm(again.device, kGroup), QZML_SUCCESS) << label;
        EXPECT_EQ(qzmlDeviceStopPfm(again.device), QZML_SUCCESS) << label;
        EXPECT_EQ(qzmlLibraryShutDown(again.library), QZML_SUCCESS) << label;
    }

    PausedDriverLibrary driver;
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node{qzsim::Node::Loaded, false};
    std::optional<PausedHost> host;
    LogSink log;
    std::map<std::string, long> baseline;  // no library
    std::map<std::string, long> stopped;   // a library whose monitor ran and stopped
    int descriptors = 0;
    std::vector<std::vector<uint32_t>> otherGroupSamples;
};

// The shut-down with the monitor's stop going through, and with the driver
// refusing the stop (the device logs it, and the engine stops the firmware
// when it goes); each with its n-th allocation failing, for every n up to the
// first that the shut-down no longer reaches.
TEST_F(Leftover, TheLastShutDownWithTheMonitorRunningFinishesWhicheverAllocationFails) {
    struct Case {
        const char *name;
        bool stopRefused;
    };
    for (const Case &c : {Case{"the stop goes through", false}, Case{"the driver refuses the stop", true}}) {
        SCOPED_TRACE(c.name);
        for (uint64_t n = 1;; ++n) {
            const std::string label = "allocation " + std::to_string(n);
            Live r = open();
            QzmlEventSet *set = nullptr;
            QzmlPfmSample *sample = nullptr;
            ASSERT_EQ(qzmlDeviceStartPfm(r.device, kGroup), QZML_SUCCESS);
            ASSERT_EQ(qzmlEventSetCreate(r.library, &set), QZML_SUCCESS);
            ASSERT_EQ(qzmlDeviceRegisterEvents(r.device, QZML_EVENT_TYPE_XID, set), QZML_SUCCESS);
            ASSERT_EQ(qzmlPfmSampleAlloc(&sample), QZML_SUCCESS);
            ASSERT_EQ(simDrm().count("running"), 1);
            if (c.stopRefused) simDrm().failOnce("qzgpu_job_submit_v3", -5, 0);

            const Failed f = failing(n, [&] { return qzmlLibraryShutDown(r.library); });
            EXPECT_TRUE(f.code == QZML_SUCCESS || (f.hit && f.code == QZML_ERROR_INSUFFICIENT_MEMORY))
                << label << ": " << f.code;
            // The refused stop is logged: that line's allocations fail here.
            if (c.stopRefused && n == 1) {
                EXPECT_TRUE(f.hit);
            }
            // The handle is ended whatever the shut-down answered.
            EXPECT_EQ(qzmlLibraryShutDown(r.library), QZML_ERROR_INVALID_ARGUMENT) << label;
            expectNothingLeft(label);
            if (!f.hit || HasFailure()) break;
        }
    }
}

TEST_F(Leftover, TheMonitorsFirstStartFailingLeavesNothingForTheNextStart) {
    Live reference = open();
    QzmlReturn code = QZML_ERROR_UNKNOWN;
    const uint64_t count = allocations([&] { return qzmlDeviceStartPfm(reference.device, kGroup); }, &code);
    ASSERT_EQ(code, QZML_SUCCESS);
    ASSERT_EQ(qzmlDeviceStopPfm(reference.device), QZML_SUCCESS);
    ASSERT_EQ(qzmlLibraryShutDown(reference.library), QZML_SUCCESS);

    for (uint64_t n = 1; n <= count; ++n) {
        const std::string label = "allocation " + std::to_string(n) + " of " + std::to_string(count);
        Live r = open();
        const Failed f = failing(n, [&] { return qzmlDeviceStartPfm(r.device, kGroup); });
        ASSERT_TRUE(f.hit) << label;
        EXPECT_TRUE(f.code == QZML_SUCCESS || f.code == QZML_ERROR_INSUFFICIENT_MEMORY) << label << ": " << f.code;
        if (f.code == QZML_SUCCESS) {
            EXPECT_EQ(qzmlDeviceStopPfm(r.device), QZML_SUCCESS) << label;
        } else {
            // The GPU may stay open, as after a stop; nothing of the start stays.
            const auto now = held();
            EXPECT_TRUE(now == baseline || now == stopped) << label;
        }
        // The next start, of the other group, runs as a clean one does.
        EXPECT_EQ(qzmlDeviceStartPfm(r.device, kOtherGroup), QZML_SUCCESS) << label;
        EXPECT_EQ(sampled(), otherGroupSamples) << label;
        EXPECT_EQ(qzmlDeviceStopPfm(r.device), QZML_SUCCESS) << label;
        EXPECT_EQ(qzmlLibraryShutDown(r.library), QZML_SUCCESS) << label;
        EXPECT_EQ(held(), baseline) << label;
        EXPECT_EQ(openDescriptors(), descriptors) << label;
        if (HasFailure()) break;
    }
}

TEST_F(Leftover, AStartUpWhoseFirstAllocationsFailLeavesTheHandleNull) {
    for (uint64_t n = 1; n <= 8; ++n) {
        QzmlLibrary *library = reinterpret_cast<QzmlLibrary *>(uintptr_t{0x5eed0});
        const Failed f = failing(n, [&] { return qzmlLibraryInit(&library); });
        ASSERT_TRUE(f.hit) << "allocation " << n;
        if (f.code == QZML_SUCCESS) {
            EXPECT_EQ(qzmlLibraryShutDown(library), QZML_SUCCESS) << "allocation " << n;
            continue;
        }
        EXPECT_EQ(f.code, QZML_ERROR_INSUFFICIENT_MEMORY) << "allocation " << n;
        EXPECT_EQ(library, nullptr) << "allocation " << n << " failing, code " << f.code;
    }
    expectNothingLeft("after the start-ups");
}

// Calls that open a file (a whole-file read, a stream read up to a separator,
// an event file kept by a set) and allocate once it is open.
struct FileCall {
    const char *name;
    std::function<QzmlReturn(const Live &)> call;
};

TEST_F(Leftover, ACallThatOpenedAFileClosesItWhicheverAllocationFails) {
    const FileCall calls[] = {
        {"qzmlSystemGetProcessName",
         [](const Live &r) {
             char name[64];
             return qzmlSystemGetProcessName(r.system, kPid, name, sizeof name);
         }},
        {"qzmlSystemGetDriverVersion",
         [](const Live &r) {
             char version[64];
             return qzmlSystemGetDriverVersion(r.system, version, sizeof version);
         }},
        {"qzmlDeviceGetCpuAffinityStringWithinNode",
         [](const Live &r) {
             char cpus[64];
             return qzmlDeviceGetCpuAffinityStringWithinNode(r.device, sizeof cpus, cpus);
         }},
        {"qzmlEventSetCreate, qzmlDeviceRegisterEvents, qzmlEventSetFree",
         [](const Live &r) {
             QzmlEventSet *set = nullptr;
             QzmlReturn code = qzmlEventSetCreate(r.library, &set);
             if (code != QZML_SUCCESS) return code;
             code = qzmlDeviceRegisterEvents(r.device, QZML_EVENT_TYPE_XID, set);
             const QzmlReturn freed = qzmlEventSetFree(r.library, set);
             return code != QZML_SUCCESS ? code : freed;
         }},
    };
    Live r = open();
    for (const FileCall &c : calls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(r), QZML_SUCCESS);
        const int before = openDescriptors();
        QzmlReturn code = QZML_ERROR_UNKNOWN;
        const uint64_t count = allocations([&] { return c.call(r); }, &code);
        ASSERT_EQ(code, QZML_SUCCESS);
        for (uint64_t n = 1; n <= count; ++n) {
            const Failed f = failing(n, [&] { return c.call(r); });
            ASSERT_TRUE(f.hit) << "allocation " << n;
            EXPECT_EQ(openDescriptors(), before)
                << "allocation " << n << " of " << count << " failing, code " << f.code;
            EXPECT_EQ(c.call(r), QZML_SUCCESS) << "after allocation " << n << " failed";
        }
    }
    EXPECT_EQ(qzmlLibraryShutDown(r.library), QZML_SUCCESS);
}

}  // namespace
