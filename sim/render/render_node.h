// The simulated DRM render nodes /dev/dri/renderDN: a KernelIo that answers the
// render probe, the paged interface list and the video-engine requests (the
// 160-byte information record and the 40-byte request descriptor with its
// reply buffer) from a small model of each GPU's video engine, with faults to
// inject and a log of the newest requests as sent.  Every other device node goes to
// the kernel I/O it wraps (the simulated misc nodes).
//
//   auto misc = std::make_shared<qzsim::MiscNodeKernel>();
//   auto kernel = std::make_shared<qzsim::RenderNodeKernel>(misc);
//   auto &gpu = kernel->render(128);            // /dev/dri/renderD128
//   gpu.offer(0, 2);                            // every video interface at 2
//   gpu.cores = {{.type = 0, .threads = 1, .maxInstances = 32, .maxClock = 1100}};
//   node.install(kernel);
//
// The wire bytes are decoded here from the record layouts, never with the
// library's record code.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/bounded_log.h"
#include "sim/misc/misc_node.h"
#include "sim/node_kernel.h"

namespace qzsim {

// Request codes the render node knows.
inline constexpr unsigned long kRenderProbeCode = 0xC010648Bul;
inline constexpr unsigned long kRenderInfoCode = 0xC0A0648Aul;      // 160-byte record
inline constexpr unsigned long kRenderInfoDescCode = 0xC028648Aul;  // 40-byte descriptor
inline constexpr unsigned long kRenderListCode = 0xC148648Cul;

// One video-engine core of the model.
struct VpuCore {
    uint8_t type = 0;  // 0 decoder, 1 encoder
    uint8_t threads = 1;
    uint8_t maxInstances = 32;
    uint16_t maxClock = 1000;
    uint32_t utilTenths = 0;  // utilisation in tenths of a percent
    uint32_t clock = 0;
    std::vector<uint64_t> masks{};  // instance mask words, slot 64 w + b in bit b of word w
};

// One coding session of the model.
struct VpuSession {
    uint32_t owner = 0;
    uint32_t metrics[5] = {};
    uint32_t codec = 0;
};

// How one request fails or is answered oddly.  The default lets it through.
struct RenderFault {
    int ret = 0;                          // ioctl result; non-zero: nothing is answered
    int err = EIO;                        // errno with ret -1
    std::optional<uint32_t> status{};     // status written instead of 0
    std::optional<uint32_t> replySize{};  // descriptor form: the size field written back
    bool untouched = false;               // return 0 and write nothing
    bool emptyPage = false;               // list: a page of no entry
    std::optional<uint32_t> count{};      // list: the page count written; probe: the interface count;
                                          // core table: the cores announced
};

struct RenderEntry {
    uint32_t id = 0;
    uint32_t version = 0;
};

class RenderGpu {
public:
    struct Probe {
        bool answers = true;
        int err = ENOTTY;     // errno when it does not answer
        int ret = 0;          // a non-zero, non -1 result (answers nothing)
        unsigned eintr = 0;   // first calls refused with EINTR ...
        unsigned eagain = 0;  // ... then with EAGAIN
        uint16_t major = 0, minor = 0;
        std::optional<uint32_t> count{};  // interface count; empty: the number of entries
    } probe;

    // The driver's list, in the order it is paged out ...
    std::vector<RenderEntry> entries;
    // ... or pages given one by one (the last one repeats), with the count
    // field as written (empty: the page's length).
    std::vector<std::vector<RenderEntry>> pages;
    std::optional<uint32_t> pageCount;

    std::vector<VpuCore> cores;
    std::optional<uint8_t> specCount;                              // cores announced by the core-table reply
    std::map<std::pair<uint32_t, uint32_t>, VpuSession> sessions;  // (core, instance)

    int openErrno = 0;
    // Per request code: every request ... or only the next ones, before that.
    std::map<unsigned long, RenderFault> faults;
    std::map<unsigned long, std::deque<RenderFault>> nextFaults;

    RenderGpu &offer(uint32_t id, uint32_t version);
    // The version the list gives interface `id` (an id-0 entry stands for
    // every video interface that is not listed itself).
    std::optional<uint32_t> listed(uint32_t id) const;

private:
    friend class RenderNodeKernel;
    size_t listRequests_ = 0;
    unsigned probeCalls_ = 0;
};

// One request as it reached the node.
struct RenderRequest {
    unsigned node = 0;  // render node number
    unsigned long code = 0;
    int ret = 0;
    Bytes sent;        // the record or descriptor as sent
    Bytes reply;       // as the node left it
    Bytes bufferSent;  // descriptor form: the reply buffer as sent
    uint32_t infoType() const { return le::get32(sent, 0); }
    uint32_t status() const { return le::get32(reply, 4); }
    // A payload word as sent: from offset 8 of the record, or from the buffer.
    uint32_t payload32(size_t off) const {
        return code == kRenderInfoDescCode ? le::get32(bufferSent, off) : le::get32(sent, 8 + off);
    }
    uint8_t payload8(size_t off) const { return code == kRenderInfoDescCode ? bufferSent.at(off) : sent.at(8 + off); }
};

// The name of a request as a fault plan knows it: "renderDN probe",
// "renderDN list", "renderDN info TYPE" (the 160-byte record), "renderDN desc
// TYPE" (the descriptor) or "renderDN req 0xCODE".
std::string callName(const RenderRequest &r);

class RenderNodeKernel final : public NodeKernel<RenderGpu, RenderRequest> {
public:
    // Requests on other nodes go to `other` (none: they fail with ENOENT).
    explicit RenderNodeKernel(std::shared_ptr<qzmp::linux_::KernelIo> other = nullptr);

    // Adds (or returns) the GPU of render node `node`: /dev/dri/renderD<node>.
    RenderGpu &render(unsigned node);

    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void *addr, size_t length) override;
    int nanosleep(const timespec *req, timespec *rem) override;

    // The newest requests, and those of one code among them (opens() and
    // openCount() are of the render nodes only).
    using NodeKernel::requests;
    std::vector<RenderRequest> requests(unsigned long code) const;
    // Pauses slept.
    size_t sleeps() const;

private:
    int probe(RenderGpu &g, uint8_t *rec);
    void list(RenderGpu &g, uint8_t *page);
    void info(RenderGpu &g, uint32_t type, uint8_t *payload, size_t capacity, size_t &length);

    std::shared_ptr<qzmp::linux_::KernelIo> other_;
    size_t sleeps_ = 0;
};

}  // namespace qzsim
