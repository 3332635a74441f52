// The protocol-1 misc kernel accessor: every interface is one self-describing
// frame through the one ioctl of the misc node.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cml/common/mkis/misc_mkis_intf.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_pdu.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// The scan reply: the number of interfaces the driver will list, and three
// words carried unchanged.
struct MkisScanPduHeaderPv1 {
    uint16_t word0 = 0;
    uint16_t intfCount = 0;
    uint16_t word2 = 0;
    uint16_t word3 = 0;
};

// The platform state of a driver status.
QzmpReturn mkisPduStatusToQzmp(uint32_t status);

class MiscKernelAccessorV1 final : public MiscKernelAccessorBase {
public:
    // `io` is the kernel I/O that opened `fd`; null takes the current one.
    explicit MiscKernelAccessorV1(int fd, std::shared_ptr<KernelIo> io = nullptr);
    ~MiscKernelAccessorV1() override = default;

    Sv<int> postInit(MiscMkisProvider &provider) override;
    void setDevArch(uint32_t arch) override { devArch = arch; }
    uint32_t getDevArch() const override { return devArch; }
    Sv<MiscIntfList> mkisList(const MkisProbe &probe) override;
    Sv<MkisScanPduHeaderPv1> scanPdu();

#define MKIS_MISC_INTF(ID, NAME, OP, PK, PT, RT) \
    NAME##Map OP() override; \
    qzsdk::VersionTable<NAME##Sig> OP##Shared() override;
#include "platform/cml/common/mkis/misc_mkis_intf.def"
#undef MKIS_MISC_INTF
    // The list interned with the lists of the other GPUs (see internMiscIntfList).
    Sv<std::shared_ptr<const MiscIntfList>> sharedMkisList(const MkisProbe &probe) override;

    // The transport of every command frame, inline in each do-function; its
    // failures log in failedAccess.
    template <typename R>
    QzmpReturn access(R &req) {
        uint8_t *frame = req.frame();
        if (fd < 0) return failedAccess(R::kName, true, 0);
        putU16(frame, kPduMajor, pduMajor);
        putU16(frame, kPduMinor, pduMinor);
        const int ret = ioctlFrame(frame);
        if (ret != 0) return failedAccess(R::kName, false, ret);
        return mkisPduStatusToQzmp(getU32(frame, kPduStatus));
    }

    // The do-functions, one per request type, each of its interface's signature.
#define MKIS_V1_REQUEST(REQ, ID, INTF, VER, DECLARED, SENT, DOFN) MiscIntfSig<ID>::type DOFN;
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_requests.def"
#undef MKIS_V1_REQUEST

    int getFd() const { return fd; }

private:
    // The scan and the list request: the driver's entries in its order, at
    // most 100, with their log lines.
    QzmpReturn listEntries(MiscIntfEntry *entries, size_t &count);
    // The log line and state of a frame that could not be sent (`withoutFd`)
    // or whose ioctl answered `ret`.
    static QzmpReturn failedAccess(const char *name, bool withoutFd, int ret);
    int ioctlFrame(uint8_t *frame) { return io_->ioctl(fd, kMkisPduIoctl, frame); }

    int32_t fd;
    uint32_t devArch = 0;
    uint16_t pduMajor = 1;
    uint16_t pduMinor = 0;
    std::shared_ptr<KernelIo> io_;
};

}  // namespace qzmp::linux_
