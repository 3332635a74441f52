// The controller mailbox: one 264-byte message per command through the misc
// node, retried while the mailbox is busy.
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/src/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

constexpr size_t kSmcPayload = 8;
constexpr int kSmcAttempts = 10;
constexpr long kSmcBusySleepNs = 100000000;

bool smcBusy(int ret) { return ret == 2 || ret == 3; }

}  // namespace

int MiscKernelAccessorV0::cmd(const char *name, uint8_t id, uint8_t words, uint8_t *payload, int fd) {
    if (fd < 0) {
        QZ_LOGE << "cmd<" << name << "> fd is invalid !";
        return 1;
    }
    const size_t bytes = static_cast<size_t>(words) * 4;
    uint8_t msg[kSmcMessageBytes] = {};
    putU64(msg, 0, smcMessageHeader(id, words));
    std::memcpy(msg + kSmcPayload, payload, bytes);
    int ret = 0;
    for (int attempt = 0; attempt < kSmcAttempts; ++attempt) {
        ret = io_->ioctl(fd, kSmcMailboxIoctl, msg);
        if (!smcBusy(ret)) break;
        // Busy: wait 100 ms, the whole of it even when a signal cuts in.
        timespec req{0, kSmcBusySleepNs};
        timespec rem{};
        while (io_->nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    }
    std::memcpy(payload, msg + kSmcPayload, bytes);
    if (ret != 0) {
        const int err = errno;
        QZ_LOGE << "cmd<" << name << "> ioctl return error = " << static_cast<int32_t>(ret) << ", errno = "
                << static_cast<int32_t>(err) << ", cmd:0x" << toHexString(kSmcMailboxIoctl);
        return 1;
    }
    return 0;
}

}  // namespace qzmp::linux_
