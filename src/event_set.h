// Event sets over the kernel's per-GPU event files, and the reader of the
// persisted event records.
//
// A set watches the event files of its registered GPUs with one epoll
// descriptor.  Each read of an event file returns one message:
//
//   offset 0   u32   bits 0-23 event type (1 = xid), bits 24-31 message version (1)
//   offset 8   16 B  the GPU's UUID, raw bytes
//   offset 24  168 B the xid record: u16 version (1) at 0, u64 event time in
//                    seconds since the epoch at 16, the rest passed on unread
//
// Only xid events of registered GPUs that happened in or after the second in
// which that GPU was last registered are delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/qzml.h"
#include "sdk/cancel_deferral.h"

namespace qzmp::linux_ {
class KernelIo;
}

namespace qzml {

inline constexpr uint64_t kXidEventType = 1;
inline constexpr size_t kEventMessageSize = 256;
inline constexpr size_t kXidRecordOffset = 24;
inline constexpr size_t kXidRecordSize = QZML_XID_RECORD_SIZE;
// A read shorter than this does not hold a whole xid message.
inline constexpr size_t kXidMessageSize = kXidRecordOffset + kXidRecordSize;
inline constexpr size_t kXidRecordsHeaderSize = 32;

// "/proc/driver/vesk/gpu" + the index in at least two lower-case hex digits
// + "/event_report".
std::string eventFilePath(uint32_t deviceIndex);

// 16 raw bytes in the 8-4-4-4-12 lower-case form, bytes in stored order.
std::string uuidBytesToText(const unsigned char *bytes);

class Event {
public:
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Adds a device (its position in the library's order) with the event types
    // wanted from it; a registered device only gets the types added.  Either
    // way the device's events from before this second are not delivered.
    // 0, or 999 when its event file cannot be opened or watched.
    void registerDevEvent(uint32_t deviceIndex, uint64_t eventMask, QzmlReturn *code);
    // Waits up to `timeoutMs` for one event: 0 with the whole record written,
    // 11 on time-out, 999 on a poll failure or a message of another version.
    // The record is left as it was unless the code is 0.  Runs inside `held`,
    // the caller's hold of cancellation (by default one for this call alone),
    // which only the polls lift.
    void setEventWait(uint64_t timeoutMs, QzmlEventData *data, QzmlReturn *code,
                      const qzsdk::CancelDeferral &held = qzsdk::CancelDeferral());

private:
    enum PassResult : uint32_t { Delivered = 0, TimedOut = 1, NothingDelivered = 2, Failed = 3 };
    // One poll pass of at most `timeoutMs` (which fits a signed 32-bit count).
    // `rewatched` holds the devices whose file this wait has already reopened.
    uint32_t eventWaitWapper(int timeoutMs, QzmlEventData *data, const qzsdk::CancelDeferral &held,
                             std::unordered_set<uint32_t> &rewatched);
    // The device's event file, opened read-only and non-blocking.
    static int openEventFile(uint32_t deviceIndex);
    // Replaces the descriptor of a file that hung up with a fresh one, once
    // per device and wait; a second hang-up, or a failed reopen, drops it.
    void rewatchHungUp(int fd, std::unordered_set<uint32_t> &rewatched);
    // Stops watching the device of `fd` and forgets it, so that registering
    // it again opens its file anew.  Called with filesMutex_ held.
    void dropFile(int fd);

    struct Watched {
        uint64_t mask = 0;
        uint64_t registeredSec = 0;  // events stamped before this second are dropped
    };

    std::shared_ptr<qzmp::linux_::KernelIo> io_;  // the poller's and the clock's
    int pollFd_ = -1;
    std::unordered_map<uint32_t, Watched> eventMasks_;  // device index -> types and time
    std::unordered_map<int, uint32_t> fileDevices_;     // event file descriptor -> device index
    // Guards the two maps: a wait replaces descriptors of files that hung up.
    mutable std::mutex filesMutex_;
};

// Up to `wanted` of the newest persisted records of one event type of the
// device (its index and UUID text), newest first, each a whole QzmlEventData.
// 0; 4 for an event type without a record file; 999 when the file cannot be
// opened or read or its header is not of version 1.  Only whole records after
// the header count: a partial record at the end (one being written) is not
// read.
std::vector<QzmlEventData> getEventDataByEventType(uint32_t deviceIndex, const std::string &uuid, uint64_t eventType,
                                                   uint32_t wanted, QzmlReturn *code);

}  // namespace qzml
