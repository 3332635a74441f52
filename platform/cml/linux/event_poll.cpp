// The production polling and clock calls of the kernel I/O seam.
#include <sys/epoll.h>

#include <chrono>

#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// Close-on-exec keeps programs started by this process from inheriting the descriptor.
int KernelIo::epollCreate() { return ::epoll_create1(EPOLL_CLOEXEC); }

int KernelIo::epollCtl(int epfd, int op, int fd, struct epoll_event *event) { return ::epoll_ctl(epfd, op, fd, event); }

// Does not retry: a signal can end the wait with -1 and EINTR, which the caller sees.
int KernelIo::epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) {
    return ::epoll_wait(epfd, events, maxEvents, timeoutMs);
}

// Wall-clock time since the epoch, so it can jump when the system clock is set.
uint64_t KernelIo::nowMs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qzmp::linux_
