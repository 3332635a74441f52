#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/cml/common/mkis/pending_dofns.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

constexpr size_t kScanFrameBytes = 48;

}  // namespace

QzmpReturn mkisPduStatusToQzmp(uint32_t status) {
    switch (status) {
    case 0: return QZMP_OK;
    case 1: return QZMP_INVALID_ARGUMENT;
    case 2: return QZMP_NOT_SUPPORTED;
    case 3: return QZMP_INVALID_ARGUMENT;
    case 4: return QZMP_NOT_SUPPORTED;
    case 5: return QZMP_NOT_SUPPORTED;
    case 6: return QZMP_INSUFFICIENT_SIZE;
    case 7: return QZMP_TIMEOUT;
    case 8: return QZMP_INSUFFICIENT_MEMORY;
    case 9: return QZMP_IN_USE;
    case 10: return QZMP_DRIVER_REPORTED_ACCESS_FAILURE;
    case 11: return QZMP_FILE_READ_FAILED;
    case 12: return QZMP_NOT_FOUND;
    default: return QZMP_FAILURE;
    }
}

MiscKernelAccessorV1::MiscKernelAccessorV1(int fd_, std::shared_ptr<KernelIo> io)
    : fd(fd_), io_(io ? std::move(io) : Host::kernelIo()) {}

Sv<int> MiscKernelAccessorV1::postInit(MiscMkisProvider &) { return Sv<int>(QZMP_OK, 0); }

// The ioctl of the frames (ioctlFrame) and their transport (access) are inline in the header.

QzmpReturn MiscKernelAccessorV1::failedAccess(const char *name, bool withoutFd, int ret) {
    if (withoutFd) {
        QZ_LOG_AT(__FILE_NAME__, __LINE__, "access", qzsdk::LOG_ERROR) << "access<" << name << "fd is invalid !";
        return QZMP_FAILURE;
    }
    // The ioctl failed; errno is as it left it (nothing on the way sets it).
    // Both lines keep the name, file and line of the transport's failures:
    // the transport (access(), in the header) calls this only when one fails,
    // so the frame's path keeps no registers or stack for the log records.
    const int err = errno;
    QZ_LOG_AT(__FILE_NAME__, __LINE__, "access", qzsdk::LOG_ERROR)
        << "access<" << name << "> ioctl return error = " << static_cast<int32_t>(ret)
        << ", errno = " << static_cast<int32_t>(err);
    return QZMP_FAILURE;
}

// The scan frame: how many interfaces the driver lists.
Sv<MkisScanPduHeaderPv1> MiscKernelAccessorV1::scanPdu() {
    uint8_t frame[kScanFrameBytes] = {};
    putU16(frame, kPduMajor, pduMajor);
    putU16(frame, kPduMinor, pduMinor);
    putU32(frame, kPduStatus, kPduStatusPreset);
    putU32(frame, kPduKind, kPduKindScan);
    putU32(frame, kPduLength, 24);
    if (ioctlFrame(frame) != 0) {
        const int err = errno;
        QZ_LOGE << "scan pdu ioctl failed. errno is " << static_cast<int32_t>(err);
        return Sv<MkisScanPduHeaderPv1>(QZMP_FAILURE);
    }
    const uint32_t status = getU32(frame, kPduStatus);
    if (status != 0) {
        QZ_LOGE << "scan pdu status is" << status;
        return Sv<MkisScanPduHeaderPv1>(QZMP_FAILURE);
    }
    MkisScanPduHeaderPv1 h;
    h.word0 = getU16(frame, 24);
    h.intfCount = getU16(frame, 26);
    h.word2 = getU16(frame, 28);
    h.word3 = getU16(frame, 30);
    return Sv<MkisScanPduHeaderPv1>(QZMP_OK, h);
}

namespace {

// The list frame: a 12-byte list header behind the frame header, then room for
// 100 entries of 12 bytes.
constexpr size_t kIntfListSlots = 100;

}  // namespace

QzmpReturn MiscKernelAccessorV1::listEntries(MiscIntfEntry *entries, size_t &count) {
    constexpr size_t kListHeaderBytes = 12;
    constexpr size_t kIntfListEntryBytes = 12;
    constexpr size_t kListFirstEntry = kPduHeaderBytes + kListHeaderBytes;
    constexpr size_t kListFrameBytes = kListFirstEntry + kIntfListSlots * kIntfListEntryBytes;
    count = 0;
    const auto scan = scanPdu();
    if (scan.state != QZMP_OK) return scan.state;
    // The frame has room for 100 entries: a longer list is asked for its first 100.
    const size_t n = scan.value.intfCount < kIntfListSlots ? scan.value.intfCount : kIntfListSlots;
    uint8_t f[kListFrameBytes] = {};
    putU16(f, kPduMajor, pduMajor);
    putU16(f, kPduMinor, pduMinor);
    putU32(f, kPduStatus, kPduStatusPreset);
    putU32(f, kPduKind, kPduKindList);
    putU32(f, kPduLength, static_cast<uint32_t>(kListHeaderBytes + kIntfListEntryBytes * n));
    putU16(f, kPduHeaderBytes, static_cast<uint16_t>(n));
    if (ioctlFrame(f) != 0) {
        const int err = errno;
        QZ_LOGE << "get remote interface list ioctl failed. errno is " << static_cast<int32_t>(err);
        return QZMP_FAILURE;
    }
    const uint32_t status = getU32(f, kPduStatus);
    if (status != 0) {
        QZ_LOGE << "mkis list status is " << status;
        return QZMP_FAILURE;
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t at = kListFirstEntry + kIntfListEntryBytes * i;
        const uint16_t id = getU16(f, at);
        const uint8_t maxVersion = getU8(f, at + 2);
        const uint8_t minVersion = getU8(f, at + 3);
        QZ_LOGI << "remote interface list index " << static_cast<uint32_t>(i) << " name id is "
                << static_cast<uint32_t>(id) << " version range is [" << minVersion << "," << maxVersion << "]";
        entries[i] = {static_cast<MiscMkisIntfName>(id), VersionRange{minVersion, maxVersion}};
    }
    count = n;
    return QZMP_OK;
}

Sv<MiscIntfList> MiscKernelAccessorV1::mkisList(const MkisProbe &) {
    MiscIntfEntry entries[kIntfListSlots];
    size_t count = 0;
    const QzmpReturn r = listEntries(entries, count);
    if (r != QZMP_OK) return Sv<MiscIntfList>(r);
    MiscIntfList list;
    for (size_t i = 0; i < count; ++i) list.emplace(entries[i].id, entries[i].range);
    return Sv<MiscIntfList>(QZMP_OK, std::move(list));
}

Sv<std::shared_ptr<const MiscIntfList>> MiscKernelAccessorV1::sharedMkisList(const MkisProbe &) {
    using R = Sv<std::shared_ptr<const MiscIntfList>>;
    MiscIntfEntry entries[kIntfListSlots];
    size_t count = 0;
    const QzmpReturn r = listEntries(entries, count);
    if (r != QZMP_OK) return R(r);
    return R(QZMP_OK, internMiscIntfList(entries, count));
}

// Version maps: each binds the do-function of every version it offers.
#define MKIS_V1_VERSION(VER, DOFN, REQ) \
    m.emplace(VER, MapT::mapped_type(bindMember<&MiscKernelAccessorV1::DOFN>(this, &MiscKernelAccessorV1::DOFN)));
#define MKIS_V1_MAP(OP, ID, VERSIONS) \
    MiscIntfSig<ID>::map MiscKernelAccessorV1::OP() { \
        using MapT = MiscIntfSig<ID>::map; \
        MapT m; \
        VERSIONS \
        return m; \
    }
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_version_maps.def"
#undef MKIS_V1_MAP
#undef MKIS_V1_VERSION

// The same versions as shared tables, built at compile time (a sentinel closes
// each table, so that a table without versions is an array too).
#define MKIS_V1_VERSION(VER, DOFN, REQ) Entry{VER, &qzsdk::MkisThunk<&MiscKernelAccessorV1::DOFN>::call},
#define MKIS_V1_MAP(OP, ID, VERSIONS) \
    qzsdk::VersionTable<MiscIntfSig<ID>::type> MiscKernelAccessorV1::OP##Shared() { \
        using Entry = qzsdk::VersionEntry<MiscIntfSig<ID>::type>; \
        static constexpr Entry kEntries[] = {VERSIONS Entry{0, nullptr}}; \
        return {true, kEntries, sizeof kEntries / sizeof kEntries[0] - 1, this}; \
    }
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_version_maps.def"
#undef MKIS_V1_MAP
#undef MKIS_V1_VERSION

// Commands not built yet answer "not supported" and send nothing.
#define MKIS_V1_PENDING(DOFN, PK, PT, RT) MKIS_PENDING_DOFN(MiscKernelAccessorV1, DOFN, PK, PT, RT)
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_pending.def"
#undef MKIS_V1_PENDING

}  // namespace qzmp::linux_
