// A simulated protocol-0 driver behind one misc node:
//
//   auto &p0 = qzsim::protocol0(kernel->gpu(0));   // probe 1 fails, probe 0 answers 0.0
//   p0.listInterfaces({{2, 0}, {8, 0}});           // the paged list, and the probe's count
//   p0.answer(0x802A4DB2, {.fill = [](qzsim::Bytes &rec) { rec[0] = 1; }});
//   p0.smc(71, 4, [](qzsim::Bytes &payload) { qzsim::le::put32(payload, 8, 1500); });
//
// Requests are dispatched on their full 32-bit code; the record size is read
// from the code's size field.  Bytes are decoded here from the wire layouts,
// never with the library's record code.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/misc/misc_node.h"

namespace qzsim {

inline constexpr uint32_t kP0ListCode = 0xC1484DB1u;
inline constexpr uint32_t kP0AllocCode = 0xC0104D03u;
inline constexpr uint32_t kP0FreeCode = 0xC0104D04u;
inline constexpr uint32_t kP0MailboxCode = 0xC1084D01u;
// The device reset: a write of a 4-byte record that carries nothing.
inline constexpr uint32_t kP0ResetDeviceCode = 0x40044DEAu;
// The requests of a start-up that tests answer by hand: the device description,
// the information ROM and the PCI configuration space.
inline constexpr uint32_t kP0DescCode = 0x802A4DB2u;
inline constexpr uint32_t kP0RomCode = 0x80804DADu;
inline constexpr uint32_t kP0ConfigCode = 0x81084DA9u;

// How one request of a code is answered.  A non-zero `ret` fails it with
// `err` (after the writes, which a failing driver may leave behind); with 0 the
// node's own handling of the code runs first (list, shared memory, device
// reset), then the writes, then `fill`.
struct P0Answer {
    int ret = 0;
    int err = EIO;
    std::vector<std::pair<size_t, Bytes>> writes{};
    std::function<void(Bytes &record)> fill{};
};

// One page of the interface list as the driver returns it, verbatim.
struct P0ListPage {
    uint32_t count = 0;
    std::vector<std::pair<uint32_t, uint32_t>> entries{};  // id, version
};

// One shared buffer handed out by the allocation request.
struct P0Buffer {
    uint64_t address = 0;  // the driver address in the reply
    uint64_t asked = 0;    // length in the request
    uint64_t length = 0;   // length in the reply
    Bytes memory;          // what a mapping shows
    bool mapped = false;
    bool freed = false;
    size_t maps = 0, unmaps = 0;
    size_t mapLength = 0;
    int prot = 0, flags = 0;
    off_t offset = -1;
};

// One mailbox step: the ioctl result (2 or 3: busy) and errno; whether the
// reply function writes into the message on a non-zero result too.
struct SmcStep {
    int ret = 0;
    int err = 0;
    bool writes = false;
};

// The reply of a mailbox command: gets the 256 payload bytes of the message.
using SmcReply = std::function<void(Bytes &payload)>;

struct SmcRequest {
    uint64_t header = 0;
    uint8_t id = 0;
    uint8_t words = 0;
    bool headerFixedBitsOk = false;  // bits 24-28 and 29-36 are 2, all others 0
    Bytes payload;                   // 256 bytes as sent
    Bytes reply;                     // 256 bytes as left
    int ret = 0;
};

class P0Driver final : public Protocol0Driver {
public:
    explicit P0Driver(MiscGpu *gpu = nullptr) : gpu_(gpu) {}

    // Every request of `code` / only the next ones, before the standing answer.
    P0Driver &answer(uint32_t code, P0Answer a);
    P0Driver &next(uint32_t code, P0Answer a);

    // The driver's list (and the protocol-0 probe's count when attached to a GPU).
    P0Driver &listInterfaces(std::vector<std::pair<uint32_t, uint32_t>> entries);
    std::vector<std::pair<uint32_t, uint32_t>> list;
    // Scripted pages, returned in order before the list is served from `list`.
    std::deque<P0ListPage> listPages;

    // Shared memory: the reply length (empty: the length asked for), a failing
    // mapping, and the buffers handed out, in order: beyond kKeptBuffers the
    // oldest released one is dropped at each allocation (a buffer still held or
    // mapped is never dropped).
    std::optional<uint64_t> allocLength;
    uint8_t freshBufferByte = 0;  // what a new buffer holds before anyone writes
    bool mmapFails = false;
    static constexpr size_t kKeptBuffers = 64;
    const std::deque<P0Buffer> &buffers() const { return buffers_; }
    // The buffer of a driver address; null when there is none.
    P0Buffer *buffer(uint64_t address);
    // True when every buffer handed out was freed and is not mapped.
    bool allReleased() const;

    // Device resets served.  The driver answers kP0ResetDeviceCode itself (a
    // test offers it by listing interface 50 at version 0); a reset changes
    // nothing else the driver answers.
    size_t deviceResets = 0;

    // The mailbox, keyed on (command id, payload words).
    P0Driver &smc(uint8_t id, uint8_t words, SmcReply reply);
    P0Driver &smcSteps(uint8_t id, uint8_t words, std::deque<SmcStep> steps);
    // The board capability block (id 125, 4 words) and the memory EDC table (id
    // 28, 4 words) written into the shared buffer named in the payload; the EDC
    // reply's byte count (empty: the table's size).
    P0Driver &boardCapBlock(Bytes block);
    P0Driver &memEdcTable(Bytes table, std::optional<uint32_t> byteCount = std::nullopt);
    // The newest mailbox commands (at most the log's capacity), in order.
    const BoundedLog<SmcRequest> &smcLog() const { return smcLog_; }

    // The newest requests, in order (the mailbox included); those of one code.
    std::vector<Request> requests(uint32_t code) const;
    const BoundedLog<Request> &log() const { return log_; }
    void clearLog();

    int ioctl(unsigned long code, uint8_t *arg, Request &r) override;
    // Errno and Positive fail any request (a mailbox command at once, without
    // its script); Untouched returns 0 with the record as sent; on the list,
    // Overcount answers a page of 21 entries and Short a page of none.
    int faulted(unsigned long code, uint8_t *arg, Request &r, const CallFault &fault) override;
    void *mmap(size_t length, int prot, int flags, off_t offset) override;
    int munmap(void *addr, size_t length) override;

private:
    void serveList(Bytes &rec);
    int serveAlloc(Bytes &rec);
    int serveFree(Bytes &rec);
    int serve(unsigned long code, uint8_t *arg, Request &r, const CallFault *fault);
    int mailbox(uint8_t *arg, Request &r, const CallFault *fault);

    MiscGpu *gpu_;
    std::map<uint32_t, P0Answer> answers_;
    std::map<uint32_t, std::deque<P0Answer>> next_;
    std::deque<P0Buffer> buffers_;
    uint64_t nextAddress_ = 0x7a000000;
    struct SmcScript {
        SmcReply reply;
        std::deque<SmcStep> steps;
    };
    std::map<std::pair<uint8_t, uint8_t>, SmcScript> smc_;
    BoundedLog<SmcRequest> smcLog_;
    BoundedLog<Request> log_;
};

// Makes `gpu` a protocol-0 driver of version 0.`minor`: the protocol-1 probe
// fails, the protocol-0 probe answers.  Returns its driver.
P0Driver &protocol0(MiscGpu &gpu, uint16_t minor = 0);

}  // namespace qzsim
