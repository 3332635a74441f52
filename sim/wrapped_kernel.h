// Kernel I/O that hands every call on to the kernel I/O it wraps, with an
// object of type `Around` alive for the length of each call: it is made from
// the wrapper's `state` (an `Around::State`) and the call's kind before the
// call goes on, and destroyed after it returns or throws.  What a wrapper does
// around the calls, counting them, pausing something, failing one, is its
// `Around` alone.
//
//   struct Count {
//       using State = std::atomic<uint64_t>;
//       Count(State &calls, qzsim::KernelCall) { ++calls; }
//   };
//   auto kernel = std::make_shared<qzsim::WrappedKernel<Count>>(plain.kernel);
//   ... kernel->state.load() ...
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/cml/linux/host.h"

namespace qzsim {

enum class KernelCall { Open, Close, Ioctl, Mmap, Munmap, Nanosleep, EpollCreate, EpollCtl, EpollWait, NowMs };

template <typename Around>
class WrappedKernel final : public qzmp::linux_::KernelIo {
public:
    explicit WrappedKernel(std::shared_ptr<KernelIo> inner) : inner_(std::move(inner)) {}

    typename Around::State state{};

    int open(const std::string &path, int flags) override {
        const Around around(state, KernelCall::Open);
        return inner_->open(path, flags);
    }
    int close(int fd) override {
        const Around around(state, KernelCall::Close);
        return inner_->close(fd);
    }
    int ioctl(int fd, unsigned long request, void *arg) override {
        const Around around(state, KernelCall::Ioctl);
        return inner_->ioctl(fd, request, arg);
    }
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        const Around around(state, KernelCall::Mmap);
        return inner_->mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void *addr, size_t length) override {
        const Around around(state, KernelCall::Munmap);
        return inner_->munmap(addr, length);
    }
    int nanosleep(const timespec *req, timespec *rem) override {
        const Around around(state, KernelCall::Nanosleep);
        return inner_->nanosleep(req, rem);
    }
    int epollCreate() override {
        const Around around(state, KernelCall::EpollCreate);
        return inner_->epollCreate();
    }
    int epollCtl(int epfd, int op, int fd, struct epoll_event *event) override {
        const Around around(state, KernelCall::EpollCtl);
        return inner_->epollCtl(epfd, op, fd, event);
    }
    int epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) override {
        const Around around(state, KernelCall::EpollWait);
        return inner_->epollWait(epfd, events, maxEvents, timeoutMs);
    }
    uint64_t nowMs() override {
        const Around around(state, KernelCall::NowMs);
        return inner_->nowMs();
    }

private:
    std::shared_ptr<KernelIo> inner_;
};

}  // namespace qzsim
