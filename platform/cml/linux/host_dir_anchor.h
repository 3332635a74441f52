// A directory of the host held open for the walks of one thread.
#pragma once

#include <string>

#include "platform/cml/linux/thread_scope.h"

namespace qzmp::linux_ {

// While an anchor lives, the file operations of its thread (open, directory
// listing, stat and lstat) on host paths below its directory walk from a
// descriptor of that directory, held open, instead of from the root: the same
// files in fewer steps, as long as the directory itself is not replaced
// meanwhile.  A directory that cannot be opened anchors nothing; an anchor
// inside another adds nothing.
//
//   {
//       HostDirAnchor anchor(PCI_DRIVER_DIR);
//       ... read each device's entries below the driver directory ...
//   }
class HostDirAnchor : public ThreadScope<HostDirAnchor> {
public:
    explicit HostDirAnchor(const std::string &logicalDir);
    ~HostDirAnchor();

    // The descriptor to walk from and the path from it for `host`: this
    // thread's anchor and the rest of `host` below it, or AT_FDCWD and `host`.
    static const char *walk(const std::string &host, int &dirfd) noexcept;

private:
    std::string host_;
    int fd_ = -1;
};

}  // namespace qzmp::linux_
