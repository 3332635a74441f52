/*
 * Wraps the parts of the installed host so that their work is left out of the thread's allocation
 * count, and steadies the logging around it. Most wrappers hold a failing_new::Pause while they
 * forward to the inner object. PausedHost swaps the wrappers in and later restores the originals;
 * the driver library gets the pause functions as callbacks instead. The other classes set
 * process-wide logger hooks in the constructor and clear them in the destructor.
 */
#include "tests/src/alloc/paused_host.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sdk/log.h"
#include "tests/src/alloc/failing_new.h"

namespace pausedhost {

PausedView::PausedView(std::shared_ptr<FsView> inner) : inner_(std::move(inner)) {}

// The inner call runs in its own block so that the pause ends before the return; the explicit copy
// there is then counted and can fail.
std::string PausedView::toHost(const std::string &logical, qzmp::linux_::FsUse use) const {
    std::string host;
    {
        failing_new::Pause pause;
        host = inner_->toHost(logical, use);
    }
    return std::string(host);
}

std::string PausedView::toLogical(const std::string &hostPath) const {
    std::string logical;
    {
        failing_new::Pause pause;
        logical = inner_->toLogical(hostPath);
    }
    return std::string(logical);
}

int PausedView::access(const std::string &logical, int mode) const {
    failing_new::Pause pause;
    return inner_->access(logical, mode);
}

// `inner_` is declared before `nowMs_`, so it is already set when the clock is read; the parameter
// `inner` has been moved from by then.
PausedKernel::PausedKernel(std::shared_ptr<KernelIo> inner) : inner_(std::move(inner)), nowMs_(inner_->nowMs()) {}

int PausedKernel::open(const std::string &path, int flags) {
    failing_new::Pause pause;
    return inner_->open(path, flags);
}

int PausedKernel::close(int fd) {
    failing_new::Pause pause;
    return inner_->close(fd);
}

int PausedKernel::ioctl(int fd, unsigned long request, void *arg) {
    failing_new::Pause pause;
    if (failIoctls.load()) {
        // Set by hand because the inner kernel is not called; the pause's destructor only lowers a
        // counter, so errno survives the return.
        errno = EIO;
        return -1;
    }
    return inner_->ioctl(fd, request, arg);
}

void *PausedKernel::mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    failing_new::Pause pause;
    return inner_->mmap(addr, length, prot, flags, fd, offset);
}

int PausedKernel::munmap(void *addr, size_t length) {
    failing_new::Pause pause;
    return inner_->munmap(addr, length);
}

int PausedKernel::nanosleep(const timespec *req, timespec *) {
    // The extra 1 makes even a pause below a millisecond move the clock: 500000 ns adds 0 + 0 + 1
    // = 1 ms, and 10 ms adds 11. Without it a loop of short pauses would never reach its deadline.
    nowMs_ += static_cast<uint64_t>(req->tv_sec) * 1000 + static_cast<uint64_t>(req->tv_nsec) / 1000000 + 1;
    return 0;
}

int PausedKernel::epollCreate() {
    failing_new::Pause pause;
    return inner_->epollCreate();
}

int PausedKernel::epollCtl(int epfd, int op, int fd, struct epoll_event *event) {
    failing_new::Pause pause;
    return inner_->epollCtl(epfd, op, fd, event);
}

int PausedKernel::epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) {
    failing_new::Pause pause;
    return inner_->epollWait(epfd, events, maxEvents, timeoutMs);
}

uint64_t PausedKernel::nowMs() { return nowMs_.load(); }

PausedPrograms::PausedPrograms(std::shared_ptr<ProgramRunner> inner) : inner_(std::move(inner)) {}

FILE *PausedPrograms::start(const std::string &program, const std::vector<std::string> &argv) {
    failing_new::Pause pause;
    return inner_->start(program, argv);
}

int PausedPrograms::finish(FILE *out) {
    failing_new::Pause pause;
    return inner_->finish(out);
}

// A part the current host lacks stays null in the new one. Without a kernel part `kernel_` is null
// too, and kernel() must not be called.
PausedHost::PausedHost() : plain_(qzmp::linux_::detail::currentHost()) {
    qzmp::linux_::detail::HostParts parts;
    if (plain_.fs) parts.fs = std::make_shared<PausedView>(plain_.fs);
    if (plain_.kernel) parts.kernel = kernel_ = std::make_shared<PausedKernel>(plain_.kernel);
    if (plain_.programs) parts.programs = std::make_shared<PausedPrograms>(plain_.programs);
    qzmp::linux_::detail::installHost(parts);
}

PausedHost::~PausedHost() { qzmp::linux_::detail::installHost(plain_); }

PausedDriverLibrary::PausedDriverLibrary() {
    handle_ = dlopen("libdrm_qzgpu.so", RTLD_NOW);
    // All function pointers stay null here, so loaded() is false and the destructor does nothing.
    if (handle_ == nullptr) return;
    reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "simdrm_reset"));
    scope_ = reinterpret_cast<void (*)(void (*)(), void (*)())>(dlsym(handle_, "simdrm_set_call_scope"));
    count_ = reinterpret_cast<int (*)()>(dlsym(handle_, "simdrm_instance_count"));
    push_ = reinterpret_cast<int (*)(int, const void *, uint32_t)>(dlsym(handle_, "simdrm_push_sample"));
    if (reset_ != nullptr) reset_();
    if (scope_ != nullptr) scope_(&failing_new::enterPause, &failing_new::leavePause);
}

PausedDriverLibrary::~PausedDriverLibrary() {
    // The callbacks go before dlclose(), which only drops one reference: a library still held
    // elsewhere would otherwise keep calling them.
    if (scope_ != nullptr) scope_(nullptr, nullptr);
    if (reset_ != nullptr) reset_();
    if (handle_ != nullptr) dlclose(handle_);
}

// Call only when loaded() is true, as `count_` and `push_` are used unchecked. Each sample is zero
// but for 1200 at bytes 88 and 384 and 2000 in the last word, at byte 508.
void PausedDriverLibrary::pushSamples() const {
    failing_new::Pause pause;
    constexpr uint32_t kStride = 512;
    unsigned char sample[kStride] = {};
    const uint32_t value = 1200, cycles = 2000;
    std::memcpy(sample + 22 * 4, &value, sizeof value);
    std::memcpy(sample + 96 * 4, &value, sizeof value);
    std::memcpy(sample + kStride - 4, &cycles, sizeof cycles);
    for (int i = 0; i < count_(); ++i) push_(i, sample, kStride);
}

LogSink::LogSink() {
    auto &log = qzsdk::logger();
    // The callback is in place before the threshold lets lines through; the destructor goes the
    // other way round.
    log.callback.callback.store(&take);
    log.callback.threshold.store(qzsdk::LOG_TRACE);
}

LogSink::~LogSink() {
    auto &log = qzsdk::logger();
    log.callback.threshold.store(qzsdk::LOG_OFF);
    log.callback.callback.store(nullptr);
}

FixedLogStamps::FixedLogStamps() {
    // int64_t makes the product 64 bits wide; it would overflow a 32-bit int.
    qzsdk::setLogClock([] { return int64_t{1734300000} * 1000000000; });
    qzsdk::setLogThreadId([] { return uint64_t{1}; });
}

FixedLogStamps::~FixedLogStamps() {
    qzsdk::setLogClock(nullptr);
    qzsdk::setLogThreadId(nullptr);
}

void LogSink::take(const char *, uint32_t) { count.fetch_add(1); }

}  // namespace pausedhost
