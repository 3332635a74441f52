// The kernel's per-GPU event-report file read whole: fixed-size records,
// decoded and ordered by their fourth field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/state.h"

namespace qzmp {

// One decoded kernel event record; every field of a decoded record is ok.
struct EventReportInfo {
    Sv<uint32_t> value1;
    Sv<uint32_t> value2;
    Sv<uint64_t> value3;
    Sv<uint64_t> value4;  // the order key
    Sv<uint32_t> value5;
};

namespace linux_ {

// Size of one record of the event-report file.
inline constexpr size_t kEventReportRecordSize = 128;

// The records of the file at `path` (a logical path, read whole through the
// Host view), ascending by value4:
// 9 for an empty path, 8 when the file cannot be read, 0 otherwise (an empty
// file gives an empty list).  A trailing piece shorter than a record is
// ignored.  A result that is not ok carries an empty list.
Sv<std::vector<EventReportInfo>> readOut(const std::string &path);

// Decodes the whole records of `content`, in file order.
std::vector<EventReportInfo> decodeEventReports(const std::string &content);

}  // namespace linux_

}  // namespace qzmp
