// How start-up grows with the node: qzmlLibraryInit and qzmlLibraryShutDown on
// a simulated node of 1, 8 and 64 GPUs (the node is laid out once, untimed).
#include "bench/bench_support.h"
#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

void initShutDown(benchmark::State &state) {
    const auto gpus = static_cast<unsigned>(state.range(0));
    qzdemo::SimulatedNode node(gpus);
    qzbench::quietConsole();
    size_t requests = 0;
    for (auto _ : state) {
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) {
            state.SkipWithError("qzmlLibraryInit failed");
            break;
        }
        unsigned int count = 0;
        if (qzmlLibraryCountDevice(library, &count) != QZML_SUCCESS || count != gpus) {
            qzmlLibraryShutDown(library);
            state.SkipWithError("the library did not find every simulated GPU");
            break;
        }
        qzmlLibraryShutDown(library);
        state.PauseTiming();
        requests += node.kernel().requestCount();
        node.kernel().clearLog();
        state.ResumeTiming();
    }
    state.counters["per_gpu"] = benchmark::Counter(
        static_cast<double>(gpus), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ioctls"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(initShutDown)->ArgName("gpus")->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return qzbench::runWithRatios(argc, argv, {}); }
