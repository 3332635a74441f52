// What a user of the sim build can make the simulated driver do to one GPU
// while the library runs: refuse its commands (its access taken away) and
// hold a device reset of it at the driver until told to let it end.  It sits
// between the library and the misc nodes' kernel I/O and hands every other
// call on unchanged.
//
//   auto controls = std::make_shared<qzdemo::NodeControls>(kernel);
//   node.install(controls);
//   controls->takeAccess(1, true);   // GPU 1's commands answer "access failed"
//   controls->holdNextReset(0, id);  // the next device reset of GPU 0 that
//                                    // thread `id` sends waits
//   controls->awaitHeldReset(...);   // ... at the driver, once answered
//   controls->releaseReset();        // and goes on
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/cml/linux/host.h"

namespace qzdemo {

class NodeControls final : public qzmp::linux_::KernelIo {
public:
    explicit NodeControls(std::shared_ptr<qzmp::linux_::KernelIo> inner) : inner_(std::move(inner)) {}

    // While taken, every command frame sent to misc node `gpu` is answered by
    // the driver with its access-failure status and reaches nothing; the
    // node's descriptors stay open, so giving it back makes the same
    // descriptors answer as before.  False when the access was so already.
    bool takeAccess(unsigned gpu, bool taken);

    // The next device reset sent to misc node `gpu` by thread `from` (by any
    // thread when `from` is the empty id) is answered by the driver and then
    // held: the call that sent it returns only after releaseReset.  Resets of
    // other threads go on as usual.  A new hold replaces one not yet taken.
    void holdNextReset(unsigned gpu, std::thread::id from = {});
    // Waits until the reset armed by the last holdNextReset is held (true),
    // or until `gaveUp` turns true (false, and the hold is disarmed: it takes
    // no later reset); `gaveUp` is checked whenever resetNotify is called.
    bool awaitHeldReset(const std::function<bool()> &gaveUp);
    // Wakes awaitHeldReset to check its condition again.
    void resetNotify();
    // Lets the reset of the last hold go on (or disarms it, not yet held).
    void releaseReset();

    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        return inner_->mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void *addr, size_t length) override { return inner_->munmap(addr, length); }
    int nanosleep(const timespec *req, timespec *rem) override { return inner_->nanosleep(req, rem); }
    int epollCreate() override { return inner_->epollCreate(); }
    int epollCtl(int epfd, int op, int fd, struct epoll_event *event) override {
        return inner_->epollCtl(epfd, op, fd, event);
    }
    int epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) override {
        return inner_->epollWait(epfd, events, maxEvents, timeoutMs);
    }
    uint64_t nowMs() override { return inner_->nowMs(); }

private:
    std::shared_ptr<qzmp::linux_::KernelIo> inner_;
    // Set by the first control: until then every call goes straight on.
    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, unsigned> nodes_;  // descriptor -> misc node number
    std::set<unsigned> taken_;
    // One hold: armed, then taken by the reset it matches, held once the
    // driver answered it, released.  The call it holds waits on its own
    // record, which a later hold does not touch.
    struct Hold {
        unsigned gpu;
        std::thread::id from;
        bool taken = false;
        bool held = false;
        bool released = false;
    };
    std::shared_ptr<Hold> hold_;  // the last armed, until released
};

}  // namespace qzdemo
