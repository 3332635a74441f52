// What the allocation tests run the library on, so that only the library's own
// allocations are counted and failed (tests/src/alloc/failing_new.h): the
// simulated kernel, file system and programs, and the fake user-mode driver
// library, run their calls with the counting paused; every log line is built.
//
//   pausedhost::PausedDriverLibrary driver;
//   richnode::RichNode node;             // or any simulated node, installed
//   pausedhost::PausedHost host;         // wraps the node's host while it lives
//   pausedhost::FixedLogStamps stamps;   // lines the same from run to run
//   pausedhost::LogSink sink;
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"

namespace pausedhost {

// The simulated file system answers paused; the strings it hands back are
// copied while counting, as a host's own view makes them.
class PausedView final : public qzmp::linux_::FsView {
public:
    explicit PausedView(std::shared_ptr<FsView> inner);
    std::string toHost(const std::string &logical, qzmp::linux_::FsUse use) const override;
    std::string toLogical(const std::string &hostPath) const override;
    int access(const std::string &logical, int mode) const override;

private:
    std::shared_ptr<FsView> inner_;
};

// The simulated node's kernel calls allocate as the node's, not the library's;
// while `failIoctls` is set every ioctl fails as a driver that answers
// nothing does.  Its clock moves by the pauses alone: a pause returns at once
// and a wait for a sample times out without real time passing.
class PausedKernel final : public qzmp::linux_::KernelIo {
public:
    explicit PausedKernel(std::shared_ptr<KernelIo> inner);

    std::atomic<bool> failIoctls{false};

    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void *addr, size_t length) override;
    int nanosleep(const timespec *req, timespec *rem) override;
    int epollCreate() override;
    int epollCtl(int epfd, int op, int fd, struct epoll_event *event) override;
    int epollWait(int epfd, struct epoll_event *events, int maxEvents, int timeoutMs) override;
    uint64_t nowMs() override;

private:
    std::shared_ptr<KernelIo> inner_;
    std::atomic<uint64_t> nowMs_;
};

class PausedPrograms final : public qzmp::linux_::ProgramRunner {
public:
    explicit PausedPrograms(std::shared_ptr<ProgramRunner> inner);
    FILE *start(const std::string &program, const std::vector<std::string> &argv) override;
    int finish(FILE *out) override;

private:
    std::shared_ptr<ProgramRunner> inner_;
};

// Wraps the host installed when it is made (the simulated node's) and puts it
// back when it goes.
class PausedHost {
public:
    PausedHost();
    ~PausedHost();
    PausedHost(const PausedHost &) = delete;
    PausedHost &operator=(const PausedHost &) = delete;

    PausedKernel &kernel() { return *kernel_; }

private:
    qzmp::linux_::detail::HostParts plain_;
    std::shared_ptr<PausedKernel> kernel_;
};

// The fake user-mode driver library (the one the performance monitor loads)
// runs its calls with the counting paused too; it is reset when this is made
// and when it goes.
class PausedDriverLibrary {
public:
    PausedDriverLibrary();
    ~PausedDriverLibrary();
    PausedDriverLibrary(const PausedDriverLibrary &) = delete;
    PausedDriverLibrary &operator=(const PausedDriverLibrary &) = delete;

    bool loaded() const { return scope_ != nullptr && count_ != nullptr && push_ != nullptr; }

    // One sample of 2000 cycles for every instance the firmware samples, as
    // the firmware writes them while the monitor runs.
    void pushSamples() const;

private:
    int (*count_)() = nullptr;
    int (*push_)(int, const void *, uint32_t) = nullptr;
    void *handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*scope_)(void (*)(), void (*)()) = nullptr;
};

// Every log line is built (the callback target takes all of them), so the
// allocations of the log statements fail too; the callback itself takes the
// line without allocating.
class LogSink {
public:
    LogSink();
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    static uint64_t lines() { return count.load(); }

private:
    static void take(const char *, uint32_t);
    static inline std::atomic<uint64_t> count{0};
};

// A fixed clock and thread id in the log lines keep the lines, and so the
// allocation counts, the same from run to run (made before the LogSink).
class FixedLogStamps {
public:
    FixedLogStamps();
    ~FixedLogStamps();
    FixedLogStamps(const FixedLogStamps &) = delete;
    FixedLogStamps &operator=(const FixedLogStamps &) = delete;
};

}  // namespace pausedhost
