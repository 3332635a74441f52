// One performance-monitor sample (`qzmlPfmSampleGet`) on a simulated WB2 GPU sampling
// group 1, with 1, 8 or 64 instance cells (8 per core; one: the first place of the first
// core only), beside a memcpy of the bytes the sample dumped.  The engine runs against the fake user-mode driver
// library and its fake firmware: before every sample the firmware writes one sample of the cell's stride into every
// ring, as it does once per sampling period, and the sample dumps and parses those.  Each iteration times the sample
// and then a batch of memcpys of as many bytes (from the rings' slots to a buffer), each on its own clock, so both see
// the same machine state; `over_memcpy` is the first over the second.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sim/description.h"
#include "sim/misc/misc_node.h"
#include "sim/node.h"
#include "src/perf_monitor.h"
#include "src/pfm/platform/pfm_host.h"
#include "tests/src/forwarding_pfm_engine.h"

#define PFM_STR2(x) #x
#define PFM_STR(x) PFM_STR2(x)

namespace {

constexpr unsigned kGroup = 1;     // the group of the busy metric
constexpr uint32_t kStride = 512;  // bytes of one sample of the group's cells
constexpr uint32_t kWord = 22;     // the group's counter in the sample
constexpr int kCopies = 16;        // memcpys per iteration, for a clock reading long enough

// The fake driver library's controls, from the copy the engine loads (by path).
struct FakeFirmware {
    void *handle = nullptr;
    void (*reset)() = nullptr;
    int (*instanceCount)() = nullptr;
    int (*pushSample)(int index, const void *sample, uint32_t stride) = nullptr;

    bool open() {
        handle = dlopen(QZ_BENCH_DRIVER_LIBRARY, RTLD_NOW);
        if (handle == nullptr) return false;
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "simdrm_reset"));
        instanceCount = reinterpret_cast<int (*)()>(dlsym(handle, "simdrm_instance_count"));
        pushSample = reinterpret_cast<int (*)(int, const void *, uint32_t)>(dlsym(handle, "simdrm_push_sample"));
        return reset != nullptr && instanceCount != nullptr && pushSample != nullptr;
    }
};

// The library's engine, configured with the first `cells` places only (a WB2 core has 8
// places for the group): everything else goes to the engine unchanged.
class FirstCells final : public pfmtest::ForwardingEngine {
public:
    FirstCells(uint32_t gpuIndex, uint32_t cells) : ForwardingEngine(gpuIndex), left_(cells) {}

    uint32_t addPfmCoreConfig(uint32_t core, const std::vector<WrapperConfig> &wrappers) override {
        std::vector<WrapperConfig> kept;
        for (const WrapperConfig &w : wrappers) {
            WrapperConfig k{w.wrapper, {}};
            for (const InstanceConfig &i : w.instances)
                if (left_ > 0) {
                    k.instances.push_back(i);
                    --left_;
                }
            if (!k.instances.empty()) kept.push_back(std::move(k));
        }
        return ForwardingEngine::addPfmCoreConfig(core, kept);
    }

private:
    uint32_t left_;
};

// One simulated WB2 GPU whose render node reports `cores` cores, sampling `cells` cells.
struct Session {
    std::shared_ptr<qzsim::MiscNodeKernel> kernel = std::make_shared<qzsim::MiscNodeKernel>();
    qzsim::Node node{qzsim::Node::Loaded, false};
    FakeFirmware firmware;
    QzmlLibrary *library = nullptr;
    QzmlDevice *device = nullptr;
    QzmlPfmSample *sample = nullptr;
    bool started = false;

    qzml::PfmEngineFactory previous;

    bool open(benchmark::State &state, unsigned cores, uint32_t cells) {
        qzbench::quietConsole();
        if (!firmware.open()) {
            state.SkipWithError("the fake driver library did not load");
            return false;
        }
        pfm::host::setDriverLibrary(QZ_BENCH_DRIVER_LIBRARY);
        node.disableVpu("1\n");
        node.gpu({.addr = "0000:3b:00.0", .family = 3, .misc = {0}});
        kernel->gpu(0).offer(8, 1, 2).handle(
            8, 2, qzsim::description({.node = 0, .sbdf = qzmp::makeSbdf(0, 0x3b, 0, 0), .uuidSeed = 0x10}));
        node.install(kernel);
        char text[160];
        std::snprintf(text, sizeof text, "bus=pci vendor=%s chip=0x301 cores=%u\n", PFM_STR(QZ_PCI_VENDOR_ID), cores);
        node.file("/dev/dri/renderD128", text);
        firmware.reset();
        previous = qzml::setPfmEngineFactory(
            [cells](uint32_t gpuIndex) { return std::make_unique<FirstCells>(gpuIndex, cells); });
        if (qzmlLibraryInit(&library) != QZML_SUCCESS ||
            qzmlLibraryInitDeviceByIndex(library, 0, &device) != QZML_SUCCESS ||
            qzmlPfmSampleAlloc(&sample) != QZML_SUCCESS || qzmlDeviceStartPfm(device, kGroup) != QZML_SUCCESS) {
            state.SkipWithError("the monitor did not start on the simulated GPU");
            return false;
        }
        started = true;
        return true;
    }
    ~Session() {
        if (started) qzmlDeviceStopPfm(device);
        if (sample != nullptr) qzmlPfmSampleFree(sample);
        if (library != nullptr) qzmlLibraryShutDown(library);
        qzml::setPfmEngineFactory(previous);
        pfm::host::setDriverLibrary("");
    }
};

void pfmSample(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const int cells = static_cast<int>(state.range(0));
    const unsigned cores = static_cast<unsigned>((cells + 7) / 8);
    Session s;
    if (!s.open(state, cores, static_cast<uint32_t>(cells))) return;
    if (s.firmware.instanceCount() != cells) {
        state.SkipWithError(("the firmware samples " + std::to_string(s.firmware.instanceCount()) + " cells").c_str());
        return;
    }
    std::vector<unsigned char> written(kStride, 0);
    uint32_t value = 100, cycles = 2000;
    std::memcpy(&written[kWord * 4], &value, 4);
    std::memcpy(&written[kStride - 4], &cycles, 4);
    const size_t bytes = size_t{kStride} * static_cast<size_t>(cells);
    std::vector<unsigned char> from(bytes), to(bytes);
    for (size_t i = 0; i < bytes; i += kStride) std::memcpy(&from[i], written.data(), kStride);

    Clock::duration sampled{}, copied{};
    int64_t samples = 0;
    for (auto _ : state) {
        for (int i = 0; i < cells; ++i) s.firmware.pushSample(i, written.data(), kStride);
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

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("pfm_sample", pfmSample)->ArgName("cells")->Arg(1)->Arg(8)->Arg(64);
    return qzbench::runWithRatios(argc, argv, {});
}
