// Whether the calling process runs in a container, as the driver is told.
#pragma once

namespace qzmp::linux_ {

// True when /proc/1/cgroup names "docker", "kubepods" or "lxc" anywhere; false
// also when the file cannot be read.  Read anew on every call; never logs.
bool isInContainer();

}  // namespace qzmp::linux_
