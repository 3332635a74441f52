// The simulated misc nodes /dev/qzgpu.N: a KernelIo that answers the two
// protocol probes and the protocol-1 frames (scan, list, command) of every GPU
// added to it, with faults to inject and a log of the newest requests as sent.
//
//   auto kernel = std::make_shared<qzsim::MiscNodeKernel>();
//   auto &gpu = kernel->gpu(0);                  // /dev/qzgpu.0, protocol 1.0
//   gpu.offer(51, 1, 1);                         // lists QueryClock 1..1
//   gpu.handle(51, 1, [](qzsim::Bytes &data) {   // answers its command frames
//       qzsim::le::put64(data, 4, 1500000000);
//       return 0u;                               // driver status
//   });
//   node.install(kernel);
//
// The wire bytes are decoded here from the frame layouts, never with the
// library's frame code.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/bounded_log.h"
#include "sim/fault_plan.h"
#include "sim/node_kernel.h"

namespace qzsim {

using Bytes = std::vector<uint8_t>;

namespace le {
void put16(Bytes &b, size_t off, uint16_t v);
void put32(Bytes &b, size_t off, uint32_t v);
void put64(Bytes &b, size_t off, uint64_t v);
uint16_t get16(const Bytes &b, size_t off);
uint32_t get32(const Bytes &b, size_t off);
uint64_t get64(const Bytes &b, size_t off);
}  // namespace le

// Request codes the misc node knows.
inline constexpr unsigned long kProbeV1Code = 0xC00C4DAEul;
inline constexpr unsigned long kProbeV0Code = 0xC0104DB0ul;
inline constexpr unsigned long kFrameCode = 0xC0084DAFul;

// How one request fails or is answered oddly.
struct Fault {
    int ret = -1;                    // ioctl result; 0 lets the request through
    int err = EIO;                   // errno with a non-zero result
    std::optional<uint32_t> status;  // status written instead of the handler's
    bool untouched = false;          // return 0 and leave the frame as sent
};

struct ListEntry {
    uint16_t id = 0;
    uint8_t maxVersion = 0;
    uint8_t minVersion = 0;
};

// A command handler: gets the data bytes behind the element (as many as the
// element's data length says) and returns the driver status.
using Handler = std::function<uint32_t(Bytes &data)>;

class Protocol0Driver;

class MiscGpu {
public:
    // Protocol-1 probe: current and old versions.
    struct ProbeV1 {
        bool answers = true;
        int err = ENOTTY;
        uint16_t currentMajor = 1, currentMinor = 0, oldMajor = 1, oldMinor = 0;
    } probeV1;
    // Protocol-0 probe.
    struct ProbeV0 {
        bool answers = true;
        int err = ENOTTY;
        uint16_t major = 1, minor = 0;
        uint32_t count = 0;
    } probeV0;

    // The driver's list, in the order it is returned.
    std::vector<ListEntry> entries;
    // The scan's interface count; empty: the number of entries.
    std::optional<uint16_t> announced;
    uint16_t scanWord0 = 0, scanWord2 = 0, scanWord3 = 0;

    // Opening the node fails with this errno (0: it opens).
    int openErrno = 0;

    // A protocol-0 driver (sim/p0): answers every request code the node
    // does not know itself, and the mappings of the node.
    std::shared_ptr<Protocol0Driver> protocol0;

    std::optional<Fault> scanFault;
    std::optional<Fault> listFault;
    // Per interface id, for its command frames: every one of them ...
    std::map<uint16_t, Fault> commandFaults;
    // ... or only the next ones, one fault per frame, before the above.
    std::map<uint16_t, std::deque<Fault>> nextCommandFaults;

    // Lists interface `id` with versions min..max.
    MiscGpu &offer(uint16_t id, uint8_t minVersion, uint8_t maxVersion);
    // Answers command frames of (id, version).
    MiscGpu &handle(uint16_t id, uint8_t version, Handler h);
    // A driver of protocol `major`.`minor` answering both probes.
    MiscGpu &protocol(uint16_t major, uint16_t minor);

private:
    friend class MiscNodeKernel;
    std::map<std::pair<uint16_t, uint8_t>, Handler> handlers_;
};

// One request as it reached the node.
struct Request {
    unsigned node = 0;  // misc node number
    unsigned long code = 0;
    Bytes sent;   // the record or frame as sent
    Bytes reply;  // as the node left it
    // Frame fields as sent (frames only).
    uint32_t kind() const { return le::get32(sent, 8); }
    uint16_t intfId() const { return le::get16(sent, 24); }
    uint8_t version() const { return sent.at(26); }
    uint32_t dataLength() const { return le::get32(sent, 28); }
    uint32_t data32(size_t off) const { return le::get32(sent, 40 + off); }
};

// The name of a request as a fault plan knows it, from its wire bytes:
// "qzgpu.N probe1", "qzgpu.N probe0", "qzgpu.N scan", "qzgpu.N list",
// "qzgpu.N cmd ID.VERSION", "qzgpu.N smc ID/WORDS" (a mailbox command) or
// "qzgpu.N req 0xCODE" (any other protocol-0 request).
std::string callName(const Request &r);

// The protocol-0 side of a misc node, plugged into a MiscGpu.
class Protocol0Driver {
public:
    virtual ~Protocol0Driver() = default;
    // One request on the record at `arg`; fills r.sent and r.reply.
    virtual int ioctl(unsigned long code, uint8_t *arg, Request &r) = 0;
    // The same request with `fault` injected.
    virtual int faulted(unsigned long code, uint8_t *arg, Request &r, const CallFault &fault) = 0;
    virtual void *mmap(size_t length, int prot, int flags, off_t offset) = 0;
    // -1 with EINVAL for an address it has not mapped.
    virtual int munmap(void *addr, size_t length) = 0;
};

class MiscNodeKernel final : public NodeKernel<MiscGpu, Request> {
public:
    MiscNodeKernel() : NodeKernel(1000) {}

    // Adds (or returns) the GPU of misc node `node`: /dev/qzgpu.<node>.
    MiscGpu &gpu(unsigned node);

    int open(const std::string &path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void *addr, size_t length) override;
    int nanosleep(const timespec *req, timespec *rem) override;

    // Command frames of one interface id among the newest requests.
    std::vector<Request> commands(uint16_t intfId) const;

    // Every sleep of a retry loop, with its request; null: each sleep returns 0.
    std::function<int(const timespec *req, timespec *rem)> onSleep;

private:
    int frame(MiscGpu &g, uint8_t *arg, Request &r, const std::optional<CallFault> &injected);
};

}  // namespace qzsim
