/*
 * Answers for the /dev/qzgpu.N nodes in-process, from the settings kept for each GPU. An open ties
 * a new descriptor to a GPU, and ioctl needs that descriptor to find the GPU again. It answers the
 * two probes itself, hands frames to frame() and passes other codes to the GPU's protocol0 object
 * if there is one. What was sent and what went back is then logged for the queries at the end. One
 * mutex covers the tables and logs and stays locked while a command handler runs, so a handler
 * must not call a method that locks it.
 */
#include "tests/sim/misc_node.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace qzsim {

namespace le {
// Low byte first whatever the host's own order: 0x1234 at offset 24 becomes 0x34 at 24 and 0x12 at
// 25.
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
    // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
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
// 36 bytes before the slots and 100 slots of 12 bytes: 36 + 1200 = 1236.
constexpr size_t kListBytes = 1236;
constexpr size_t kListSlots = 100;
// A command's data starts here; before it come the id at 24, the version at 26 and the data length
// at 28.
constexpr size_t kCommandHead = 40;
// Goes into the frame's status word while the ioctl itself still returns 0.
constexpr uint32_t kStatusNotSupported = 2;

const std::string kNodePrefix = "/dev/qzgpu.";

}  // namespace

// The entry takes the greatest version before the least, the reverse of the parameters. An offered
// version is still answered as not supported until handle() gives it a handler.
MiscGpu &MiscGpu::offer(uint16_t id, uint8_t minVersion, uint8_t maxVersion) {
    entries.push_back({id, maxVersion, minVersion});
    return *this;
}

// A second handler for the same id and version replaces the first. Whether the version is offered
// is checked when a command comes, so offer() may be called before or after.
MiscGpu &MiscGpu::handle(uint16_t id, uint8_t version, Handler h) {
    handlers_[{id, version}] = std::move(h);
    return *this;
}

// Both probes report the same version, and the newer one gives it as its current and its old
// version alike.
MiscGpu &MiscGpu::protocol(uint16_t major, uint16_t minor) {
    probeV1 = {true, ENOTTY, major, minor, major, minor};
    probeV0.answers = true;
    probeV0.major = major;
    probeV0.minor = minor;
    return *this;
}

// The first call for a number makes the GPU; until then its node opens with ENOENT. The reference
// is used after the lock is gone, so settle the settings before other threads send requests.
MiscGpu &MiscNodeKernel::gpu(unsigned node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return gpus_[node];
}

int MiscNodeKernel::open(const std::string &path, int flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the checks, so refused opens show up in opens() too.
    opens_.emplace(path, flags);
    if (path.rfind(kNodePrefix, 0) != 0) {
        errno = ENOENT;
        return -1;
    }
    const std::string num = path.substr(kNodePrefix.size());
    // Refused before stoul, which throws on text without a number and would accept a sign.
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) {
        errno = ENOENT;
        return -1;
    }
    const auto it = gpus_.find(static_cast<unsigned>(std::stoul(num)));
    if (it == gpus_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (it->second.openErrno != 0) {
        errno = it->second.openErrno;
        return -1;
    }
    // Numbers only go up, so a closed descriptor is not handed out again and its late use gets
    // EBADF.
    const int fd = nextFd_++;
    fds_[fd] = it->first;
    return fd;
}

int MiscNodeKernel::close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second close of the same descriptor fails here and is not counted.
    if (fds_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    ++closes_;
    return 0;
}

int MiscNodeKernel::ioctl(int fd, unsigned long request, void *arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fds_.find(fd);
    if (it == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    MiscGpu &g = gpus_[it->second];
    auto *p = static_cast<uint8_t *>(arg);
    Request r;
    r.node = it->second;
    r.code = request;
    int ret = 0;
    if (request == kProbeV1Code) {
        r.sent.assign(p, p + 12);
        if (!g.probeV1.answers) {
            errno = g.probeV1.err;
            ret = -1;
        } else {
            // The answer is laid over a copy of the record, so bytes 8 to 11 go back as they were
            // sent.
            Bytes b(r.sent);
            le::put16(b, 0, g.probeV1.currentMajor);
            le::put16(b, 2, g.probeV1.currentMinor);
            le::put16(b, 4, g.probeV1.oldMajor);
            le::put16(b, 6, g.probeV1.oldMinor);
            std::memcpy(p, b.data(), b.size());
        }
        r.reply.assign(p, p + 12);
    } else if (request == kProbeV0Code) {
        r.sent.assign(p, p + 16);
        if (!g.probeV0.answers) {
            errno = g.probeV0.err;
            ret = -1;
        } else {
            Bytes b(r.sent);
            le::put16(b, 0, g.probeV0.major);
            le::put16(b, 2, g.probeV0.minor);
            le::put32(b, 4, g.probeV0.count);
            std::memcpy(p, b.data(), b.size());
        }
        r.reply.assign(p, p + 16);
    } else if (request == kFrameCode) {
        ret = frame(g, p, r);
    } else if (g.protocol0) {
        ret = g.protocol0->ioctl(request, p, r);
    } else {
        // Still logged below, but with no bytes, as the record's size is not known here.
        errno = ENOTTY;
        ret = -1;
    }
    // Logging may allocate and so change errno; the caller must see the value its request set.
    const int saved = errno;
    log_.push(std::move(r));
    errno = saved;
    return ret;
}

// Called with the lock held. The frame is worked on in a copy, and the caller's memory is written
// only at the end, so the early returns leave it as it was.
int MiscNodeKernel::frame(MiscGpu &g, uint8_t *p, Request &r) {
    Bytes head(p, p + kHeader);
    const uint32_t kind = le::get32(head, 8);
    size_t size = kHeader;
    if (kind == 0) {
        size = kScanBytes;
    } else if (kind == 1) {
        size = kListBytes;
    } else if (kind == 2) {
        Bytes elem(p, p + kCommandHead);
        // The caller's buffer must hold this many bytes: a data length of 16 makes a frame of 56.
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
    // Keeps a queued fault alive after it has left its queue, since `fault` points to it until the
    // end.
    std::optional<Fault> once;
    if (kind == 0 && g.scanFault) fault = &*g.scanFault;
    if (kind == 1 && g.listFault) fault = &*g.listFault;
    if (kind == 2) {
        const uint16_t id = le::get16(f, 24);
        const auto qi = g.nextCommandFaults.find(id);
        const auto fi = g.commandFaults.find(id);
        // Queued faults go first, one per command; once the queue is empty the standing fault of
        // the id applies again.
        if (qi != g.nextCommandFaults.end() && !qi->second.empty()) {
            once = qi->second.front();
            qi->second.pop_front();
            fault = &*once;
        } else if (fi != g.commandFaults.end()) {
            fault = &fi->second;
        }
    }
    if (fault && fault->ret != 0) {
        r.reply = f;
        errno = fault->err;
        return fault->ret;
    }
    // Success without an answer: the status word keeps what the caller put there, and no handler
    // runs.
    if (fault && fault->untouched) {
        r.reply = f;
        return 0;
    }

    uint32_t status = 0;
    if (kind == 0) {
        // A set `announced` lets the scan promise a count other than the one the list gives.
        const uint16_t count = g.announced ? *g.announced : static_cast<uint16_t>(g.entries.size());
        le::put16(f, 24, g.scanWord0);
        le::put16(f, 26, count);
        le::put16(f, 28, g.scanWord2);
        le::put16(f, 30, g.scanWord3);
    } else if (kind == 1) {
        const size_t asked = le::get16(f, 24);
        // Asked for 200 with 3 entries, 3 slots are filled. The cap of 100 keeps the last slot, at
        // 36 + 12 * 99 = 1224, inside the frame.
        const size_t n = std::min({asked, g.entries.size(), kListSlots});
        for (size_t i = 0; i < n; ++i) {
            const size_t at = 36 + 12 * i;
            le::put16(f, at, g.entries[i].id);
            f[at + 2] = g.entries[i].maxVersion;
            f[at + 3] = g.entries[i].minVersion;
        }
    } else {
        const uint16_t id = le::get16(f, 24);
        const uint8_t version = f[26];
        // Only versions the driver lists are answered (its first entry of an id).
        const auto e = std::find_if(g.entries.begin(), g.entries.end(),
                                    [id](const ListEntry &x) { return x.id == id; });
        const bool listed = e != g.entries.end() && version >= e->minVersion && version <= e->maxVersion;
        const auto h = g.handlers_.find({id, version});
        if (!listed || h == g.handlers_.end()) {
            status = kStatusNotSupported;
        } else {
            Bytes data(f.begin() + kCommandHead, f.end());
            status = h->second(data);
            // The handler may have changed the length: short data is filled up with zeros and long
            // data cut, so the copy back fits the caller's buffer.
            data.resize(size - kCommandHead);
            std::copy(data.begin(), data.end(), f.begin() + kCommandHead);
        }
    }
    // Replaces the status after the handler ran, so its data and side effects remain.
    if (fault && fault->status) status = *fault->status;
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
    // An unmapping names no descriptor, so each GPU's protocol0 object is asked until one accepts
    // the address.
    for (auto &entry : gpus_)
        if (entry.second.protocol0 && entry.second.protocol0->munmap(addr, length) == 0) return 0;
    errno = EINVAL;
    return -1;
}

// Runs without the lock; with no hook set the sleep ends at once.
int MiscNodeKernel::nanosleep(const timespec *req, timespec *rem) { return onSleep ? onSleep(req, rem) : 0; }

std::vector<Request> MiscNodeKernel::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.toVector();
}

// Counts the requests the log has dropped as well, so it can exceed the size of requests().
uint64_t MiscNodeKernel::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.total();
}

std::vector<Request> MiscNodeKernel::commands(uint16_t intfId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    // A frame of unknown kind is logged with its 24 header bytes only, so the size is tested
    // before the id is asked for.
    for (const auto &r : log_)
        if (r.code == kFrameCode && r.sent.size() >= kCommandHead && r.kind() == 2 && r.intfId() == intfId)
            out.push_back(r);
    return out;
}

// Forgets the requests alone; opens, descriptors and the close count stay.
void MiscNodeKernel::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::vector<std::pair<std::string, int>> MiscNodeKernel::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_.toVector();
}

// Descriptors open at this moment, not the number of opens made.
size_t MiscNodeKernel::openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fds_.size();
}

size_t MiscNodeKernel::closeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

}  // namespace qzsim
