#include "gpulib/kfile/kfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace kfile {

qztk::Result<std::shared_ptr<qztk::File>> openForWriting(qztk::FileSystem& fs, std::string_view path, int flags,
                                                         mode_t mode) {
  const auto notRegular = [&] { return qztk::Error::make(fmt::format("open {}: not a regular file", path)); };
  // Looked at first, so that no device or FIFO put there is ever opened
  // (opening some devices acts); a link is left to the open, which refuses it.
  if (auto seen = fs.lstat(path); seen && !seen->isRegular() && !seen->isSymlink()) return notRegular();
  // Opened without waiting (a FIFO swapped in meanwhile that no one reads
  // fails at once) and without emptying; made blocking again, and emptied
  // where the flags ask, once it is known to be a regular file.
  auto f = fs.open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!f) return f.error();
  auto info = (*f)->stat();
  if (!info) return info.error();
  if (!info->isRegular()) return notRegular();
  const int fd = (*f)->fd();
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1)
    return qztk::Error::make(fmt::format("open {}: {}", path, qztk::sysErrorText(errno)));
  // A file of the kernel that takes no truncation ignores O_TRUNC as well.
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0 && errno != EINVAL && errno != EPERM)
    return qztk::Error::make(fmt::format("open {}: {}", path, qztk::sysErrorText(errno)));
  return f;
}

}  // namespace kfile
