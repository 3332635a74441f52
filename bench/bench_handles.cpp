// What a handle costs a C call: the membership test alone (decode, range and
// generation, no lock), the whole resolution (the test and the reference the
// call holds on the object), the refusal of a value of another kind, and a
// library handle.  Beside them, the heap that one full cycle of
// qzmlLibraryInit, lookups and qzmlLibraryShutDown leaves behind.
#include <malloc.h>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"
#include "src/handles.h"

namespace {

struct Session {
    qzdemo::SimulatedNode node{1};
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;

    bool open(benchmark::State &state) {
        qzbench::quietConsole();
        if (qzmlLibraryInit(&library) != QZML_SUCCESS ||
            qzmlLibraryInitDeviceByIndex(library, 0, &device) != QZML_SUCCESS ||
            qzmlDeviceInitGpu(device, &gpu) != QZML_SUCCESS) {
            state.SkipWithError("the library did not open the simulated GPU");
            return false;
        }
        return true;
    }
    ~Session() {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }
};

void checkDevice(benchmark::State &state) {
    Session s;
    if (!s.open(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(qzml::checkHandle(s.device));
}

void resolveDevice(benchmark::State &state) {
    Session s;
    if (!s.open(state)) return;
    for (auto _ : state) {
        auto object = qzml::resolve(s.device);
        benchmark::DoNotOptimize(object.get());
    }
}

void refuseGpuAsDevice(benchmark::State &state) {
    Session s;
    if (!s.open(state)) return;
    auto *wrong = reinterpret_cast<QzmlDevice *>(s.gpu);
    for (auto _ : state) {
        auto object = qzml::resolve(wrong);
        benchmark::DoNotOptimize(object.code);
    }
}

void resolveLibrary(benchmark::State &state) {
    Session s;
    if (!s.open(state)) return;
    for (auto _ : state) {
        auto object = qzml::resolveLibrary(s.library);
        benchmark::DoNotOptimize(object.get());
    }
}

// Heap in use after the cycles minus before them, per cycle.  The count
// starts after the first few thousand cycles of the process, once the
// registries and the caches below the library have taken the room that every
// later cycle reuses (about 50 KB, most of it below the handles).
constexpr int kWarmUpCycles = 2500;

void initShutDownCycle(benchmark::State &state) {
    qzdemo::SimulatedNode node(1);
    qzbench::quietConsole();
    auto cycle = [&node] {
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return false;
        QzmlDevice *device = nullptr;
        QzmlGpu *gpu = nullptr;
        QzmlMemory *memory = nullptr;
        QzmlSystem *system = nullptr;
        const bool found = qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS &&
                           qzmlDeviceInitGpu(device, &gpu) == QZML_SUCCESS &&
                           qzmlDeviceInitMemory(device, &memory) == QZML_SUCCESS &&
                           qzmlLibraryInitSystem(library, &system) == QZML_SUCCESS;
        qzmlLibraryShutDown(library);
        node.kernel().clearLog();
        return found;
    };
    static int warmUp = kWarmUpCycles;
    for (; warmUp > 0; --warmUp) {
        if (!cycle()) {
            state.SkipWithError("the library did not open the simulated GPU");
            return;
        }
    }
    const size_t before = mallinfo2().uordblks;
    for (auto _ : state) {
        if (!cycle()) {
            state.SkipWithError("a cycle failed");
            return;
        }
    }
    const double grown = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
    state.counters["heap_bytes_per_cycle"] = grown / static_cast<double>(state.iterations());
    state.counters["handle_slots"] = static_cast<double>(qzml::handleSlotCount());
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("handle/check_device", checkDevice);
    benchmark::RegisterBenchmark("handle/resolve_device", resolveDevice);
    benchmark::RegisterBenchmark("handle/refuse_gpu_as_device", refuseGpuAsDevice);
    benchmark::RegisterBenchmark("handle/resolve_library", resolveLibrary);
    benchmark::RegisterBenchmark("cycle/init_lookups_shutdown", initShutDownCycle)
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    return qzbench::runWithRatios(argc, argv, {});
}
