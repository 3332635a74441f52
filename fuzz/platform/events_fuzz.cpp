// Kernel event records and persisted xid records: the event-report file read
// whole, one message read from a GPU's event file by an event set that waits on
// it, and the persisted records file of a GPU, each holding the input, on a
// simulated node.
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/platform/fuzzed_kernel.h"
#include "platform/cml/linux/event_readout.h"
#include "sim/node.h"
#include "src/event_set.h"

namespace {

const char *const kUuid = "5a1b2c3d-0000-4000-8000-00000000002a";

qzsim::Node &node() {
    // Lives for the whole run, like the fuzzer; its tree goes at exit.
    static const std::unique_ptr<qzsim::Node> n = [] {
        auto made = std::make_unique<qzsim::Node>();
        made->gpu({.addr = "0000:3b:00.0"});
        return made;
    }();
    return *n;
}

// The production kernel I/O, with a poll that reports every watched file as
// the input says and a clock that moves 50 ms at every look.
class PollKernel final : public qzmp::linux_::KernelIo {
public:
    explicit PollKernel(uint8_t readiness) : readiness_(readiness) {}
    int epollCtl(int epfd, int op, int fd, epoll_event *event) override {
        const int r = KernelIo::epollCtl(epfd, op, fd, event);
        if (r == 0 && op == EPOLL_CTL_ADD) fds_.push_back(fd);
        return r;
    }
    int epollWait(int, epoll_event *events, int maxEvents, int) override {
        int n = 0;
        for (const int fd : fds_) {
            if (n == maxEvents) break;
            events[n].data.fd = fd;
            events[n].events = (readiness_ >> (calls_++ % 8)) & 1 ? EPOLLIN : EPOLLHUP;
            ++n;
        }
        return n;
    }
    uint64_t nowMs() override { return now_ += 50; }

private:
    uint8_t readiness_;  // bit k: readable at the k-th report (mod 8), else hung up
    unsigned calls_ = 0;
    std::vector<int> fds_;
    uint64_t now_ = 1700000000000ull;
};

void waitForOneMessage(qzsim::Node &n, qzfuzz::Bytes &in) {
    const std::string logical = qzml::eventFilePath(0);
    // A writer of the event file's FIFO, so the library's reader sees the message.
    const int writer = ::open(n.view()->toHost(logical, qzmp::linux_::FsUse::Open).c_str(), O_RDWR | O_NONBLOCK);
    if (writer < 0) return;
    const uint8_t mask = in.u8();
    const uint8_t timeoutMs = in.u8();
    auto kernel = std::make_shared<PollKernel>(in.u8());
    qzfuzz::KernelScope scope(kernel);
    {
        qzml::Event events;
        QzmlReturn code = QZML_SUCCESS;
        events.registerDevEvent(0, mask, &code);
        std::string message(in.left() < 1024 ? in.left() : 1024, '\0');
        in.take(message.data(), message.size());
        if (!message.empty()) (void)!::write(writer, message.data(), message.size());
        QzmlEventData data{};
        events.setEventWait(timeoutMs, &data, &code);
    }
    // Whatever the library left unread goes, so the next input starts empty.
    char drain[4096];
    while (::read(writer, drain, sizeof drain) > 0) {
    }
    ::close(writer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::logEverything();
    qzfuzz::Bytes in(data, size);
    qzsim::Node &n = node();
    switch (in.u8() % 3) {
    case 0: {  // the event-report file, whole
        std::string content(in.left(), '\0');
        in.take(content.data(), content.size());
        (void)qzmp::linux_::decodeEventReports(content);
        n.eventImage("gpu00", content);
        (void)qzmp::linux_::readOut("/proc/driver/vesk/gpu00/event_report");
        break;
    }
    case 1: {  // the persisted xid records of one GPU
        const uint32_t wanted = in.u8();
        std::string content(in.left(), '\0');
        in.take(content.data(), content.size());
        n.file(std::string("/var/log/qzgpu/event_report/") + kUuid + "/xid_records", content);
        QzmlReturn code = QZML_SUCCESS;
        (void)qzml::getEventDataByEventType(0, kUuid, qzml::kXidEventType, wanted, &code);
        break;
    }
    default: waitForOneMessage(n, in); break;
    }
    return 0;
}
