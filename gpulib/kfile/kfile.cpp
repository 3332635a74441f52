#include "gpulib/kfile/kfile.h"

#include <fcntl.h>

#include <fmt/format.h>

namespace kfile {

qztk::Result<std::shared_ptr<qztk::File>> openForWriting(qztk::FileSystem& fs, std::string_view path, int flags,
                                                         mode_t mode) {
  auto f = fs.open(path, flags | O_NOFOLLOW, mode);
  if (!f) return f.error();
  auto info = (*f)->stat();
  if (!info) return info.error();
  if (!info->isRegular()) return qztk::Error::make(fmt::format("open {}: not a regular file", path));
  return f;
}

}  // namespace kfile
