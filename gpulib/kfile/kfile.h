// Opening the files that a kernel serves for writing: the PCI device's sysfs
// attributes, the mdev framework's create and remove, the sGPU module's
// procfs files.
//
// Such a file is always a regular file and never a symbolic link itself
// (links may lead to its directory: /sys/class/mdev_bus/<address> is one).
// Whoever lays out the tree a root run sees (a container's bound sysfs, a
// fake host) could plant a link or another kind of file there to have root
// write a command into a file of its choice, so nothing else is opened for a
// write.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/fs.h"

namespace kfile {

// fs.open of `path` with `flags` (O_NOFOLLOW added) and `mode`.  A symbolic
// link as the last component is refused by the open itself ("open <path>:
// too many levels of symbolic links", errno ELOOP) and follows nowhere, not
// even where the flags create a file; a FIFO or a device standing there is
// refused before any open ("open <path>: not a regular file"), and one swapped
// in before the open is never waited on (O_NONBLOCK: a FIFO no one reads
// fails at once) and closed unwritten; O_TRUNC empties only a regular file.
qztk::Result<std::shared_ptr<qztk::File>> openForWriting(qztk::FileSystem& fs, std::string_view path, int flags,
                                                         mode_t mode);

}  // namespace kfile
