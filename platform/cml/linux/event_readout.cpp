#include "platform/cml/linux/event_readout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/cml/linux/host.h"
#include "platform/cml/linux/unique_fd.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

namespace {

// The whole file in one pass to its end (procfs reports no size).  The view
// maps the path for a whole-file read: on a simulated node the event file is a
// FIFO for the event sets and a byte image here.
bool readWhole(const std::string &path, std::string &content) {
    // Closed however the read ends, memory running out while appending included.
    const UniqueFd fd(::open(Host::hostPath(path, FsUse::Read).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::vector<EventReportInfo> decodeEventReports(const std::string &content) {
    std::vector<EventReportInfo> list;
    const size_t count = content.size() / kEventReportRecordSize;
    list.reserve(count);
    const auto *bytes = reinterpret_cast<const unsigned char *>(content.data());
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *r = bytes + i * kEventReportRecordSize;
        EventReportInfo info;
        info.value1.set(qzsdk::getU32(r, 0));
        info.value2.set(qzsdk::getU32(r, 12));
        info.value3.set(qzsdk::getU64(r, 16));
        info.value4.set(qzsdk::getU64(r, 24));
        info.value5.set(qzsdk::getU32(r, 32));
        list.push_back(std::move(info));
    }
    return list;
}

Sv<std::vector<EventReportInfo>> readOut(const std::string &path) {
    using R = Sv<std::vector<EventReportInfo>>;
    if (path.empty()) {
        QZ_LOGE << "Failed to read content from a non-existent file";
        return R(QZMP_INVALID_ARGUMENT);
    }
    std::string content;
    if (!readWhole(path, content)) {
        QZ_LOGE << "Failed to read content from " << path;
        return R(QZMP_FILE_READ_FAILED);
    }
    auto list = decodeEventReports(content);
    std::stable_sort(list.begin(), list.end(), [](const EventReportInfo &a, const EventReportInfo &b) {
        return a.value4.value < b.value4.value;
    });
    return R::ok(std::move(list));
}

}  // namespace qzmp::linux_
