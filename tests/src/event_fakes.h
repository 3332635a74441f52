// Test parts for the event path: a kernel I/O whose clock is a number and
// whose polls never wait, the writer end of an event FIFO, and builders of
// event messages and persisted record files.
#pragma once

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/node.h"

namespace evtest {

// Delegates device I/O to `inner` (the production one when null).  Polls
// look at the descriptors without waiting; a poll that finds nothing ready
// moves the clock on by its whole time-out, as if it had waited, one that
// finds something by `readyPassMs`.
class PollClock final : public qzmp::linux_::KernelIo {
public:
    explicit PollClock(std::shared_ptr<qzmp::linux_::KernelIo> inner = nullptr)
        : inner_(inner ? std::move(inner) : std::make_shared<qzmp::linux_::KernelIo>()) {}

    int open(const std::string &path, int flags) override { return inner_->open(path, flags); }
    int close(int fd) override { return inner_->close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override { return inner_->ioctl(fd, request, arg); }
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override {
        return inner_->mmap(addr, length, prot, flags, fd, offset);
    }
    int munmap(void *addr, size_t length) override { return inner_->munmap(addr, length); }
    int nanosleep(const timespec *req, timespec *rem) override { return inner_->nanosleep(req, rem); }

    int epollCreate() override { return failCreate ? -1 : KernelIo::epollCreate(); }
    int epollCtl(int epfd, int op, int fd, epoll_event *event) override {
        const int rc = KernelIo::epollCtl(epfd, op, fd, event);
        if (rc == 0 && op == EPOLL_CTL_ADD) watched.insert(fd);
        if (rc == 0 && op == EPOLL_CTL_DEL) watched.erase(fd);
        return rc;
    }
    int epollWait(int epfd, epoll_event *events, int maxEvents, int timeoutMs) override {
        passes.push_back(timeoutMs);
        if (failWait) {
            errno = EBADF;
            return -1;
        }
        if (hangUpAll && !watched.empty()) {
            int n = 0;
            for (int fd : watched) {
                if (n == maxEvents) break;
                events[n].events = EPOLLHUP;
                events[n].data.fd = fd;
                ++n;
            }
            now += readyPassMs;
            return n;
        }
        const int n = ::epoll_wait(epfd, events, maxEvents, 0);
        if (n == 0 && timeoutMs > 0) now += static_cast<uint64_t>(timeoutMs);
        if (n > 0) now += readyPassMs;
        return n;
    }
    uint64_t nowMs() override { return now; }

    uint64_t now = 1'700'000'000'500ull;  // half a second into second 1700000000
    std::vector<int> passes;              // the time-out of every poll
    uint64_t readyPassMs = 0;             // what a poll that finds something takes
    bool failCreate = false;
    bool failWait = false;
    // Every watched file reports a hang-up at every poll (none is read).
    bool hangUpAll = false;
    std::set<int> watched;  // the descriptors in the poller

private:
    std::shared_ptr<qzmp::linux_::KernelIo> inner_;
};

// The writer end of a GPU's event FIFO, opened read-write so that neither
// end blocks; the reader sees a hang-up only once it is gone.
class EventWriter {
public:
    EventWriter(const qzsim::Node &node, const std::string &procName)
        : fd_(::open(node.at("/proc/driver/vesk/" + procName + "/event_report").c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("evtest: cannot open the event FIFO of " + procName);
    }
    ~EventWriter() { ::close(fd_); }
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    void write(const std::string &bytes) const {
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("evtest: short write to an event FIFO");
    }

private:
    int fd_;
};

// The 168-byte xid record: version, event time, and a recognisable body.
inline std::string xidRecord(uint64_t timeSec, uint8_t fill, uint16_t version = 1) {
    std::string r(168, static_cast<char>(fill));
    qzsim::putLe16(r, 0, version);
    qzsim::putLe64(r, 16, timeSec);
    return r;
}

// A whole 256-byte kernel message.
struct Message {
    uint32_t type = 1;
    uint8_t version = 1;
    uint8_t uuidSeed = 0xa0;  // the 16 UUID bytes count up from here
    std::string xid = xidRecord(1'700'000'000, 0x5c);

    std::string bytes(size_t size = 256) const {
        std::string m(256, '\x77');
        qzsim::putLe32(m, 0, (type & 0xFFFFFFu) | static_cast<uint32_t>(version) << 24);
        for (unsigned i = 0; i < 16; ++i) m[8 + i] = static_cast<char>(uuidSeed + i);
        m.replace(24, 168, xid);
        return m.substr(0, size);
    }
};

// The UUID text of 16 bytes counting up from `seed`.
inline std::string uuidOfSeed(uint8_t seed) {
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) t += '-';
        const auto b = static_cast<uint8_t>(seed + i);
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

// A persisted xid record file: 32-byte header, then the records and a tail.
inline std::string recordsFile(uint16_t headerVersion, uint8_t uuidSeed, const std::vector<std::string> &records,
                               const std::string &tail = "") {
    std::string f(32, '\x11');
    qzsim::putLe16(f, 8, headerVersion);
    for (unsigned i = 0; i < 16; ++i) f[16 + i] = static_cast<char>(uuidSeed + i);
    for (const auto &r : records) f += r;
    return f + tail;
}

}  // namespace evtest
