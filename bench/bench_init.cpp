// How start-up grows with the node: qzmlLibraryInit and qzmlLibraryShutDown on
// a simulated node of 1, 8 and 64 GPUs (the node is laid out once, untimed).
// Beside the time, one start-up is counted before the timed loop: the ioctls
// the driver receives, the kernel I/O calls (device opens, closes, ioctls and
// the like) and the file-system calls (each open, stat, directory listing or
// link read of one path), all per GPU.  These counts are deterministic.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "include/qzml.h"
#include "platform/cml/linux/host.h"
#include "sim/libqzml_sim/sim_node.h"
#include "sim/misc/misc_node.h"

namespace {

using qzmp::linux_::FsUse;
using qzmp::linux_::KernelIo;

// Counts the paths handed to the host.
class CountingView final : public qzmp::linux_::FsView {
public:
    explicit CountingView(std::shared_ptr<FsView> inner) : inner_(std::move(inner)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        calls.fetch_add(1, std::memory_order_relaxed);
        return inner_->toHost(logical, use);
    }
    std::string toLogical(const std::string &host) const override { return inner_->toLogical(host); }
    int access(const std::string &logical, int mode) const override { return inner_->access(logical, mode); }

    mutable std::atomic<uint64_t> calls{0};

private:
    std::shared_ptr<FsView> inner_;
};

// Counts the kernel I/O calls that are system calls.
class CountingKernel final : public KernelIo {
public:
    explicit CountingKernel(std::shared_ptr<KernelIo> inner) : inner_(std::move(inner)) {}
    int open(const std::string &path, int flags) override { return count(), inner_->open(path, flags); }
    int close(int fd) override { return count(), inner_->close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override { return count(), inner_->ioctl(fd, request, arg); }
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        return count(), inner_->mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void *addr, size_t length) override { return count(), inner_->munmap(addr, length); }
    int nanosleep(const timespec *req, timespec *rem) override { return count(), inner_->nanosleep(req, rem); }
    int epollCreate() override { return count(), inner_->epollCreate(); }
    int epollCtl(int epfd, int op, int fd, struct epoll_event *event) override {
        return count(), inner_->epollCtl(epfd, op, fd, event);
    }
    int epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) override {
        return count(), inner_->epollWait(epfd, events, maxEvents, timeoutMs);
    }
    uint64_t nowMs() override { return inner_->nowMs(); }

    std::atomic<uint64_t> calls{0};

private:
    void count() { calls.fetch_add(1, std::memory_order_relaxed); }
    std::shared_ptr<KernelIo> inner_;
};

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

// One start-up and shut-down with the host's parts counted.
bool countOne(qzdemo::SimulatedNode &node, StartUpCounts *out) {
    namespace detail = qzmp::linux_::detail;
    const detail::HostParts plain = detail::currentHost();
    auto view = std::make_shared<CountingView>(plain.fs);
    auto kernel = std::make_shared<CountingKernel>(plain.kernel);
    detail::installHost({view, kernel, plain.programs});
    node.kernel().clearLog();
    const bool ok = startAndStop(node.gpuCount());
    detail::installHost(plain);
    out->ioctls = node.kernel().requestCount();
    out->kernelCalls = kernel->calls.load();
    out->fsCalls = view->calls.load();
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
