/*
 * Reads the whole cgroup file into a string and searches it for three container runtime names.
 * Opening or reading can fail without an error being reported: the search then runs on whatever
 * text was gathered.
 */
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cml/linux/host.h"
#include "platform/cml/linux/unique_fd.h"

namespace qzmp::linux_ {

namespace {
const std::string kInitCgroup = "/proc/1/cgroup";
}

bool isInContainer() {
    std::string text;
    // Closed however the read ends, memory running out while appending included.
    const UniqueFd fd(::open(Host::hostPath(kInitCgroup, FsUse::Read).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                // A signal came before a byte was read, so the read is repeated instead of being
                // taken for the end.
                continue;
            } else {
                break;
            }
        }
    }
    return text.find("docker") != std::string::npos || text.find("kubepods") != std::string::npos ||
           text.find("lxc") != std::string::npos;
}

}  // namespace qzmp::linux_
