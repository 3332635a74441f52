// One performance-monitor sample (`qzmlPfmSampleGet`) on a simulated WB2 GPU sampling
// group 1, with 1, 8 or 64 instance cells (8 per core; one: the first place of the first
// core only), beside a memcpy of the bytes the sample dumped.  The engine runs against the fake user-mode driver
// library and its fake firmware: before every sample the firmware writes one sample of the cell's stride into every
// ring, as it does once per sampling period, and the sample dumps and parses those.  Each iteration times the sample
// and then a batch of memcpys of as many bytes (from the rings' slots to a buffer), each on its own clock, so both see
// the same machine state; `over_memcpy` is the first over the second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/pfm_node.h"
#include "include/qzml.h"
#include "src/perf_monitor.h"
#include "tests/src/forwarding_pfm_engine.h"

namespace {

constexpr uint32_t kStride = qzbench::PfmNode::kStride;
constexpr int kCopies = 16;  // memcpys per iteration, for a clock reading long enough

// The library's engine, configured with the first `cells` places only (a WB2 core has 8
// places for the group): everything else goes to the engine unchanged.
class FirstCells final : public pfmtest::ForwardingEngine {
public:
    FirstCells(uint32_t gpuIndex, uint32_t cells) : ForwardingEngine(gpuIndex), left_(cells) {}

    uint32_t addPfmCoreConfig(const CoreConfig &config) override {
        CoreConfig kept{config.coreId, {}};
        for (const WrapperConfig &w : config.wrappers) {
            WrapperConfig k{w.wrapperId, {}};
            for (const InstanceConfig &i : w.instances)
                if (left_ > 0) {
                    k.instances.push_back(i);
                    --left_;
                }
            if (!k.instances.empty()) kept.wrappers.push_back(std::move(k));
        }
        return ForwardingEngine::addPfmCoreConfig(kept);
    }

private:
    uint32_t left_;
};

// The monitor's engine made as FirstCells for as long as it lives.
struct FirstCellsFactory {
    explicit FirstCellsFactory(uint32_t cells)
        : previous(qzml::setPfmEngineFactory(
              [cells](uint32_t gpuIndex) { return std::make_unique<FirstCells>(gpuIndex, cells); })) {}
    ~FirstCellsFactory() { qzml::setPfmEngineFactory(previous); }
    qzml::PfmEngineFactory previous;
};

void pfmSample(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const int cells = static_cast<int>(state.range(0));
    const unsigned cores = static_cast<unsigned>((cells + 7) / 8);
    const FirstCellsFactory factory(static_cast<uint32_t>(cells));
    qzbench::PfmNode s;
    if (const char *failed = s.open(cores)) {
        state.SkipWithError(failed);
        return;
    }
    if (s.cells() != cells) {
        state.SkipWithError(("the firmware samples " + std::to_string(s.cells()) + " cells").c_str());
        return;
    }
    const size_t bytes = size_t{kStride} * static_cast<size_t>(cells);
    std::vector<unsigned char> from(bytes), to(bytes);
    for (size_t i = 0; i < bytes; i += kStride) std::memcpy(&from[i], s.written().data(), kStride);

    Clock::duration sampled{}, copied{};
    int64_t samples = 0;
    for (auto _ : state) {
        s.pushSamples();
        const auto t0 = Clock::now();
        const QzmlReturn rc = qzmlPfmSampleGet(s.device, s.sample);
        const auto t1 = Clock::now();
        for (int k = 0; k < kCopies; ++k) {
            benchmark::DoNotOptimize(from.data());
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        copied += Clock::now() - t1;
        sampled += t1 - t0;
        ++samples;
        if (rc != QZML_SUCCESS) {
            state.SkipWithError("a sample failed");
            return;
        }
    }
    if (samples == 0) return;
    const auto ns = [](Clock::duration d, double n) { return std::chrono::duration<double, std::nano>(d).count() / n; };
    const double sampleNs = ns(sampled, static_cast<double>(samples));
    const double memcpyNs = ns(copied, static_cast<double>(samples) * kCopies);
    state.counters["sample_ns"] = sampleNs;
    state.counters["memcpy_ns"] = memcpyNs;
    state.counters["over_memcpy"] = memcpyNs > 0 ? sampleNs / memcpyNs : 0.0;
    state.counters["bytes/cell"] = kStride;
}

// The process's resident size (VmRSS of /proc/self/status) in MiB.
double residentMiB() {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return static_cast<double>(kib) / 1024.0;
}

// What one sampled GPU of 8 cells adds to the resident size, in MiB: `started` the library's
// start-up and the monitor's start, and over the size then `polled` after 2,100 samples
// that each read one new sample a cell, as a monitor read at every poll does (by then the
// firmware has written each ring round once: more than its 2,048 slots), and `filled`
// once the rings were written full again unread and the samples worked the backlog off,
// each dump buffer then filled whole once.  Two GPUs add twice as much.
void pfmResident(benchmark::State &state) {
    constexpr int kPolls = 2100, kFill = 2100, kDrainLimit = 1000;
    for (auto _ : state) {
        const double before = residentMiB();
        qzbench::PfmNode s;
        if (const char *failed = s.open(1)) {
            state.SkipWithError(failed);
            return;
        }
        const double started = residentMiB();
        for (int i = 0; i < kPolls; ++i) {
            s.pushSamples();
            if (qzmlPfmSampleGet(s.device, s.sample) != QZML_SUCCESS) {
                state.SkipWithError("a sample failed");
                return;
            }
        }
        const double polled = residentMiB();
        for (int i = 0; i < kFill; ++i) s.pushSamples();
        int drained = 0;
        while (drained < kDrainLimit && qzmlPfmSampleGet(s.device, s.sample) != QZML_SUCCESS) ++drained;
        if (drained == 0 || drained == kDrainLimit) {
            state.SkipWithError("the full rings did not overrun and drain");
            return;
        }
        state.counters["started_MiB"] = started - before;
        state.counters["polled_MiB"] = polled - started;
        state.counters["filled_MiB"] = residentMiB() - started;
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("pfm_sample", pfmSample)->ArgName("cells")->Arg(1)->Arg(8)->Arg(64);
    benchmark::RegisterBenchmark("pfm_resident", pfmResident)->Iterations(1);
    return qzbench::runWithRatios(argc, argv, {});
}
