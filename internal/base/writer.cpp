/*
 * Implements the sinks that pass bytes to a descriptor, to several writers or to memory.
 */
#include "internal/base/writer.h"

#include <unistd.h>

#include <cerrno>

namespace qztk {

Error FdWriter::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same data is tried
      // again.
      if (errno == EINTR) continue;
      return Error::pathError("write", name_, errno);
    }
    if (n == 0) return Error::make(fmt::format("write {}: short write", name_));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool FdWriter::isTerminal() const { return ::isatty(fd_) == 1; }

Error MultiWriter::write(std::string_view data) {
  for (auto& t : targets_) {
    // Targets before the failing one have already received the data.
    if (Error e = t->write(data)) return e;
  }
  return {};
}

Error StringWriter::write(std::string_view data) {
  if (failure_) return failure_;
  data_.append(data);
  return {};
}

}  // namespace qztk
