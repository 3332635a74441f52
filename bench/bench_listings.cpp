// Listings that walk sysfs, on simulated nodes laid out once, untimed:
//
// - `vgpu_types/manager`: the type listing of sorvane-vgpu-manager (`types`):
//   the mdev parents (Mdev::GetAllParentDevices, which reads every parent's
//   type names) and each parent's types with free instances
//   (ParentDevice::GetAvailableTypes), on 8 GPUs of 16 types each.
// - `vgpu_types/library`: the library's listing of the same types,
//   qzmlDeviceCountAvailVirtTypes and qzmlDeviceGetAvailVirtTypes on each of
//   the 8 GPUs.
//   Both report the time per listing of all 128 types and `per_type`.
// - `topology_count/gpus:64`: qzmlDeviceCountDeviceByTopologyLevel from GPU 0
//   of 64; one call is counted before the timed loop: `kio/call` the kernel
//   I/O system calls, `fs/call` the file-system calls (each open, stat,
//   directory listing or link read of one path).  The counts are
//   deterministic.
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "gpulib/qzmdev/qzmdev.h"
#include "include/qzml.h"
#include "internal/base/fs.h"
#include "sim/counting_host.h"
#include "sim/libqzml_sim/sim_node.h"

namespace {

constexpr unsigned kTypeGpus = 8;
constexpr unsigned kTypesPerGpu = 16;

void perType(benchmark::State &state) {
    state.counters["per_type"] = benchmark::Counter(
        kTypeGpus * kTypesPerGpu, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The manager's listing: the number of types it lists, or -1 on an error.
long managerListing(const qzmdev::Mdev &mdev) {
    auto parents = mdev.GetAllParentDevices();
    if (!parents) return -1;
    long listed = 0;
    for (const auto &p : *parents) listed += static_cast<long>(p->GetAvailableTypes().size());
    return listed;
}

void managerTypes(benchmark::State &state) {
    qzdemo::SimulatedNode node(kTypeGpus);
    node.offerVirtTypes(kTypesPerGpu);
    const qzmdev::Mdev mdev(std::make_shared<qztk::FileSystem>(node.root()));
    if (managerListing(mdev) != static_cast<long>(kTypeGpus * kTypesPerGpu)) {
        state.SkipWithError("the listing did not find every simulated type");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(managerListing(mdev));
    perType(state);
}

struct Library {
    QzmlLibrary *library = nullptr;
    std::vector<QzmlDevice *> devices;

    bool open(unsigned gpus) {
        qzbench::quietConsole();
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return false;
        for (unsigned i = 0; i < gpus; ++i) {
            QzmlDevice *d = nullptr;
            if (qzmlLibraryInitDeviceByIndex(library, i, &d) != QZML_SUCCESS) return false;
            devices.push_back(d);
        }
        return true;
    }
    ~Library() {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }
};

// The library's listing of every GPU: the types it lists, or -1 on an error.
long libraryListing(const Library &lib, std::vector<QzmlVirtType> &types) {
    long listed = 0;
    for (QzmlDevice *d : lib.devices) {
        unsigned int count = 0;
        if (qzmlDeviceCountAvailVirtTypes(d, &count) != QZML_SUCCESS) return -1;
        types.resize(count);
        if (count != 0 && qzmlDeviceGetAvailVirtTypes(d, types.data(), count) != QZML_SUCCESS) return -1;
        listed += count;
    }
    return listed;
}

void libraryTypes(benchmark::State &state) {
    qzdemo::SimulatedNode node(kTypeGpus);
    node.offerVirtTypes(kTypesPerGpu);
    Library lib;
    std::vector<QzmlVirtType> types;
    if (!lib.open(kTypeGpus) || libraryListing(lib, types) != static_cast<long>(kTypeGpus * kTypesPerGpu)) {
        state.SkipWithError("the library did not list every simulated type");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(libraryListing(lib, types));
    perType(state);
}

void topologyCount(benchmark::State &state) {
    const auto gpus = static_cast<unsigned>(state.range(0));
    qzdemo::SimulatedNode node(gpus);
    Library lib;
    if (!lib.open(1)) {
        state.SkipWithError("the library did not open the simulated GPU");
        return;
    }
    unsigned int count = 0;
    uint64_t kernelCalls = 0, fsCalls = 0;
    QzmlReturn code = QZML_SUCCESS;
    {
        const qzsim::CountingHost counted;
        code = qzmlDeviceCountDeviceByTopologyLevel(lib.devices[0], QZML_TOPOLOGY_NONE, &count);
        kernelCalls = counted.kernelCalls();
        fsCalls = counted.fsCalls();
    }
    // Every GPU of the node sits on a root port of its own.
    if (code != QZML_SUCCESS || count != gpus - 1) {
        state.SkipWithError("the library did not place every simulated GPU");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(qzmlDeviceCountDeviceByTopologyLevel(lib.devices[0], QZML_TOPOLOGY_NONE, &count));
    }
    state.counters["kio/call"] = static_cast<double>(kernelCalls);
    state.counters["fs/call"] = static_cast<double>(fsCalls);
}

}  // namespace

BENCHMARK(managerTypes)->Name("vgpu_types/manager")->Unit(benchmark::kMicrosecond);
BENCHMARK(libraryTypes)->Name("vgpu_types/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(topologyCount)->Name("topology_count")->ArgName("gpus")->Arg(64)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return qzbench::runWithRatios(argc, argv, {}); }
