#include "gpulib/kfile/kfile.h"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

namespace kfile {

qztk::Result<std::shared_ptr<qztk::File>> openForWriting(qztk::FileSystem& fs, std::string_view path, int flags,
                                                         mode_t mode) {
  // Opened without waiting (a FIFO no one reads fails at once), then made
  // blocking again for the write once it is known to be a regular file.
  auto f = fs.open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!f) return f.error();
  auto info = (*f)->stat();
  if (!info) return info.error();
  if (!info->isRegular()) return qztk::Error::make(fmt::format("open {}: not a regular file", path));
  const int status = ::fcntl((*f)->fd(), F_GETFL);
  if (status == -1 || ::fcntl((*f)->fd(), F_SETFL, status & ~O_NONBLOCK) == -1)
    return qztk::Error::make(fmt::format("open {}: {}", path, qztk::sysErrorText(errno)));
  return f;
}

}  // namespace kfile
