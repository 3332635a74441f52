// How start-up grows with the node: qzmlLibraryInit and qzmlLibraryShutDown on
// a simulated node of 1, 8, 64 and 256 GPUs (the node is laid out once,
// untimed).  Beside the time, one start-up is counted before the timed loop:
// the ioctls the driver receives, the kernel I/O calls (device opens, closes,
// ioctls and the like) and the file-system calls (each open, stat, directory
// listing or link read of one path), all per GPU; and the heap allocations of
// one qzmlLibraryInit after that (each operator new, which this program
// replaces to count them), per GPU.  These counts are deterministic.
//
// `startup_over_ioctl` sets the start-up per GPU against the bare simulated
// ioctl under a query (the temperature frame the library sent, replayed
// straight into the simulated misc node, as bench_queries measures it): one
// start-up between two batches of bare ioctls in one loop, each timed on its
// own, so that the ratio comes from one machine state.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "sim/counting_host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

// Every operator new of this process is counted while `countingAllocs` is set.
std::atomic<bool> countingAllocs{false};
std::atomic<uint64_t> allocCount{0};

void *allocate(std::size_t size) {
    if (countingAllocs.load(std::memory_order_relaxed)) allocCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The plain forms: the array and nothrow forms of libstdc++ call this one, and
// its operator delete frees what malloc gave.
void *operator new(std::size_t size) {
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}
// g++ follows the pointer of a delete back to a new and takes the free below
// for a mismatch: this operator new gets its memory from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
    uint64_t ioctls = 0, kernelCalls = 0, fsCalls = 0, allocs = 0;
};

// One start-up and shut-down with the host's calls counted, then one
// start-up with its allocations counted.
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
    // The allocations of qzmlLibraryInit alone, in a process that started up
    // and shut down once already.
    QzmlLibrary *library = nullptr;
    allocCount.store(0);
    countingAllocs.store(true);
    const QzmlReturn code = qzmlLibraryInit(&library);
    countingAllocs.store(false);
    out->allocs = allocCount.load();
    if (code != QZML_SUCCESS) return false;
    qzmlLibraryShutDown(library);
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
    state.counters["allocs/gpu"] = static_cast<double>(counts.allocs) / n;
}

}  // namespace

// The temperature interface, as the simulated driver lists it.
constexpr uint16_t kTemperatureIntf = 56;

// The frame of one temperature query of GPU 0, as the library sent it, and a
// descriptor of the simulated misc node to send it again on.
struct BareIoctl {
    qzsim::Bytes frame;
    int fd = -1;
    qzsim::MiscNodeKernel *kernel = nullptr;

    bool capture(qzdemo::SimulatedNode &node) {
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return false;
        QzmlDevice *device = nullptr;
        QzmlGpu *gpu = nullptr;
        unsigned int degrees = 0;
        node.kernel().clearLog();
        const bool queried = qzmlLibraryInitDeviceByIndex(library, 0, &device) == QZML_SUCCESS &&
                             qzmlDeviceInitGpu(device, &gpu) == QZML_SUCCESS &&
                             qzmlGpuGetTemperature(gpu, &degrees) == QZML_SUCCESS;
        qzmlLibraryShutDown(library);
        const auto sent = node.kernel().commands(kTemperatureIntf);
        node.kernel().clearLog();
        if (!queried || sent.empty()) return false;
        frame = sent.back().sent;
        kernel = &node.kernel();
        fd = kernel->open("/dev/qzgpu.0", O_RDWR | O_CLOEXEC);
        return fd >= 0;
    }
    ~BareIoctl() {
        if (fd >= 0) kernel->close(fd);
    }
    int send() { return kernel->ioctl(fd, qzsim::kFrameCode, frame.data()); }
};

// The least a start-up does per GPU, in the same machine state: the host
// requests it must make for each GPU, each walked from the driver directory
// held open (the lstat of the SR-IOV link, and as the link is not there the
// stat of the driver directory's path that tells that the one held was not
// replaced; the misc directory listed by an open, reads to the end and a
// close; the device id file read by an open, positioned reads to the end and a
// close) and its eight ioctls: the frames a start-up sent to the first GPU,
// replayed in order on a descriptor of the simulated misc node opened for
// them.  Nothing is parsed, built or logged.
struct FloorPass {
    std::string driverDir;
    std::vector<std::string> physfn, misc, device;
    std::vector<qzsim::Request> frames;
    qzsim::MiscNodeKernel *kernel = nullptr;
    std::string nodePath;

    // False when a start-up did not send the first GPU its eight requests.
    bool capture(qzdemo::SimulatedNode &node) {
        node.kernel().clearLog();
        QzmlLibrary *library = nullptr;
        if (qzmlLibraryInit(&library) != QZML_SUCCESS) return false;
        qzmlLibraryShutDown(library);
        const auto sent = node.kernel().requests();
        node.kernel().clearLog();
        if (sent.empty()) return false;
        for (const auto &r : sent)
            if (r.node == sent.front().node) frames.push_back(r);
        kernel = &node.kernel();
        nodePath = "/dev/qzgpu." + std::to_string(sent.front().node);
        return frames.size() == 8;
    }
    explicit FloorPass(const qzdemo::SimulatedNode &node) : driverDir(node.root() + "/sys/bus/pci/drivers/qzgpu") {
        for (unsigned i = 0; i < node.gpuCount(); ++i) {
            const std::string entry = node.pciAddress(i);
            physfn.push_back(entry + "/physfn");
            misc.push_back(entry + "/misc");
            device.push_back(entry + "/device");
        }
    }
    // False when a request did not answer as a start-up needs.
    bool run() const {
        alignas(8) char buf[8192];
        qzsim::Bytes frame;
        const int dir = ::open(driverDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        bool ok = dir >= 0;
        for (size_t i = 0; i < misc.size() && ok; ++i) {
            struct stat st {};
            ok &= ::fstatat(dir, physfn[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
            ok &= ::stat(driverDir.c_str(), &st) == 0;
            int fd = ::openat(dir, misc[i].c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
            ok &= fd >= 0;
            while (::getdents64(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
            fd = ::openat(dir, device[i].c_str(), O_RDONLY | O_CLOEXEC);
            ok &= fd >= 0;
            for (off_t at = 0;;) {
                const ssize_t n = ::pread(fd, buf, sizeof buf, at);
                if (n <= 0) break;
                at += n;
            }
            ::close(fd);
            fd = kernel->open(nodePath, O_RDWR | O_CLOEXEC);
            ok &= fd >= 0;
            for (const auto &r : frames) {
                frame = r.sent;
                benchmark::DoNotOptimize(kernel->ioctl(fd, r.code, frame.data()));
            }
            kernel->close(fd);
        }
        if (dir >= 0) ::close(dir);
        return ok;
    }
};

// Per iteration one start-up (qzmlLibraryInit alone: the device count that
// checks it and the shut-down are outside the timed part) between two halves
// of a batch of bare ioctls, 32 per GPU and at least 256, so that the ioctls
// are timed on both sides of the start-up; the time column is that of the
// whole iteration, shut-down included.
void startupOverIoctl(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const auto gpus = static_cast<unsigned>(state.range(0));
    const int half = static_cast<int>(std::max(128u, 16 * gpus));
    qzdemo::SimulatedNode node(gpus);
    qzbench::quietConsole();
    BareIoctl bare;
    if (!bare.capture(node)) {
        state.SkipWithError("the library sent no temperature frame to replay");
        return;
    }
    FloorPass floor(node);
    if (!floor.capture(node)) {
        state.SkipWithError("a start-up did not send the first GPU its eight requests");
        return;
    }
    Clock::duration startUp{}, ioctl{}, floorTime{};
    int64_t startUps = 0, ioctls = 0;
    const auto sendHalf = [&]() {
        const auto t = Clock::now();
        for (int i = 0; i < half; ++i) benchmark::DoNotOptimize(bare.send());
        ioctl += Clock::now() - t;
        ioctls += half;
        node.kernel().clearLog();
    };
    for (auto _ : state) {
        sendHalf();
        QzmlLibrary *library = nullptr;
        const auto t0 = Clock::now();
        const QzmlReturn code = qzmlLibraryInit(&library);
        const auto t1 = Clock::now();
        unsigned int count = 0;
        const bool found =
            code == QZML_SUCCESS && qzmlLibraryCountDevice(library, &count) == QZML_SUCCESS && count == gpus;
        if (code == QZML_SUCCESS) qzmlLibraryShutDown(library);
        if (!found) {
            state.SkipWithError("the library did not find every simulated GPU");
            break;
        }
        node.kernel().clearLog();
        startUp += t1 - t0;
        ++startUps;
        sendHalf();
        const auto f0 = Clock::now();
        const bool floorOk = floor.run();
        floorTime += Clock::now() - f0;
        node.kernel().clearLog();
        if (!floorOk) {
            state.SkipWithError("the simulated node did not answer the least start-up's requests");
            break;
        }
    }
    if (startUps == 0) return;
    const auto ns = [](Clock::duration d, int64_t n) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
    };
    const double perGpu = ns(startUp, startUps) / static_cast<double>(gpus);
    const double ioctlNs = ns(ioctl, ioctls);
    state.counters["per_gpu"] = perGpu;  // ns
    state.counters["ioctl_ns"] = ioctlNs;
    state.counters["ratio"] = ioctlNs > 0 ? perGpu / ioctlNs : 0.0;
    const double floorPerGpu = ns(floorTime, startUps) / static_cast<double>(gpus);
    state.counters["floor_ratio"] = ioctlNs > 0 ? floorPerGpu / ioctlNs : 0.0;
}

BENCHMARK(initShutDown)->ArgName("gpus")->Arg(1)->Arg(8)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(startupOverIoctl)
    ->Name("startup_over_ioctl")
    ->ArgName("gpus")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) { return qzbench::runWithRatios(argc, argv, {}); }
