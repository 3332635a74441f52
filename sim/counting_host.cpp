#include "sim/counting_host.h"

#include <atomic>
#include <mutex>

namespace qzsim {

using qzmp::linux_::FsUse;
using qzmp::linux_::FsView;
using qzmp::linux_::KernelIo;

class CountingHost::View final : public FsView {
public:
    explicit View(std::shared_ptr<FsView> inner) : inner_(std::move(inner)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[{logical, use}];
        }
        return inner_->toHost(logical, use);
    }
    std::string toLogical(const std::string &host) const override { return inner_->toLogical(host); }
    int access(const std::string &logical, int mode) const override { return inner_->access(logical, mode); }

    std::map<PathUse, uint64_t> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

private:
    std::shared_ptr<FsView> inner_;
    mutable std::mutex mutex_;
    mutable std::map<PathUse, uint64_t> counts_;
};

class CountingHost::Kernel final : public KernelIo {
public:
    explicit Kernel(std::shared_ptr<KernelIo> inner) : inner_(std::move(inner)) {}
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
    // The clock is read from user space, not by a system call.
    uint64_t nowMs() override { return inner_->nowMs(); }

    uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

private:
    void count() { calls_.fetch_add(1, std::memory_order_relaxed); }
    std::shared_ptr<KernelIo> inner_;
    std::atomic<uint64_t> calls_{0};
};

CountingHost::CountingHost()
    : plain_(qzmp::linux_::detail::currentHost()),
      view_(std::make_shared<View>(plain_.fs)),
      kernel_(std::make_shared<Kernel>(plain_.kernel)) {
    qzmp::linux_::detail::installHost({view_, kernel_, plain_.programs});
}

CountingHost::~CountingHost() { qzmp::linux_::detail::installHost(plain_); }

std::map<CountingHost::PathUse, uint64_t> CountingHost::paths() const { return view_->counts(); }

uint64_t CountingHost::fsCalls() const {
    uint64_t n = 0;
    for (const auto &[what, count] : view_->counts()) n += count;
    return n;
}

uint64_t CountingHost::kernelCalls() const { return kernel_->calls(); }

}  // namespace qzsim
