#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cml/linux/host.h"
#include "sdk/cancel_deferral.h"

namespace qzmp::linux_ {

namespace {
const std::string kInitCgroup = "/proc/1/cgroup";
}

bool isInContainer() {
    std::string text;
    qzsdk::CancelDeferral deferral;
    const int fd = ::open(Host::hostPath(kInitCgroup, FsUse::Read).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(fd);
    }
    return text.find("docker") != std::string::npos || text.find("kubepods") != std::string::npos ||
           text.find("lxc") != std::string::npos;
}

}  // namespace qzmp::linux_
