// The library's start-up and queries against a driver whose every answer is the
// input: qzmlLibraryInit on a simulated node of two GPUs (a wb2 and a jd1) whose
// misc and render nodes answer each ioctl and mapping from the input, then the
// identity, board, memory and list queries of each GPU (a list is counted, then
// fetched into an array of exactly that count, with the driver free to answer
// the second call differently), then the shut-down.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "fuzz/platform/fuzzed_kernel.h"
#include "include/qzml.h"
#include "sim/node.h"

namespace {

qzsim::Node &node() {
    // Lives for the whole run; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = [] {
        auto made = std::make_unique<qzsim::Node>(qzsim::Node::Loaded, false);
        made->disableVpu("1\n");
        made->gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        made->gpu({.addr = "0000:5e:00.0", .family = 4, .misc = {1}});
        return made;
    }();
    return *n;
}

// Counts with `count`, then fetches exactly that many into a fresh array.
template <typename T, typename Count, typename Get>
void countThenGet(Count count, Get get) {
    unsigned n = 0;
    if (count(&n) != QZML_SUCCESS || n > 256) return;
    std::unique_ptr<T[]> items(new T[n ? n : 1]());
    (void)get(n, items.get());
}

void queryDevice(QzmlDevice *d) {
    char text[96];
    unsigned u = 0;
    unsigned long long ull = 0;
    (void)qzmlDeviceGetUUID(d, text, sizeof text);
    (void)qzmlDeviceGetName(d, text, sizeof text);
    QzmlPciInfo pci{};
    (void)qzmlDeviceGetPciInfo(d, &pci);
    (void)qzmlDeviceGetSerialNumber(d, sizeof text, text);
    (void)qzmlDeviceGetQzBiosVersion(d, text, sizeof text);
    (void)qzmlDeviceGetPowerUsage(d, &u);
    (void)qzmlDeviceGetPerformanceState(d, &u);
    (void)qzmlDeviceCountGpuCores(d, &u);
    (void)qzmlDeviceGetPcieReplayCounter(d, &ull);
    if (qzmlDeviceCountFan(d, &u) == QZML_SUCCESS && u > 0) (void)qzmlDeviceGetFanSpeed(d, u - 1, &u);
    if (qzmlDeviceCountDisplayInterface(d, &u) == QZML_SUCCESS)
        for (unsigned i = 0; i < u && i < 8; ++i) {
            QzmlDispIntfSpec spec{};
            (void)qzmlDeviceGetDisplayInterfaceSpec(d, i, &spec);
        }
    countThenGet<QzmlMpcProfile>(
        [&](unsigned *n) { return qzmlDeviceCountSupportedMpcProfiles(d, n); },
        [&](unsigned n, QzmlMpcProfile *p) { return qzmlDeviceGetSupportedMpcProfiles(d, n, p); });
    countThenGet<QzmlMpcConfiguration>(
        [&](unsigned *n) { return qzmlDeviceCountSupportedMpcConfigurations(d, n); },
        [&](unsigned n, QzmlMpcConfiguration *c) { return qzmlDeviceGetSupportedMpcConfigurations(d, n, c); });
    countThenGet<QzmlDevice *>([&](unsigned *n) { return qzmlDeviceCountMpcInstances(d, n); },
                               [&](unsigned n, QzmlDevice **i) { return qzmlDeviceGetMpcInstances(d, n, i); });
    countThenGet<QzmlProcessMemoryUsage>(
        [&](unsigned *n) { return qzmlDeviceCountProcessMemoryUsages(d, n); },
        [&](unsigned n, QzmlProcessMemoryUsage *m) { return qzmlDeviceGetProcessMemoryUsages(d, n, m); });
    countThenGet<QzmlProcessGpuUtilization>(
        [&](unsigned *n) { return qzmlDeviceCountProcessGpuUtilizations(d, 0, n); },
        [&](unsigned n, QzmlProcessGpuUtilization *g) { return qzmlDeviceGetProcessGpuUtilizations(d, n, 0, g); });

    QzmlGpu *gpu = nullptr;
    if (qzmlDeviceInitGpu(d, &gpu) == QZML_SUCCESS) {
        (void)qzmlGpuGetUtilization(gpu, &u);
        (void)qzmlGpuGetTemperature(gpu, &u);
        (void)qzmlGpuGetClock(gpu, &u);
        (void)qzmlGpuGetMaxClock(gpu, &u);
        (void)qzmlGpuGetVoltage(gpu, &u);
    }
    QzmlMemory *memory = nullptr;
    if (qzmlDeviceInitMemory(d, &memory) == QZML_SUCCESS) {
        (void)qzmlMemoryGetTotal(memory, &ull);
        (void)qzmlMemoryGetUsed(memory, &ull);
        (void)qzmlMemoryGetClock(memory, &u);
        (void)qzmlMemoryGetBusWidth(memory, &u);
        (void)qzmlMemoryGetVendor(memory, sizeof text, text);
        QzmlMemoryEdcCounter edc{};
        (void)qzmlMemoryGetEdcCounter(memory, &edc);
        unsigned current = 0, pending = 0;
        (void)qzmlMemoryGetEccMode(memory, &current, &pending);
        QzmlRetiredPagesCount pages{};
        (void)qzmlMemoryGetRetiredPagesCount(memory, &pages);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    auto kernel = std::make_shared<qzfuzz::FuzzedKernel>(in);
    qzsim::Node &n = node();
    n.install(kernel);
    QzmlLibrary *library = nullptr;
    if (qzmlLibraryInit(&library) == QZML_SUCCESS) {
        unsigned count = 0;
        if (qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS)
            for (unsigned i = 0; i < count && i < 4; ++i) {
                QzmlDevice *d = nullptr;
                if (qzmlLibraryInitDeviceByIndex(library, i, &d) == QZML_SUCCESS) queryDevice(d);
            }
        if (qzmlLibraryShutDown(library) != QZML_SUCCESS) std::abort();
    }
    n.uninstall();
    if (kernel->mappings() != 0) {
        std::fprintf(stderr, "%zu mappings left behind\n", kernel->mappings());
        std::abort();
    }
    return 0;
}
