// How start-up grows with the node: qzmlLibraryInit and qzmlLibraryShutDown on
// a simulated node of 1, 8 and 64 GPUs (the node is laid out once, untimed).
// Beside the time, one start-up is counted before the timed loop: the ioctls
// the driver receives, the kernel I/O calls (device opens, closes, ioctls and
// the like) and the file-system calls (each open, stat, directory listing or
// link read of one path), all per GPU.  These counts are deterministic.
#include <cstdint>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "sim/counting_host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

bool startAndStop(unsigned gpus) {
    QzmlLibrary *library = nullptr;
    if (qzmlLibraryInit(&library) != QZML_SUCCESS) return false;
    unsigned int count = 0;
    const bool found = qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == gpus;
    qzmlLibraryShutDown(library);
    return found;
}

struct StartUpCounts {
    uint64_t ioctls = 0, kernelCalls = 0, fsCalls = 0;
};

// One start-up and shut-down with the host's calls counted.
bool countOne(qzdemo::SimulatedNode &node, StartUpCounts *out) {
    node.kernel().clearLog();
    bool ok = false;
    {
        const qzsim::CountingHost counted;
        ok = startAndStop(node.gpuCount());
        out->kernelCalls = counted.kernelCalls();
        out->fsCalls = counted.fsCalls();
    }
    out->ioctls = node.kernel().requestCount();
    node.kernel().clearLog();
    return ok;
}

void initShutDown(benchmark::State &state) {
    const auto gpus = static_cast<unsigned>(state.range(0));
    qzdemo::SimulatedNode node(gpus);
    qzbench::quietConsole();
    StartUpCounts counts;
    if (!countOne(node, &counts)) {
        state.SkipWithError("the library did not find every simulated GPU");
        return;
    }
    for (auto _ : state) {
        if (!startAndStop(gpus)) {
            state.SkipWithError("the library did not find every simulated GPU");
            break;
        }
        state.PauseTiming();
        node.kernel().clearLog();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(gpus);
    state.counters["per_gpu"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ioctls/gpu"] = static_cast<double>(counts.ioctls) / n;
    state.counters["kio/gpu"] = static_cast<double>(counts.kernelCalls) / n;
    state.counters["fs/gpu"] = static_cast<double>(counts.fsCalls) / n;
}

}  // namespace

BENCHMARK(initShutDown)->ArgName("gpus")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return qzbench::runWithRatios(argc, argv, {}); }
