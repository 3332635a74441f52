/*
 * Answers the ioctls of simulated render nodes by reading and writing raw little-endian records in
 * the caller's memory. An ioctl finds the GPU behind the descriptor, copies the record as sent,
 * picks at most one fault, then runs the probe, list or info handler; the fault may bypass the
 * handler or overwrite part of its answer. The record as left and the result then go to the log.
 * Paths and descriptors that are not render nodes pass to the wrapped kernel. A GPU's public
 * fields are filled in without the mutex that ioctl holds, so set them before requests run.
 */
#include "sim/render/render_node.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qzsim {

namespace {

const std::string kRenderPrefix = "/dev/dri/renderD";
// Digits of a render node number at most.
constexpr size_t kNodeDigits = 6;

constexpr size_t kProbeBytes = 16;
// The first 8 bytes hold the type and the status, which leaves 160 - 8 = 152 bytes of payload:
// exactly one core's mask reply.
constexpr size_t kRecordBytes = 160;
constexpr size_t kDescBytes = 40;
// A start index and a count take 8 bytes, then come 20 slots of 16 bytes: 8 + 20 * 16 = 328.
constexpr size_t kPageBytes = 328;
constexpr size_t kPageSlots = 20;

// Storing byte by byte fixes the wire order on any host and needs no alignment: 0x0102 becomes 02
// 01 00 00.
void w32(uint8_t *p, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void w64(uint8_t *p, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t r32(const uint8_t *p) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
uint64_t r64(const uint8_t *p) { return static_cast<uint64_t>(r32(p)) | (static_cast<uint64_t>(r32(p + 4)) << 32); }

bool isVideoId(uint32_t id) { return id >= 100000 && id <= 100004; }

std::string nameOf(unsigned node, unsigned long code, const uint8_t *p, size_t n) {
    std::string name = "renderD" + std::to_string(node) + " ";
    if (code == kRenderProbeCode) return name + "probe";
    if (code == kRenderListCode) return name + "list";
    // The length test covers a request whose record was not kept: it gets the hexadecimal name
    // below instead of a read past the end.
    if ((code == kRenderInfoCode || code == kRenderInfoDescCode) && n >= 4)
        return name + (code == kRenderInfoCode ? "info " : "desc ") + std::to_string(r32(p));
    char hex[24];
    std::snprintf(hex, sizeof hex, "req 0x%08lX", code);
    return name + hex;
}

// An injected fault in the node's own terms.
RenderFault renderFault(const CallFault &f, unsigned long code) {
    // Fields left at their defaults change nothing. ioctl treats `ret` and `untouched` as
    // replacing the answer, and the other fields as edits to it.
    RenderFault out;
    switch (f.kind) {
    case FaultKind::Errno:
        out.ret = -1;
        out.err = f.err;
        break;
    case FaultKind::Positive: out.ret = static_cast<int>(f.value); break;
    case FaultKind::Status: out.status = f.value; break;
    case FaultKind::Untouched: out.untouched = true; break;
    case FaultKind::Short:
        if (code == kRenderListCode)
            out.emptyPage = true;
        else
            out.replySize = 4;  // fewer bytes than any reply layout
        break;
    case FaultKind::Oversized: out.replySize = 0x10000; break;
    case FaultKind::Overcount:
        // More than the list page's 20 entries, the probe's interfaces
        // beyond any list, or the core table's 255 cores.
        out.count = code == kRenderListCode ? 21u : code == kRenderProbeCode ? 0xFFFFFFFFu : 255u;
        break;
    }
    return out;
}

}  // namespace

std::string callName(const RenderRequest &r) { return nameOf(r.node, r.code, r.sent.data(), r.sent.size()); }

RenderGpu &RenderGpu::offer(uint32_t id, uint32_t version) {
    entries.push_back({id, version});
    return *this;
}

// An entry for the id itself wins wherever it stands in the list, so the first id-0 version is
// only remembered until the loop ends. With entries {0, 2} and {100002, 1}, id 100002 gives 1, id
// 100001 gives 2 and id 8 gives nothing, as it is outside 100000 to 100004.
std::optional<uint32_t> RenderGpu::listed(uint32_t id) const {
    std::optional<uint32_t> marker;
    for (const auto &e : entries) {
        if (e.id == id) return e.version;
        if (e.id == 0 && !marker) marker = e.version;
    }
    if (isVideoId(id)) return marker;
    return std::nullopt;
}

RenderNodeKernel::RenderNodeKernel(std::shared_ptr<qzmp::linux_::KernelIo> other)
    : NodeKernel(50000), other_(std::move(other)) {}

RenderGpu &RenderNodeKernel::render(unsigned node) { return gpuOf(node); }

int RenderNodeKernel::open(const std::string &path, int flags) {
    if (path.rfind(kRenderPrefix, 0) != 0) {
        if (other_) return other_->open(path, flags);
        errno = ENOENT;
        return -1;
    }
    return openNumbered(path, flags, kRenderPrefix, kNodeDigits);
}

int RenderNodeKernel::close(int fd) {
    if (closeOwn(fd)) return 0;
    if (other_) return other_->close(fd);
    errno = EBADF;
    return -1;
}

// The call counter moves on each call that gets here, refused or not. With eintr 2 and eagain 1,
// calls 0 and 1 fail with EINTR, call 2 with EAGAIN, and call 3 gets the configured answer. A
// fault that replaces the answer in ioctl never reaches this counter.
int RenderNodeKernel::probe(RenderGpu &g, uint8_t *rec) {
    const unsigned call = g.probeCalls_++;
    if (call < g.probe.eintr) {
        errno = EINTR;
        return -1;
    }
    if (call < g.probe.eintr + g.probe.eagain) {
        errno = EAGAIN;
        return -1;
    }
    if (!g.probe.answers) {
        errno = g.probe.err;
        return -1;
    }
    if (g.probe.ret != 0) return g.probe.ret;
    rec[0] = static_cast<uint8_t>(g.probe.major);
    rec[1] = static_cast<uint8_t>(g.probe.major >> 8);
    rec[2] = static_cast<uint8_t>(g.probe.minor);
    rec[3] = static_cast<uint8_t>(g.probe.minor >> 8);
    w32(rec + 4, g.probe.count ? *g.probe.count : static_cast<uint32_t>(g.entries.size()));
    return 0;
}

// The caller's first word is an index into the entries: with 45 entries, start 40 returns 5 and
// start 45 returns none. Scripted pages ignore that index and go by the number of lists served so
// far, stopping at the last page.
void RenderNodeKernel::list(RenderGpu &g, uint8_t *page) {
    const uint32_t start = r32(page);
    std::vector<RenderEntry> out;
    if (!g.pages.empty()) {
        out = g.pages[std::min(g.listRequests_, g.pages.size() - 1)];
    } else {
        for (size_t i = start; i < g.entries.size() && out.size() < kPageSlots; ++i) out.push_back(g.entries[i]);
    }
    ++g.listRequests_;
    // The count is written apart from the slots, so it may disagree with them on purpose. At most
    // 20 slots are filled, and the unused ones keep the bytes the caller sent.
    w32(page + 4, g.pageCount ? *g.pageCount : static_cast<uint32_t>(out.size()));
    for (size_t k = 0; k < out.size() && k < kPageSlots; ++k) {
        w32(page + 8 + 16 * k, out[k].id);
        w32(page + 12 + 16 * k, out[k].version);
    }
}

// The payload layout is the same in the record (from its offset 8) and in
// the descriptor's reply buffer.
void RenderNodeKernel::info(RenderGpu &g, uint32_t type, uint8_t *p, size_t cap, size_t &length) {
    const size_t n = g.cores.size();
    switch (type) {
    case 0:
    case 3:
        for (size_t i = 0; i < n && 4 * i + 4 <= cap; ++i)
            w32(p + 4 * i, type == 0 ? g.cores[i].utilTenths : g.cores[i].clock);
        length = 4 * n;
        break;
    case 4: {
        // The announced count and the reply length follow `specCount`, but entries are written
        // only for cores that exist. Entry k starts at 4 + 8k, so the record's 152 payload bytes
        // hold 18 cores: the last ends at 148.
        const uint8_t announced = g.specCount ? *g.specCount : static_cast<uint8_t>(n);
        if (cap >= 1) p[0] = announced;
        for (size_t k = 0; k < n && 4 + 8 * k + 8 <= cap; ++k) {
            uint8_t *e = p + 4 + 8 * k;
            e[0] = g.cores[k].type;
            e[1] = g.cores[k].threads;
            e[2] = g.cores[k].maxInstances;
            e[6] = static_cast<uint8_t>(g.cores[k].maxClock);
            e[7] = static_cast<uint8_t>(g.cores[k].maxClock >> 8);
        }
        length = 4 + 8 * static_cast<size_t>(announced);
        break;
    }
    case 1: {
        if (cap < 36) break;
        // The request's first two payload words are the key, and stay in place in the reply. For
        // an unknown session the rest is left as sent, yet the length is still 8 + 4 + 5 * 4 + 4 =
        // 36.
        const auto it = g.sessions.find({r32(p), r32(p + 4)});
        if (it != g.sessions.end()) {
            w32(p + 8, it->second.owner);
            for (size_t k = 0; k < 5; ++k) w32(p + 12 + 4 * k, it->second.metrics[k]);
            w32(p + 32, it->second.codec);
        }
        length = 36;
        break;
    }
    case 2: {
        // One core per request when the list gives the session states at 2
        // or above, or in the descriptor form; all cores at once otherwise.
        const auto version = g.listed(100002);
        // The version goes through listed(), so a lone id-0 entry at version 2 selects the
        // one-core form too.
        const bool oneCore = length == 0 || (version && *version >= 2);
        if (oneCore) {
            const size_t core = p[8];
            for (size_t w = 0; w < 16 && 24 + 8 * w + 8 <= cap; ++w) {
                uint64_t word = 0;
                // A core index or mask word beyond the model reads as zero, so all 16 words are
                // defined: 24 + 16 * 8 = 152 bytes.
                if (core < n && w < g.cores[core].masks.size()) word = g.cores[core].masks[w];
                w64(p + 24 + 8 * w, word);
            }
            length = 152;
        } else {
            for (size_t i = 0; i < n && 24 + 8 * i + 8 <= cap; ++i)
                w64(p + 24 + 8 * i, g.cores[i].masks.empty() ? 0 : g.cores[i].masks[0]);
            length = 24 + 8 * n;
        }
        break;
    }
    default: break;
    }
}

int RenderNodeKernel::ioctl(int fd, unsigned long request, void *arg) {
    std::unique_lock<std::mutex> lock(mutex_);
    RenderRequest r;
    RenderGpu *gpu = requestOn(fd, request, r);
    if (!gpu) {
        // The wrapped kernel runs without this mutex, so a call that blocks there does not hold up
        // the render nodes.
        lock.unlock();
        if (other_) return other_->ioctl(fd, request, arg);
        errno = EBADF;
        return -1;
    }
    RenderGpu &g = *gpu;
    auto *p = static_cast<uint8_t *>(arg);
    size_t bytes = 0;
    switch (request) {
    case kRenderProbeCode: bytes = kProbeBytes; break;
    case kRenderInfoCode: bytes = kRecordBytes; break;
    case kRenderInfoDescCode: bytes = kDescBytes; break;
    case kRenderListCode: bytes = kPageBytes; break;
    default: break;
    }
    if (bytes == 0) {
        r.ret = -1;
        // The log is written before errno is set, since storing the entry may change errno.
        log_.push(std::move(r));
        errno = ENOTTY;
        return -1;
    }
    r.sent.assign(p, p + bytes);
    uint8_t *buffer = nullptr;
    size_t capacity = 0;
    if (request == kRenderInfoDescCode) {
        // The descriptor holds the buffer's address at offset 32 and its capacity at offset 8. The
        // buffer is copied now because info() writes its reply over the request's arguments.
        buffer = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(r64(p + 32)));
        capacity = r32(p + 8);
        if (buffer != nullptr) r.bufferSent.assign(buffer, buffer + capacity);
    }

    RenderFault fault;
    std::optional<CallFault> injected;
    // One source supplies the fault: the plan first, then the queue for this code, then the
    // standing fault. A plan fault leaves the queue untouched, and an emptied queue falls through
    // to the standing fault.
    if (plan) injected = plan->take(nameOf(r.node, request, p, bytes));
    if (injected) {
        fault = renderFault(*injected, request);
    } else if (auto q = g.nextFaults.find(request); q != g.nextFaults.end() && !q->second.empty()) {
        fault = q->second.front();
        q->second.pop_front();
    } else if (auto f = g.faults.find(request); f != g.faults.end()) {
        fault = f->second;
    }

    int ret = 0;
    // Only -1 sets errno; a positive result returns with errno as it was.
    if (fault.ret != 0) {
        ret = fault.ret;
        if (ret == -1) errno = fault.err;
    } else if (fault.untouched) {
        // Answered without a word written.
    } else if (request == kRenderProbeCode) {
        ret = probe(g, p);
        if (ret == 0 && fault.count) w32(p + 4, *fault.count);
    } else if (request == kRenderListCode) {
        list(g, p);
        // Only the count is cleared; the slots list() filled stay, and the request still advances
        // the scripted pages.
        if (fault.emptyPage) w32(p + 4, 0);
        if (fault.count) w32(p + 4, *fault.count);
    } else {
        const uint32_t type = r32(p);
        size_t length = 0;
        uint8_t *payload = nullptr;
        if (request == kRenderInfoCode) {
            length = 1;  // marks the record form
            payload = p + 8;
            info(g, type, payload, kRecordBytes - 8, length);
        } else if (buffer != nullptr) {
            payload = buffer;
            info(g, type, buffer, capacity, length);
            // The size written back never exceeds the buffer unless a fault says so: three cores'
            // clocks need 12 bytes, so a capacity of 8 reports 8.
            w32(p + 8, fault.replySize ? *fault.replySize : static_cast<uint32_t>(std::min(length, capacity)));
        }
        // The core table's count of cores (its first byte).
        if (fault.count && type == 4 && payload != nullptr) payload[0] = static_cast<uint8_t>(*fault.count);
        // The status goes in last and independently of the payload, so a faulted status comes with
        // a filled reply. With a null buffer it is the only word written.
        w32(p + 4, fault.status ? *fault.status : 0);
    }
    // Copying and logging may allocate and disturb errno, which the caller must see as the handler
    // left it.
    const int saved = errno;
    r.ret = ret;
    r.reply.assign(p, p + bytes);
    log_.push(std::move(r));
    errno = saved;
    return ret;
}

void *RenderNodeKernel::mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (other_) return other_->mmap(addr, length, prot, flags, fd, offset);
    errno = ENODEV;
    return reinterpret_cast<void *>(-1);
}

int RenderNodeKernel::munmap(void *addr, size_t length) {
    if (other_) return other_->munmap(addr, length);
    errno = EINVAL;
    return -1;
}

// Returns at once and only counts, so a caller's retry pauses cost no real time.
int RenderNodeKernel::nanosleep(const timespec *, timespec *) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sleeps_;
    return 0;
}

std::vector<RenderRequest> RenderNodeKernel::requests(unsigned long code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RenderRequest> out;
    for (const auto &r : log_)
        if (r.code == code) out.push_back(r);
    return out;
}

size_t RenderNodeKernel::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace qzsim
