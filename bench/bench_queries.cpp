// The per-call cost of GPU and memory queries on one simulated WB2 GPU,
// beside the cost of the bare simulated ioctl that serves each of them: the
// frame the library sends, replayed straight into the simulated misc node.
// The ratio of the two is the library's own cost per call, measured in one run.
#include <fcntl.h>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

// Interface ids of the two commands, as the simulated driver lists them.
constexpr uint16_t kTemperatureIntf = 56;
constexpr uint16_t kMemoryUsageIntf = 3;
// The node's request log is emptied this often, outside the timed region.
constexpr int64_t kLogBatch = 1 << 14;

struct Session {
    qzdemo::SimulatedNode node{1};
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlGpu *gpu = nullptr;
    QzmlMemory *memory = nullptr;
    size_t requests = 0;

    bool open(benchmark::State &state) {
        qzbench::quietConsole();
        if (qzmlLibraryInit(&library) != QZML_SUCCESS ||
            qzmlLibraryInitDeviceByIndex(library, 0, &device) != QZML_SUCCESS ||
            qzmlDeviceInitGpu(device, &gpu) != QZML_SUCCESS || qzmlDeviceInitMemory(device, &memory) != QZML_SUCCESS) {
            state.SkipWithError("the library did not open the simulated GPU");
            return false;
        }
        node.kernel().clearLog();
        return true;
    }
    ~Session() {
        if (library != nullptr) qzmlLibraryShutDown(library);
    }
    // Empties the request log every kLogBatch iterations, untimed.
    void keepLogSmall(benchmark::State &state, int64_t done) {
        if (done % kLogBatch != 0) return;
        state.PauseTiming();
        requests += node.kernel().requestCount();
        node.kernel().clearLog();
        state.ResumeTiming();
    }
    void report(benchmark::State &state) {
        requests += node.kernel().requestCount();
        node.kernel().clearLog();
        state.counters["ioctls"] =
            benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    }
};

template <typename Call>
void libraryCall(benchmark::State &state, Call call) {
    Session s;
    if (!s.open(state)) return;
    int64_t done = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(s));
        s.keepLogSmall(state, ++done);
    }
    s.report(state);
}

// The frame of one library call of interface `intf`, replayed on a descriptor
// of the simulated node.
template <typename Call>
void bareIoctl(benchmark::State &state, uint16_t intf, Call call) {
    Session s;
    if (!s.open(state)) return;
    (void)call(s);
    const auto sent = s.node.kernel().commands(intf);
    if (sent.empty()) {
        state.SkipWithError("the library sent no frame of the interface");
        return;
    }
    qzsim::Bytes frame = sent.back().sent;
    qzmp::linux_::KernelIo &kernel = s.node.kernel();
    const int fd = kernel.open("/dev/qzgpu.0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the simulated misc node did not open");
        return;
    }
    s.node.kernel().clearLog();
    int64_t done = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel.ioctl(fd, qzsim::kFrameCode, frame.data()));
        s.keepLogSmall(state, ++done);
    }
    kernel.close(fd);
    s.report(state);
}

QzmlReturn temperature(Session &s) {
    unsigned int v = 0;
    return qzmlGpuGetTemperature(s.gpu, &v);
}
QzmlReturn memoryUsed(Session &s) {
    unsigned long long v = 0;
    return qzmlMemoryGetUsed(s.memory, &v);
}
QzmlReturn memoryTotal(Session &s) {
    unsigned long long v = 0;
    return qzmlMemoryGetTotal(s.memory, &v);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("qzmlGpuGetTemperature", [](benchmark::State &st) { libraryCall(st, temperature); });
    benchmark::RegisterBenchmark("ioctl/temperature",
                                 [](benchmark::State &st) { bareIoctl(st, kTemperatureIntf, temperature); });
    benchmark::RegisterBenchmark("qzmlMemoryGetUsed", [](benchmark::State &st) { libraryCall(st, memoryUsed); });
    benchmark::RegisterBenchmark("ioctl/memory_usage",
                                 [](benchmark::State &st) { bareIoctl(st, kMemoryUsageIntf, memoryUsed); });
    // Served from the description read at init: no ioctl at all.
    benchmark::RegisterBenchmark("qzmlMemoryGetTotal", [](benchmark::State &st) { libraryCall(st, memoryTotal); });
    return qzbench::runWithRatios(
        argc, argv, {{"qzmlGpuGetTemperature", "ioctl/temperature"}, {"qzmlMemoryGetUsed", "ioctl/memory_usage"}});
}
