#include "src/event_set.h"

#include <fcntl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/cml/linux/fs_helper.h"
#include "platform/cml/linux/host.h"
#include "platform/cml/linux/unique_fd.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

// The event code logs under the source name "event".
#define QZ_EVENT_LOG(level) QZ_LOG_AT("event.cpp", __LINE__, __func__, (level))

namespace qzml {

namespace {

using qzmp::linux_::Host;

const std::string kEventFilePrefix = "/proc/driver/vesk/gpu";
const std::string kEventFileSuffix = "/event_report";
const std::string kRecordsDir = "/var/log/qzgpu/event_report/";

constexpr uint32_t kMessageVersion = 1;
constexpr uint16_t kXidStructVersion = 1;
constexpr uint16_t kXidHeaderVersion = 1;
constexpr int kMaxReadyFiles = 32;

// Writes an event's fields into a record: index, type, UUID text and the zero
// after it, and the xid record; every other byte keeps what it held.  The zero
// makes the text a C string whatever the caller's record held before.
void fillEventData(QzmlEventData &data, uint32_t deviceIndex, const std::string &uuid, const unsigned char *xid) {
    data.deviceIdx = deviceIndex;
    data.eventType = kXidEventType;
    const size_t length = std::min(uuid.size(), sizeof data.uuid - 1);
    std::memcpy(data.uuid, uuid.data(), length);
    data.uuid[length] = '\0';
    std::memcpy(data.xidData, xid, kXidRecordSize);
}

// One whole record of a persisted event: zeros but for the event's fields.
QzmlEventData makeEventData(uint32_t deviceIndex, const std::string &uuid, const unsigned char *xid) {
    QzmlEventData data;
    std::memset(&data, 0, sizeof data);
    fillEventData(data, deviceIndex, uuid, xid);
    return data;
}

// The record file name of each event type that has one.
const std::string *recordFileName(uint64_t eventType) {
    static const std::unordered_map<uint64_t, std::string> names = {{kXidEventType, "xid_records"}};
    const auto it = names.find(eventType);
    return it == names.end() ? nullptr : &it->second;
}

}  // namespace

std::string eventFilePath(uint32_t deviceIndex) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02x", deviceIndex);
    return kEventFilePrefix + digits + kEventFileSuffix;
}

std::string uuidBytesToText(const unsigned char *bytes) {
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text, 36);
}

// Never blocks: a FIFO without a writer opens at once (a blocking open would
// wait for the writer).
int Event::openEventFile(uint32_t deviceIndex) { return Host::open(eventFilePath(deviceIndex), O_RDONLY | O_NONBLOCK); }

// A FIFO whose last writer has gone reports a hang-up at every poll, with no
// message to read; left in the poller it would turn every wait into a busy
// loop until the time-out.  A reader opened afresh sees no hang-up until a
// writer comes and goes again, so the file is watched through a new
// descriptor.  A file that hangs up again within the same wait, or that
// cannot be reopened or watched, is dropped: the wait goes on without it, and
// registering the device again opens it anew.
void Event::rewatchHungUp(int fd, std::unordered_set<uint32_t> &rewatched) {
    std::lock_guard<std::mutex> lock(filesMutex_);
    const auto file = fileDevices_.find(fd);
    if (file == fileDevices_.end()) return;
    const uint32_t deviceIndex = file->second;
    if (!rewatched.insert(deviceIndex).second) {
        dropFile(fd);
        return;
    }
    const int fresh = openEventFile(deviceIndex);
    if (fresh < 0) {
        dropFile(fd);
        return;
    }
    epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = fresh;
    if (io_->epollCtl(pollFd_, EPOLL_CTL_ADD, fresh, &ev) != 0) {
        Host::close(fresh);
        dropFile(fd);
        return;
    }
    io_->epollCtl(pollFd_, EPOLL_CTL_DEL, fd, nullptr);
    // The entry moves to the fresh descriptor without an allocation, so the
    // fresh one has its keeper as soon as it is watched.
    auto entry = fileDevices_.extract(file);
    entry.key() = fresh;
    fileDevices_.insert(std::move(entry));
    Host::close(fd);
}

void Event::dropFile(int fd) {
    io_->epollCtl(pollFd_, EPOLL_CTL_DEL, fd, nullptr);
    const auto file = fileDevices_.find(fd);
    if (file == fileDevices_.end()) return;
    eventMasks_.erase(file->second);
    fileDevices_.erase(file);
    Host::close(fd);
}

Event::Event() : io_(Host::kernelIo()) {
    pollFd_ = io_->epollCreate();
    // A constructor that throws runs no destructor: the poller is closed here.
    try {
        QZ_EVENT_LOG(qzsdk::LOG_INFO) << "poller create error code is" << pollFd_;
    } catch (...) {
        if (pollFd_ >= 0) Host::close(pollFd_);
        throw;
    }
}

Event::~Event() {
    for (const auto &entry : fileDevices_) Host::close(entry.first);
    fileDevices_.clear();
    eventMasks_.clear();
    if (pollFd_ >= 0) Host::close(pollFd_);
}

void Event::registerDevEvent(uint32_t deviceIndex, uint64_t eventMask, QzmlReturn *code) {
    // The record carries whole seconds: an event stamped in the second of the
    // registration is delivered, one from an earlier second is not.
    const uint64_t registeredSec = io_->nowMs() / 1000;
    // Its lines go to the log once the lock is free: a log callback holds
    // nothing that a wait on this set waits for.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(filesMutex_);
    const auto known = eventMasks_.find(deviceIndex);
    if (known != eventMasks_.end()) {
        known->second.mask |= eventMask;
        known->second.registeredSec = registeredSec;
        *code = QZML_SUCCESS;
        return;
    }

    // Closed on every way out until the maps keep it, a throw included.
    qzmp::linux_::UniqueFd file(openEventFile(deviceIndex));
    const int fd = file.get();
    QZ_EVENT_LOG(qzsdk::LOG_INFO) << "get device index" << deviceIndex << "event file handle fd is" << fd;
    if (!file) {
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (pollFd_ < 0 || io_->epollCtl(pollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "poller add device" << deviceIndex << "failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    // A registration that throws (memory ran out) is taken back whole: the
    // device is registered only when the call answers 0.
    bool fileKept = false;
    bool maskKept = false;
    try {
        fileDevices_[fd] = deviceIndex;
        fileKept = true;
        eventMasks_[deviceIndex] = Watched{eventMask, registeredSec};
        maskKept = true;
        QZ_EVENT_LOG(qzsdk::LOG_INFO) << "device index" << deviceIndex << "file fd is" << fd;
        QZ_EVENT_LOG(qzsdk::LOG_INFO) << "device index" << deviceIndex << "event type is" << eventMask;
    } catch (...) {
        if (maskKept) eventMasks_.erase(deviceIndex);
        if (fileKept) fileDevices_.erase(fd);
        io_->epollCtl(pollFd_, EPOLL_CTL_DEL, fd, nullptr);
        throw;
    }
    (void)file.release();
    *code = QZML_SUCCESS;
}

uint32_t Event::eventWaitWapper(int timeoutMs, QzmlEventData *data, const qzsdk::CancelDeferral &held,
                                std::unordered_set<uint32_t> &rewatched) {
    epoll_event ready[kMaxReadyFiles];
    // The one cancellation point of the library: the poll runs with the
    // caller's cancellation state, and a cancellation acts here, holding no
    // lock and nothing half built (the unwind releases the set's reference).
    // What follows reads the ready files with cancellation held off again.
    int n = 0;
    {
        const qzsdk::CancelReopening reopened(held);
        n = io_->epollWait(pollFd_, ready, kMaxReadyFiles, timeoutMs);
    }
    if (n < 0) return Failed;
    if (n == 0) return TimedOut;

    unsigned char message[kEventMessageSize];
    for (int i = 0; i < n; ++i) {
        const int fd = ready[i].data.fd;
        if ((ready[i].events & EPOLLIN) == 0) {
            if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) rewatchHungUp(fd, rewatched);
            continue;
        }
        // Cleared before every read, so no byte of an earlier message survives.
        std::memset(message, 0, sizeof message);
        const ssize_t got = Host::read(fd, message, sizeof message);
        // A read that does not reach the end of the xid record is no message.
        if (got <= 0 || static_cast<size_t>(got) < kXidMessageSize) continue;

        const uint32_t head = qzsdk::getU32(message, 0);
        const uint32_t msgVersion = head >> 24;
        if (msgVersion != kMessageVersion) {
            QZ_EVENT_LOG(qzsdk::LOG_ERROR)
                << "current remote event version is" << msgVersion << "local event version is" << kMessageVersion;
            return Failed;
        }
        uint32_t deviceIndex = 0;
        Watched watched;
        {
            std::lock_guard<std::mutex> lock(filesMutex_);
            const auto file = fileDevices_.find(fd);
            if (file == fileDevices_.end()) continue;
            const auto known = eventMasks_.find(file->second);
            if (known == eventMasks_.end()) continue;
            deviceIndex = file->second;
            watched = known->second;
        }
        const uint64_t eventType = head & 0xFFFFFFu;
        if ((watched.mask & eventType) == 0) continue;
        if (eventType != kXidEventType) continue;

        const unsigned char *xid = message + kXidRecordOffset;
        const uint16_t structVersion = qzsdk::getU16(xid, 0);
        if (structVersion != kXidStructVersion) {
            QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "current local xid event struct version is " << kXidStructVersion
                                           << "remote struct version is" << structVersion;
            return Failed;
        }
        if (qzsdk::getU64(xid, 16) < watched.registeredSec) continue;

        fillEventData(*data, deviceIndex, uuidBytesToText(message + 8), xid);
        return Delivered;
    }
    return NothingDelivered;
}

void Event::setEventWait(uint64_t timeoutMs, QzmlEventData *data, QzmlReturn *code, const qzsdk::CancelDeferral &held) {
    const uint64_t start = io_->nowMs();
    uint64_t elapsed = 0;
    std::unordered_set<uint32_t> rewatched;
    for (;;) {
        // A pass waits at most INT_MAX ms; a longer time-out takes more passes.
        const uint64_t remaining = timeoutMs - elapsed;
        const int passMs = static_cast<int>(std::min<uint64_t>(remaining, INT_MAX));
        const uint32_t result = eventWaitWapper(passMs, data, held, rewatched);
        if (result == Delivered) {
            *code = QZML_SUCCESS;
            return;
        }
        if (result == Failed) {
            const int err = errno;
            QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "epoll_wait error str: " << std::strerror(err) << " errno: " << err;
            *code = QZML_ERROR_UNKNOWN;
            return;
        }
        if (result == TimedOut && remaining <= static_cast<uint64_t>(INT_MAX)) {
            *code = QZML_ERROR_TIMEOUT;
            return;
        }
        const uint64_t now = io_->nowMs();
        elapsed = now > start ? now - start : 0;
        if (timeoutMs < elapsed) {
            *code = QZML_ERROR_TIMEOUT;
            return;
        }
    }
}

std::vector<QzmlEventData> getEventDataByEventType(uint32_t deviceIndex, const std::string &uuid, uint64_t eventType,
                                                   uint32_t wanted, QzmlReturn *code) {
    QZ_EVENT_LOG(qzsdk::LOG_INFO) << "device " << deviceIndex << "query event" << eventType;
    std::vector<QzmlEventData> records;
    const std::string *fileName = recordFileName(eventType);
    if (fileName == nullptr) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return records;
    }
    const std::string path = kRecordsDir + uuid + "/" + *fileName;
    qzmp::linux_::InputFile file(path);
    if (!file.isOpen()) {
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "failed to open " << path;
        *code = QZML_ERROR_UNKNOWN;
        return records;
    }
    std::istream &in = file.stream();
    unsigned char header[kXidRecordsHeaderSize];
    in.read(reinterpret_cast<char *>(header), sizeof header);
    if (static_cast<size_t>(in.gcount()) != sizeof header) {
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "read xid header failed";
        *code = QZML_ERROR_UNKNOWN;
        return records;
    }
    const uint16_t version = qzsdk::getU16(header, 8);
    if (version != kXidHeaderVersion) {
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "xid header version is" << version << "current xid msg version is "
                                       << kXidHeaderVersion;
        *code = QZML_ERROR_UNKNOWN;
        return records;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < static_cast<std::streamoff>(kXidRecordsHeaderSize)) {
        // The file shrank under the reader.
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "failed to calculate the buffer to be read";
        *code = QZML_ERROR_UNKNOWN;
        return records;
    }
    // Whole records counted from the header; the newest are the last ones.
    const uint64_t entries = (static_cast<uint64_t>(size) - kXidRecordsHeaderSize) / kXidRecordSize;
    const uint64_t take = std::min<uint64_t>(entries, wanted);
    const uint64_t from = kXidRecordsHeaderSize + (entries - take) * kXidRecordSize;
    std::vector<unsigned char> bytes(static_cast<size_t>(take * kXidRecordSize));
    in.clear();
    in.seekg(static_cast<std::streamoff>(from), std::ios::beg);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in || static_cast<size_t>(in.gcount()) != bytes.size()) {
        QZ_EVENT_LOG(qzsdk::LOG_ERROR) << "read xid persistent data failed";
        *code = QZML_ERROR_UNKNOWN;
        return records;
    }
    const std::string uuidText = uuidBytesToText(header + 16);
    records.reserve(static_cast<size_t>(take));
    for (uint64_t i = take; i-- > 0;)
        records.push_back(makeEventData(deviceIndex, uuidText, bytes.data() + i * kXidRecordSize));
    *code = QZML_SUCCESS;
    return records;
}

}  // namespace qzml
