// The per-call cost of GPU, memory and board queries on one simulated WB2
// GPU, beside the cost of the bare simulated ioctls that serve each of them:
// the frames one library call sends, replayed straight into the simulated misc
// node.
// `paired/...` times batches of library calls and of bare ioctls in turn in
// one loop, so that both see the machine in the same state, and reports their
// ratio: the library's own cost per call, measured in one run.
// `paired_threaded/...` is the same with one more thread alive and idle, as
// in a monitoring agent: with a single thread, libstdc++ changes shared
// pointers' reference counts with plain adds, with two it needs atomic ones.
#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The frames that one library call sends, in order, and a descriptor of the
// simulated node to replay them on.  `intf` is the interface the call is
// about: a call that sent none of it did not reach the driver as it should.
struct Replay {
    std::vector<qzsim::Bytes> frames;
    int fd = -1;

    template <typename Call>
    bool open(benchmark::State &state, Session &s, uint16_t intf, Call call) {
        s.node.kernel().clearLog();
        (void)call(s);
        if (s.node.kernel().commands(intf).empty()) {
            state.SkipWithError("the library sent no frame of the interface");
            return false;
        }
        for (const auto &request : s.node.kernel().requests()) frames.push_back(request.sent);
        fd = s.node.kernel().open("/dev/qzgpu.0", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("the simulated misc node did not open");
            return false;
        }
        s.node.kernel().clearLog();
        return true;
    }
    int send(Session &s) {
        int rc = 0;
        for (auto &frame : frames) rc |= s.node.kernel().ioctl(fd, qzsim::kFrameCode, frame.data());
        return rc;
    }
};

template <typename Call>
void bareIoctl(benchmark::State &state, uint16_t intf, Call call) {
    Session s;
    Replay replay;
    if (!s.open(state) || !replay.open(state, s, intf, call)) return;
    int64_t done = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(replay.send(s));
        s.keepLogSmall(state, ++done);
    }
    s.node.kernel().close(replay.fd);
    s.report(state);
}

// A thread that does nothing but wait until it is destroyed.
class IdleThread {
public:
    IdleThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              ended_.wait(lock, [this] { return end_; });
          }) {}
    ~IdleThread() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            end_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    IdleThread(const IdleThread &) = delete;
    IdleThread &operator=(const IdleThread &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool end_ = false;
    std::thread thread_;  // last: started once the rest is built
};

// Per iteration, a batch of library calls and then a batch of bare ioctls,
// each batch timed on its own; the time column is that of both batches.  With
// `idle`, one idle thread lives from before the library opens until the end.
template <typename Call>
void paired(benchmark::State &state, uint16_t intf, Call call, bool idle = false) {
    constexpr int kBatch = 256;
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<IdleThread> idler;
    if (idle) idler = std::make_unique<IdleThread>();
    Session s;
    Replay replay;
    if (!s.open(state) || !replay.open(state, s, intf, call)) return;
    Clock::duration library{}, bare{};
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(call(s));
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(replay.send(s));
        library += t1 - t0;
        bare += Clock::now() - t1;
        calls += kBatch;
        state.PauseTiming();
        s.node.kernel().clearLog();
        state.ResumeTiming();
    }
    s.node.kernel().close(replay.fd);
    if (calls == 0) return;
    const auto ns = [calls](Clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(calls);
    };
    state.counters["library_ns"] = ns(library);
    state.counters["ioctl_ns"] = ns(bare);
    state.counters["ratio"] = ns(bare) > 0 ? ns(library) / ns(bare) : 0.0;
    state.counters["ioctls"] = static_cast<double>(replay.frames.size());
}

QzmlReturn temperature(Session &s) {
    unsigned int v = 0;
    return qzmlGpuGetTemperature(s.gpu, &v);
}
QzmlReturn memoryUsed(Session &s) {
    unsigned long long v = 0;
    return qzmlMemoryGetUsed(s.memory, &v);
}
QzmlReturn power(Session &s) {
    unsigned int v = 0;
    return qzmlDeviceGetPowerUsage(s.device, &v);
}
QzmlReturn utilization(Session &s) {
    unsigned int v = 0;
    return qzmlGpuGetUtilization(s.gpu, &v);
}
QzmlReturn fanSpeed(Session &s) {
    unsigned int v = 0;
    return qzmlDeviceGetFanSpeed(s.device, 0, &v);
}
QzmlReturn pciInfo(Session &s) {
    QzmlPciInfo v;
    return qzmlDeviceGetPciInfo(s.device, &v);
}
QzmlReturn memoryTotal(Session &s) {
    unsigned long long v = 0;
    return qzmlMemoryGetTotal(s.memory, &v);
}

// The other queries that a monitoring agent asks every round, with the
// interface each is about.  The fan speed asks the fan count first; the
// node's GPUs have no fans, so the call ends there (4) and sends that frame
// alone.
struct BoardQuery {
    const char *name;
    uint16_t intf;
    QzmlReturn (*call)(Session &);
};
constexpr BoardQuery kBoardQueries[] = {
    {"power", 55, power},
    {"utilization", 2, utilization},
    {"fan_speed", 53, fanSpeed},
    {"pci_info", 6, pciInfo},
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("qzmlGpuGetTemperature", [](benchmark::State &st) { libraryCall(st, temperature); });
    benchmark::RegisterBenchmark("ioctl/temperature",
                                 [](benchmark::State &st) { bareIoctl(st, kTemperatureIntf, temperature); });
    benchmark::RegisterBenchmark("qzmlMemoryGetUsed", [](benchmark::State &st) { libraryCall(st, memoryUsed); });
    benchmark::RegisterBenchmark("ioctl/memory_usage",
                                 [](benchmark::State &st) { bareIoctl(st, kMemoryUsageIntf, memoryUsed); });
    benchmark::RegisterBenchmark("paired/temperature",
                                 [](benchmark::State &st) { paired(st, kTemperatureIntf, temperature); });
    benchmark::RegisterBenchmark("paired/memory_usage",
                                 [](benchmark::State &st) { paired(st, kMemoryUsageIntf, memoryUsed); });
    for (const auto &q : kBoardQueries)
        benchmark::RegisterBenchmark((std::string("paired/") + q.name).c_str(),
                                     [q](benchmark::State &st) { paired(st, q.intf, q.call); });
    // Served from the description read at init: no ioctl at all.
    benchmark::RegisterBenchmark("qzmlMemoryGetTotal", [](benchmark::State &st) { libraryCall(st, memoryTotal); });
    // Last: once a second thread has started, the C library counts the
    // process as multi-threaded for good, and so every benchmark after these.
    benchmark::RegisterBenchmark("paired_threaded/temperature",
                                 [](benchmark::State &st) { paired(st, kTemperatureIntf, temperature, true); });
    benchmark::RegisterBenchmark("paired_threaded/memory_usage",
                                 [](benchmark::State &st) { paired(st, kMemoryUsageIntf, memoryUsed, true); });
    for (const auto &q : kBoardQueries)
        benchmark::RegisterBenchmark((std::string("paired_threaded/") + q.name).c_str(),
                                     [q](benchmark::State &st) { paired(st, q.intf, q.call, true); });
    // The ratio is that of the paired runs: two benchmarks run one after the
    // other can each meet the machine in another state.
    return qzbench::runWithRatios(argc, argv, {});
}
