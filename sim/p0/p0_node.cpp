/*
 * Plays the driver's side of protocol 0 requests on a simulated GPU: paged interface lists, buffer
 * allocation and freeing, mailbox messages and device resets. Tests script it through the chaining
 * setters; requests then arrive through ioctl or faulted, which share serve, and mailbox messages
 * branch off from there. Mailbox replies reach caller memory through buffers_, the table that
 * allocation, mapping, unmapping and freeing also update. A buffer has to be allocated before it
 * is mapped, because mmap takes the newest one. Requests are logged with the bytes sent and the
 * bytes left in the caller's record.
 */
#include "sim/p0/p0_node.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace qzsim {

namespace {

// The record size of a request code: bits 16 to 29.
size_t codeSize(unsigned long code) { return (code >> 16) & 0x3FFF; }

// An 8-byte header followed by the 256-byte payload: 8 + 256 = 264.
constexpr size_t kMessageBytes = 264;
constexpr size_t kPayloadAt = 8;
constexpr size_t kPayloadBytes = 256;
// Upper limit of entries in one list reply; the Overcount fault reports one more than this, 21.
constexpr uint32_t kListPage = 20;

}  // namespace

// Stays in force for later requests with this code until replaced; answers queued by next() are
// used up first.
P0Driver &P0Driver::answer(uint32_t code, P0Answer a) {
    answers_[code] = std::move(a);
    return *this;
}

P0Driver &P0Driver::next(uint32_t code, P0Answer a) {
    next_[code].push_back(std::move(a));
    return *this;
}

// Keeps the count reported by the version 0 probe in step with the list, when a GPU is attached.
P0Driver &P0Driver::listInterfaces(std::vector<std::pair<uint32_t, uint32_t>> entries) {
    list = std::move(entries);
    if (gpu_) gpu_->probeV0.count = static_cast<uint32_t>(list.size());
    return *this;
}

// A freed buffer is not found even while it is still mapped, so a second free of the same address
// fails with EINVAL.
P0Buffer *P0Driver::buffer(uint64_t address) {
    for (auto &b : buffers_)
        if (b.address == address && !b.freed) return &b;
    return nullptr;
}

// Freed alone is not enough: a buffer still mapped counts as held. True when nothing was
// allocated.
bool P0Driver::allReleased() const {
    return std::all_of(buffers_.begin(), buffers_.end(), [](const P0Buffer &b) { return b.freed && !b.mapped; });
}

// Registering the pair is what makes mailbox accept it; unregistered pairs get EINVAL. Steps
// already queued for the pair are kept.
P0Driver &P0Driver::smc(uint8_t id, uint8_t words, SmcReply reply) {
    smc_[{id, words}].reply = std::move(reply);
    return *this;
}

// Each message takes one step from the front; once they run out, a default SmcStep applies. The
// pair's reply function is left as it was.
P0Driver &P0Driver::smcSteps(uint8_t id, uint8_t words, std::deque<SmcStep> steps) {
    smc_[{id, words}].steps = std::move(steps);
    return *this;
}

// The payload starts with the address of the destination buffer, which is looked up when the
// message arrives. The copy is cut to the buffer's memory, and an unknown or freed address leaves
// only the payload as sent. The block is captured by value because the reply outlives this call.
P0Driver &P0Driver::boardCapBlock(Bytes block) {
    return smc(125, 4, [this, block](Bytes &payload) {
        P0Buffer *b = buffer(le::get64(payload, 0));
        if (b) std::copy_n(block.begin(), std::min(block.size(), b->memory.size()), b->memory.begin());
    });
}

// Here the buffer address sits at payload byte 8 and the size goes back at byte 4. Passing
// byteCount lets a test report a size that differs from the table's; it is written even when no
// buffer matches.
P0Driver &P0Driver::memEdcTable(Bytes table, std::optional<uint32_t> byteCount) {
    return smc(28, 4, [this, table, byteCount](Bytes &payload) {
        P0Buffer *b = buffer(le::get64(payload, 8));
        if (b) std::copy_n(table.begin(), std::min(table.size(), b->memory.size()), b->memory.begin());
        le::put32(payload, 4, byteCount ? *byteCount : static_cast<uint32_t>(table.size()));
    });
}

std::vector<Request> P0Driver::requests(uint32_t code) const {
    std::vector<Request> out;
    for (const auto &r : log_)
        if (r.code == code) out.push_back(r);
    return out;
}

// Only the logs are emptied; buffers, scripted answers and the reset counter remain.
void P0Driver::clearLog() {
    log_.clear();
    smcLog_.clear();
}

void P0Driver::serveList(Bytes &rec) {
    P0ListPage page;
    if (!listPages.empty()) {
        page = listPages.front();
        listPages.pop_front();
    } else {
        // The request names a start index and a wanted count. With 45 interfaces, start 40 and
        // count 50, the count is cut to 20 and the 5 entries left are returned; a start past the
        // end gives an empty page.
        const uint32_t start = le::get32(rec, 0);
        const uint32_t asked = std::min(le::get32(rec, 4), kListPage);
        for (uint32_t i = start; i < list.size() && page.entries.size() < asked; ++i) page.entries.push_back(list[i]);
        page.count = static_cast<uint32_t>(page.entries.size());
    }
    // A scripted page may claim a count other than its number of entries, so the count is written
    // separately.
    le::put32(rec, 4, page.count);
    for (size_t i = 0; i < page.entries.size() && i < kListPage; ++i) {
        le::put32(rec, 8 + 16 * i, page.entries[i].first);
        le::put32(rec, 12 + 16 * i, page.entries[i].second);
    }
}

int P0Driver::serveAlloc(Bytes &rec) {
    P0Buffer b;
    b.address = nextAddress_;
    nextAddress_ += 0x100000;
    b.asked = le::get64(rec, 8);
    // allocLength makes the driver grant another length than asked. The memory covers the larger
    // of the two, so either length can be used on it.
    b.length = allocLength ? *allocLength : b.asked;
    b.memory.assign(std::max(b.asked, b.length), freshBufferByte);
    le::put64(rec, 0, b.address);
    le::put64(rec, 8, b.length);
    buffers_.push_back(std::move(b));
    // Beyond kKeptBuffers, the oldest released buffer goes; held and mapped
    // ones stay, whatever their number.
    if (buffers_.size() > kKeptBuffers) {
        const auto released =
            std::find_if(buffers_.begin(), buffers_.end(), [](const P0Buffer &x) { return x.freed && !x.mapped; });
        if (released != buffers_.end()) buffers_.erase(released);
    }
    return 0;
}

int P0Driver::serveFree(Bytes &rec) {
    P0Buffer *b = buffer(le::get64(rec, 0));
    // The length must equal the one granted, which differs from the one asked when allocLength is
    // set.
    if (!b || b->length != le::get64(rec, 8)) {
        errno = EINVAL;
        return -1;
    }
    b->freed = true;
    return 0;
}

int P0Driver::mailbox(uint8_t *arg, Request &r, const CallFault *fault) {
    Bytes msg(arg, arg + kMessageBytes);
    r.sent = msg;
    SmcRequest s;
    s.header = le::get64(msg, 0);
    // The id is in bits 5 to 11 and the word count in bits 45 to 52. Id 125 with 4 words and the
    // fixed bits 0x42000000 gives the header 0x800042000FA0.
    s.id = static_cast<uint8_t>((s.header >> 5) & 0x7F);
    s.words = static_cast<uint8_t>((s.header >> 45) & 0xFF);
    const uint64_t fixed = (uint64_t{2} << 24) | (uint64_t{2} << 29);
    const uint64_t known = (uint64_t{0x7F} << 5) | (uint64_t{0xFF} << 45);
    // Any stray bit outside the two fields clears this flag; the result is only recorded and does
    // not refuse the message.
    s.headerFixedBitsOk = (s.header & ~known) == fixed;
    s.payload.assign(msg.begin() + kPayloadAt, msg.end());
    Bytes payload = s.payload;
    int ret = 0;
    int err = 0;
    const auto it = smc_.find({s.id, s.words});
    // These faults are settled before the script is consulted, so they use up no step and leave
    // the payload untouched.
    if (fault && fault->kind == FaultKind::Errno) {
        ret = -1;
        err = fault->err;
    } else if (fault && fault->kind == FaultKind::Positive) {
        ret = static_cast<int>(fault->value);
    } else if (fault && fault->kind == FaultKind::Untouched) {
        ret = 0;
    } else if (it == smc_.end()) {
        ret = -1;
        err = EINVAL;
    } else {
        SmcStep step;
        if (!it->second.steps.empty()) {
            step = it->second.steps.front();
            it->second.steps.pop_front();
        }
        ret = step.ret;
        err = step.err;
        // A failing step can still alter the payload when its writes flag is set.
        if ((ret == 0 || step.writes) && it->second.reply) it->second.reply(payload);
        // The reply function may have resized the payload; restoring 256 bytes keeps the copy
        // below within bounds.
        payload.resize(kPayloadBytes);
        std::memcpy(arg + kPayloadAt, payload.data(), kPayloadBytes);
    }
    s.reply = payload;
    s.ret = ret;
    smcLog_.push(std::move(s));
    r.reply.assign(arg, arg + kMessageBytes);
    log_.push(r);
    // Set last, since the logging above may itself change errno.
    if (ret != 0) errno = err;
    return ret;
}

int P0Driver::ioctl(unsigned long code, uint8_t *arg, Request &r) { return serve(code, arg, r, nullptr); }

int P0Driver::faulted(unsigned long code, uint8_t *arg, Request &r, const CallFault &fault) {
    return serve(code, arg, r, &fault);
}

int P0Driver::serve(unsigned long code, uint8_t *arg, Request &r, const CallFault *fault) {
    if (code == kP0MailboxCode) return mailbox(arg, r, fault);
    // The size comes from the code itself: 0xC0184600 gives 0x18, a 24-byte record.
    const size_t size = codeSize(code);
    Bytes rec(arg, arg + size);
    r.sent = rec;
    std::optional<P0Answer> a;
    const auto q = next_.find(static_cast<uint32_t>(code));
    // A queued answer is taken before faults are looked at, so a faulted request uses it up too.
    if (q != next_.end() && !q->second.empty()) {
        a = std::move(q->second.front());
        q->second.pop_front();
    } else if (const auto s = answers_.find(static_cast<uint32_t>(code)); s != answers_.end()) {
        a = s->second;
    }
    const bool own = code == kP0ListCode || code == kP0AllocCode || code == kP0FreeCode || code == kP0ResetDeviceCode;
    int ret = 0;
    int err = 0;
    const FaultKind kind = fault ? fault->kind : FaultKind::Status;
    if (fault && (kind == FaultKind::Errno || kind == FaultKind::Positive || kind == FaultKind::Untouched)) {
        ret = kind == FaultKind::Errno ? -1 : kind == FaultKind::Positive ? static_cast<int>(fault->value) : 0;
        err = fault->err;
        r.reply = rec;
        log_.push(r);
        if (ret != 0) errno = err;
        return ret;
    }
    // Codes with no built-in handling exist only if scripted. A scripted failure comes before the
    // built-in handlers, so a failed allocation creates no buffer.
    if (!a && !own) {
        ret = -1;
        err = ENOTTY;
    } else if (a && a->ret != 0) {
        ret = a->ret;
        err = a->err;
    } else if (code == kP0ListCode) {
        serveList(rec);
        if (fault && kind == FaultKind::Overcount) le::put32(rec, 4, kListPage + 1);
        if (fault && kind == FaultKind::Short) le::put32(rec, 4, 0);
    } else if (code == kP0AllocCode) {
        ret = serveAlloc(rec);
        err = errno;
    } else if (code == kP0FreeCode) {
        ret = serveFree(rec);
        err = errno;
    } else if (code == kP0ResetDeviceCode) {
        ++deviceResets;
    }
    if (a) {
        // Scripted bytes are laid over whatever a built-in handler produced, and also apply when
        // the answer fails; fill runs only on success.
        for (const auto &[off, bytes] : a->writes)
            std::copy(bytes.begin(), bytes.end(), rec.begin() + static_cast<long>(off));
        if (ret == 0 && a->fill) a->fill(rec);
    }
    rec.resize(size);
    std::memcpy(arg, rec.data(), size);
    r.reply = rec;
    log_.push(r);
    if (ret != 0) errno = err;
    return ret;
}

// The offset is recorded but does not select the buffer. Memory grows to the mapped length before
// its address is taken, because resizing can move it, and munmap later compares that address.
void *P0Driver::mmap(size_t length, int prot, int flags, off_t offset) {
    if (mmapFails || buffers_.empty() || buffers_.back().freed) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    P0Buffer &b = buffers_.back();
    b.mapped = true;
    ++b.maps;
    b.mapLength = length;
    b.prot = prot;
    b.flags = flags;
    b.offset = offset;
    if (b.memory.size() < length) b.memory.resize(length);
    return b.memory.data();
}

// Both address and length must match the mapping. A buffer freed earlier can still be unmapped,
// which is why serveAlloc never drops mapped ones.
int P0Driver::munmap(void *addr, size_t length) {
    for (auto &b : buffers_) {
        if (b.mapped && b.memory.data() == addr && b.mapLength == length) {
            b.mapped = false;
            ++b.unmaps;
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

// Switches the GPU from answering the version 1 probe to version 0, with no interfaces until
// listInterfaces is called. The GPU shares ownership of the driver, so the returned reference
// stays usable while the GPU keeps it.
P0Driver &protocol0(MiscGpu &gpu, uint16_t minor) {
    gpu.probeV1.answers = false;
    gpu.probeV0.answers = true;
    gpu.probeV0.major = 0;
    gpu.probeV0.minor = minor;
    gpu.probeV0.count = 0;
    auto d = std::make_shared<P0Driver>(&gpu);
    gpu.protocol0 = d;
    return *d;
}

}  // namespace qzsim
