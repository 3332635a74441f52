/*
 * Plays the kernel side of the misc device: it serves open, close, ioctl, mmap and munmap for
 * simulated GPUs and logs requests. ioctl asks the fault plan first, then answers a probe, passes
 * a protocol-1 frame on to frame, or hands the request to the GPU's protocol0. frame copies the
 * caller's bytes, applies faults, answers a scan, a list or a command, and writes the result back.
 * A command reaches its handler when offer has listed its version and handle has registered one
 * for it. ioctl, mmap, munmap and commands take the same mutex.
 */
#include "sim/misc/misc_node.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/misc/command_codes.h"

namespace qzsim {

namespace le {
// Low byte first whatever the host's byte order: 0x1234 is written as 0x34, 0x12. at throws
// std::out_of_range past the end, and the other helpers here do the same.
void put16(Bytes &b, size_t off, uint16_t v) {
    b.at(off) = static_cast<uint8_t>(v);
    b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put64(Bytes &b, size_t off, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const Bytes &b, size_t off) { return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8)); }
uint32_t get32(const Bytes &b, size_t off) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(off + i)) << (8 * i);
    return v;
}
uint64_t get64(const Bytes &b, size_t off) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b.at(off + i)) << (8 * i);
    return v;
}
}  // namespace le

namespace {

// Frame layout as the driver sees it.
constexpr size_t kHeader = 24;
constexpr size_t kScanBytes = 48;
constexpr size_t kListBytes = 1236;
constexpr size_t kListSlots = 100;
// The 24-byte header and a 16-byte command element: id at 24, version at 26, data length at 28.
constexpr size_t kCommandHead = 40;
constexpr size_t kProbeV1Bytes = 12;
constexpr size_t kProbeV0Bytes = 16;

const std::string kNodePrefix = "/dev/qzgpu.";

// The protocol-0 mailbox request: a 64-bit header (command id in bits 5-11,
// payload words in bits 45-52) before the payload.
constexpr unsigned long kMailboxCode = 0xC1084D01ul;

uint32_t rd32(const uint8_t *p) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// The name of a request from its first `n` bytes as sent.
std::string nameOf(unsigned node, unsigned long code, const uint8_t *p, size_t n) {
    std::string name = "qzgpu." + std::to_string(node) + " ";
    if (code == kProbeV1Code) return name + "probe1";
    if (code == kProbeV0Code) return name + "probe0";
    if (code == kFrameCode) {
        // Fewer than 12 bytes do not reach the end of the kind at offset 8, so the name falls back
        // to kind 4294967295.
        const uint32_t kind = n >= 12 ? rd32(p + 8) : 0xFFFFFFFFu;
        if (kind == 0) return name + "scan";
        if (kind == 1) return name + "list";
        if (kind == 2 && n >= 27)
            return name + "cmd " + std::to_string(p[24] | (p[25] << 8)) + "." + std::to_string(p[26]);
        return name + "frame " + std::to_string(kind);
    }
    if (code == kMailboxCode && n >= 8) {
        // A header with 2 << 5 and 3 << 45 set is named smc 2/3.
        const uint64_t header = rd32(p) | (static_cast<uint64_t>(rd32(p + 4)) << 32);
        return name + "smc " + std::to_string((header >> 5) & 0x7F) + "/" + std::to_string((header >> 45) & 0xFF);
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "req 0x%08lX", code);
    return name + hex;
}

// A probe record of `bytes` bytes answered by `fill`, or failed with `err` by
// a driver that does not answer it.
template <typename Fill>
int answerProbe(uint8_t *p, size_t bytes, Request &r, bool answers, int err, Fill fill) {
    r.sent.assign(p, p + bytes);
    int ret = 0;
    if (!answers) {
        errno = err;
        ret = -1;
    } else {
        Bytes b(r.sent);
        fill(b);
        std::memcpy(p, b.data(), b.size());
    }
    r.reply.assign(p, p + bytes);
    return ret;
}

// The bytes a request's name is read from: the probe records, a frame's
// header and command element, the mailbox header.
size_t nameBytes(unsigned long code) {
    if (code == kProbeV1Code) return kProbeV1Bytes;
    if (code == kProbeV0Code) return kProbeV0Bytes;
    if (code == kFrameCode) return kCommandHead;
    if (code == kMailboxCode) return 8;
    // An unknown request gives 0, so nothing is read through an argument of unknown size.
    return 0;
}

}  // namespace

std::string callName(const Request &r) { return nameOf(r.node, r.code, r.sent.data(), r.sent.size()); }

MiscGpu &MiscGpu::offer(uint16_t id, uint8_t minVersion, uint8_t maxVersion) {
    // An id may be offered twice, but frame looks at its first entry, so a later range does not
    // widen it.
    entries.push_back({id, maxVersion, minVersion});
    return *this;
}

MiscGpu &MiscGpu::handle(uint16_t id, uint8_t version, Handler h) {
    // A second handler for the same id and version replaces the first; without a matching offer it
    // is not called.
    handlers_[{id, version}] = std::move(h);
    return *this;
}

MiscGpu &MiscGpu::protocol(uint16_t major, uint16_t minor) {
    // The current and the old version are set alike, so the host sees a single version; ENOTTY is
    // unused while answers is true.
    probeV1 = {true, ENOTTY, major, minor, major, minor};
    probeV0.answers = true;
    probeV0.major = major;
    probeV0.minor = minor;
    return *this;
}

MiscGpu &MiscNodeKernel::gpu(unsigned node) { return gpuOf(node); }

int MiscNodeKernel::open(const std::string &path, int flags) {
    return openNumbered(path, flags, kNodePrefix, std::string::npos);
}

int MiscNodeKernel::close(int fd) {
    if (closeOwn(fd)) return 0;
    errno = EBADF;
    return -1;
}

int MiscNodeKernel::ioctl(int fd, unsigned long request, void *arg) {
    // Held while handlers run, and std::mutex is not recursive: a handler must not call commands
    // or ioctl on this kernel.
    std::lock_guard<std::mutex> lock(mutex_);
    Request r;
    MiscGpu *gpu = requestOn(fd, request, r);
    if (!gpu) {
        errno = EBADF;
        return -1;
    }
    MiscGpu &g = *gpu;
    auto *p = static_cast<uint8_t *>(arg);
    int ret = 0;
    std::optional<CallFault> injected;
    if (plan) {
        // A frame's header is read first: its kind says how much more to read.
        size_t n = nameBytes(request);
        if (request == kFrameCode && rd32(p + 8) != 2) n = kHeader;
        injected = plan->take(nameOf(r.node, request, p, n));
    }
    const bool probe = request == kProbeV1Code || request == kProbeV0Code;
    // Probe records have no status word, so kinds such as Status or Short fail with the fault's
    // errno here; Untouched is handled below.
    if (probe && injected && injected->kind != FaultKind::Untouched) {
        // A probe answers nothing: it fails, or returns a positive value.
        r.sent.assign(p, p + nameBytes(request));
        r.reply = r.sent;
        if (injected->kind == FaultKind::Positive) {
            ret = static_cast<int>(injected->value);
        } else {
            errno = injected->err;
            ret = -1;
        }
    } else if (probe && injected) {
        r.sent.assign(p, p + nameBytes(request));
        r.reply = r.sent;
    } else if (request == kProbeV1Code) {
        const MiscGpu::ProbeV1 &v1 = g.probeV1;
        ret = answerProbe(p, kProbeV1Bytes, r, v1.answers, v1.err, [&v1](Bytes &b) {
            le::put16(b, 0, v1.currentMajor);
            le::put16(b, 2, v1.currentMinor);
            le::put16(b, 4, v1.oldMajor);
            le::put16(b, 6, v1.oldMinor);
        });
    } else if (request == kProbeV0Code) {
        const MiscGpu::ProbeV0 &v0 = g.probeV0;
        ret = answerProbe(p, kProbeV0Bytes, r, v0.answers, v0.err, [&v0](Bytes &b) {
            le::put16(b, 0, v0.major);
            le::put16(b, 2, v0.minor);
            le::put32(b, 4, v0.count);
        });
    } else if (request == kFrameCode) {
        ret = frame(g, p, r, injected);
    } else if (g.protocol0) {
        ret = injected ? g.protocol0->faulted(request, p, r, *injected) : g.protocol0->ioctl(request, p, r);
    } else {
        errno = ENOTTY;
        ret = -1;
    }
    // Logging may allocate and change errno, which the caller reads after a failure.
    const int saved = errno;
    log_.push(std::move(r));
    errno = saved;
    return ret;
}

// Works on a copy and writes it back in one go at the end, so a fault that returns early leaves
// the caller's buffer as it was.
int MiscNodeKernel::frame(MiscGpu &g, uint8_t *p, Request &r, const std::optional<CallFault> &injected) {
    Bytes head(p, p + kHeader);
    const uint32_t kind = le::get32(head, 8);
    size_t size = kHeader;
    if (kind == 0) {
        size = kScanBytes;
    } else if (kind == 1) {
        size = kListBytes;
    } else if (kind == 2) {
        Bytes elem(p, p + kCommandHead);
        // A data length of 16 makes the frame 40 + 16 = 56 bytes, and the caller's buffer has to
        // hold that many.
        size = kCommandHead + le::get32(elem, 28);
    } else {
        r.sent = head;
        r.reply = head;
        errno = EINVAL;
        return -1;
    }
    Bytes f(p, p + size);
    r.sent = f;

    const Fault *fault = nullptr;
    std::optional<Fault> once;
    if (kind == 0 && g.scanFault) fault = &*g.scanFault;
    if (kind == 1 && g.listFault) fault = &*g.listFault;
    if (kind == 2) {
        const uint16_t id = le::get16(f, 24);
        const auto qi = g.nextCommandFaults.find(id);
        const auto fi = g.commandFaults.find(id);
        if (qi != g.nextCommandFaults.end() && !qi->second.empty()) {
            // Queued faults go before the standing one and serve once each. The fault is copied
            // because pop_front destroys the original. When the queue is empty the standing fault
            // applies again.
            once = qi->second.front();
            qi->second.pop_front();
            fault = &*once;
        } else if (fi != g.commandFaults.end()) {
            fault = &fi->second;
        }
    }
    // An injected fault goes before the standing ones.
    bool fewer = false, overcount = false;
    // Replaces what was chosen above; a queued fault taken there is used up all the same.
    if (injected) {
        once = Fault{};
        once->ret = 0;
        switch (injected->kind) {
        case FaultKind::Errno:
            once->ret = -1;
            once->err = injected->err;
            break;
        case FaultKind::Positive: once->ret = static_cast<int>(injected->value); break;
        case FaultKind::Status: once->status = injected->value; break;
        case FaultKind::Untouched: once->untouched = true; break;
        // Short acts on list replies, and Overcount and Oversized on scan replies.
        case FaultKind::Short: fewer = true; break;
        case FaultKind::Oversized:
        case FaultKind::Overcount: overcount = true; break;
        }
        fault = &*once;
    }
    // No handler runs for a failed call, so the model keeps its state.
    if (fault && fault->ret != 0) {
        r.reply = f;
        errno = fault->err;
        return fault->ret;
    }
    // Returns success with the status word still as the caller sent it.
    if (fault && fault->untouched) {
        r.reply = f;
        return 0;
    }

    uint32_t status = 0;
    if (kind == 0) {
        uint16_t count = g.announced ? *g.announced : static_cast<uint16_t>(g.entries.size());
        // Beyond the list frame's 100 entries.
        if (overcount) count = 0xFFFF;
        le::put16(f, 24, g.scanWord0);
        le::put16(f, 26, count);
        le::put16(f, 28, g.scanWord2);
        le::put16(f, 30, g.scanWord3);
    } else if (kind == 1) {
        const size_t asked = le::get16(f, 24);
        // A short list fills none of the entries asked for.
        const size_t n = fewer ? 0 : std::min({asked, g.entries.size(), kListSlots});
        for (size_t i = 0; i < n; ++i) {
            // Entry 1 starts at 48; slots past n keep the bytes the caller sent.
            const size_t at = 36 + 12 * i;
            le::put16(f, at, g.entries[i].id);
            f[at + 2] = g.entries[i].maxVersion;
            f[at + 3] = g.entries[i].minVersion;
        }
    } else {
        const uint16_t id = le::get16(f, 24);
        const uint8_t version = f[26];
        // Only versions the driver lists are answered (its first entry of an id).
        const auto e =
            std::find_if(g.entries.begin(), g.entries.end(), [id](const ListEntry &x) { return x.id == id; });
        // With versions 1 to 2 listed, version 3 gets kNotSupported even where a handler exists.
        const bool listed = e != g.entries.end() && version >= e->minVersion && version <= e->maxVersion;
        const auto h = g.handlers_.find({id, version});
        if (!listed || h == g.handlers_.end()) {
            status = status::kNotSupported;
        } else {
            Bytes data(f.begin() + kCommandHead, f.end());
            status = h->second(data);
            // A handler may grow or shrink data; the resize brings it back to the frame's length,
            // so the copy cannot run past f.
            data.resize(size - kCommandHead);
            std::copy(data.begin(), data.end(), f.begin() + kCommandHead);
        }
    }
    // Comes after the handler, so a forced status hides its result but not its changes to the
    // model or the data.
    if (fault && fault->status) status = *fault->status;
    // A driver error travels in this word while the ioctl returns 0.
    le::put32(f, 4, status);
    std::memcpy(p, f.data(), f.size());
    r.reply = std::move(f);
    return 0;
}

void *MiscNodeKernel::mmap(void *, size_t length, int prot, int flags, int fd, off_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fds_.find(fd);
    if (it != fds_.end() && gpus_[it->second].protocol0)
        return gpus_[it->second].protocol0->mmap(length, prot, flags, offset);
    errno = ENODEV;
    return MAP_FAILED;
}

int MiscNodeKernel::munmap(void *addr, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An address names no GPU, so each protocol0 is tried until one accepts it.
    for (auto &entry : gpus_)
        if (entry.second.protocol0 && entry.second.protocol0->munmap(addr, length) == 0) return 0;
    errno = EINVAL;
    return -1;
}

// Without a hook, sleeping takes no time and leaves rem untouched.
int MiscNodeKernel::nanosleep(const timespec *req, timespec *rem) { return onSleep ? onSleep(req, rem) : 0; }

std::vector<Request> MiscNodeKernel::commands(uint16_t intfId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const auto &r : log_)
        if (r.code == kFrameCode && r.sent.size() >= kCommandHead && r.kind() == 2 && r.intfId() == intfId)
            out.push_back(r);
    return out;
}

}  // namespace qzsim
