// Protocol-1 commands of the device-to-device links: link capabilities, per-link
// state, capability status and error counters, layouts and shortest paths to
// a peer, the device at the far end, bandwidth measurement and SerDes status.
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// Layouts and paths follow a u16 peer id, a u32 count and 16 reserved bytes,
// at most 16 entries; a path holds at most 16 hops of a u16 internal id each.
static_assert(kQzlinkSpecBytes <= MciGetQzlinkSpecV2::kDataBytes);
// The decoders get a bare pointer and no length, so the room they need is compared with each
// command's data area at compile time. Shrinking a command below what its decoder reads then stops
// the build instead of causing a read past the frame.
static_assert(kQzlinkPerfStartBytes <= MciQzlinkPerfStartV1::kDataBytes);
static_assert(kQzlinkPerfReadBytes <= MciQzlinkPerfReadV1::kDataBytes);
static_assert(kQzlinkPerfStopBytes <= MciQzlinkPerfStopV1::kDataBytes);
// The SerDes reply: one status word per link, from offset 20.
constexpr uint32_t kSerdesWords = 16;
// The request word depends on the architecture, not on the link. A new architecture needs its own
// value here and its own branch in doQueryQzlinkSerdesStatusV1.
constexpr uint32_t kSerdesRequestWb2 = 4;
constexpr uint32_t kSerdesRequestJd1 = 14;

// The peer travels as 16 bits: a larger internal id would name another device.
bool peerFits(uint64_t peerIntId) { return peerIntId <= 0xFFFFu; }

}  // namespace

// Takes no link argument and sends no request fields. The field offsets are left to
// decodeQzlinkSpec, whose need for space is covered by the first static_assert above.
Sv<QzlinkSpec> MiscKernelAccessorV1::doQueryQzlinkSpecV2() {
    MciGetQzlinkSpecV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink specification, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkSpec>(ret);
    }
    return Sv<QzlinkSpec>(QZMP_OK, decodeQzlinkSpec(req.data()));
}

// Link and capability occupy bytes 0 to 7, so the status is taken from offset 8.
Sv<QzlinkCapStatus> MiscKernelAccessorV1::doQueryQzlinkCapStatusV2(const QueryQzlinkCapStatusParam &param) {
    MciGetQzlinkCapStatusV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.capability);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink capbility, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkCapStatus>(ret);
    }
    return Sv<QzlinkCapStatus>(QZMP_OK, static_cast<QzlinkCapStatus>(getU32(req.data(), 8)));
}

// With only the link in the request, the state word follows at offset 4, where the capability
// query has its second argument.
Sv<QzlinkState> MiscKernelAccessorV1::doQueryQzlinkStateV2(const QueryQzlinkStateParam &param) {
    MciGetQzlinkStateV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink state, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkState>(ret);
    }
    return Sv<QzlinkState>(QZMP_OK, static_cast<QzlinkState>(getU32(req.data(), 4)));
}

// The 64-bit counter starts at offset 8, behind the link and counter type words. One call reads
// one counter of one link.
Sv<uint64_t> MiscKernelAccessorV1::doQueryQzlinkErrCounterV3(const QueryQzlinkErrCounterParam &param) {
    MciGetQzlinkErrCntV3 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.counterType);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink error counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret);
    }
    return Sv<uint64_t>(QZMP_OK, getU64(req.data(), 8));
}

// The request carries only the link and no counter type, unlike the query above, so a caller
// cannot pick a single counter to reset.
Sv<int32_t> MiscKernelAccessorV1::doResetQzlinkErrCounterV2(const uint32_t &link) {
    MciResetQzlinkErrConfV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to reset qzlink error counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

// Checks the peer before building a frame, so a bad id costs no device access and comes back as
// QZMP_INVALID_ARGUMENT rather than as an access error.
Sv<QzlinkLayoutList> MiscKernelAccessorV1::doQueryQzlinkLayoutsV2(const QueryQzlinkLayoutsParam &param) {
    // The first entry is at 2 + 4 + 16 = 22, behind the peer id, the count and the reserved bytes.
    // Entry 3 starts at 22 + 3 * 24 = 94, and 16 entries end at 22 + 16 * 24 = 406, which the
    // assertion holds against the command's data size.
    constexpr QzlinkListLayout kLinkLayouts{.count = 2, .first = 22, .entryBytes = 24, .maxEntries = 16};
    static_assert(fitsRecord(kLinkLayouts, MciGetQzlinkLayoutV2::kDataBytes));
    if (!peerFits(param.peerIntId)) {
        MKIS_V1_LOGE << "failed to query qzlink layout, invalid peer id " << param.peerIntId;
        return Sv<QzlinkLayoutList>(QZMP_INVALID_ARGUMENT);
    }
    MciGetQzlinkLayoutV2 req;
    initCommandFrame(req);
    // The cast loses nothing because peerFits has already passed. Without that check 65536 would
    // be sent as 0 and 65537 as 1.
    putU16(req.data(), 0, static_cast<uint16_t>(param.peerIntId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink layout, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkLayoutList>(ret);
    }
    return Sv<QzlinkLayoutList>(QZMP_OK, decodeQzlinkLayouts(req.data(), kLinkLayouts));
}

// The far end is described by three fields behind the link word: a u64 at 4, a u32 at 12 and a u16
// at 16. The offsets are packed, so they cannot be replaced by an ordinary aligned struct.
Sv<QzlinkRemoteDevInfo> MiscKernelAccessorV1::doQueryQzlinkRemoteDevV2(const QueryQzlinkStateParam &param) {
    MciGetQzlinkRemoteDevV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink remote device, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkRemoteDevInfo>(ret);
    }
    const uint8_t *d = req.data();
    QzlinkRemoteDevInfo info;
    info.sbdf.set(getU64(d, 4));
    info.devType.set(static_cast<QzlinkDevType>(getU32(d, 12)));
    // The id is 16 bits wide in the reply, so a value obtained here stays within the range
    // peerFits accepts when it is used as the peer of a layout or path query.
    info.intId.set(getU16(d, 16));
    return Sv<QzlinkRemoteDevInfo>(QZMP_OK, std::move(info));
}

Sv<QzlinkPathList> MiscKernelAccessorV1::doQueryQzlinkShortestPathsV2(const QueryQzlinkLayoutsParam &param) {
    // A path entry is 20 bytes of head plus 16 hops of 2 bytes, which makes 52; changing maxHops
    // or hopBytes means changing entryBytes too. Hop 3 of entry 1 lies at 22 + 52 + 20 + 3 * 2 =
    // 100, and the full list ends at 22 + 16 * 52 = 854.
    constexpr QzlinkPathLayout kLinkPaths{.list = {.count = 2, .first = 22, .entryBytes = 52, .maxEntries = 16},
                                          .hops = 20,
                                          .hopBytes = 2,
                                          .maxHops = 16};
    static_assert(fitsRecord(kLinkPaths, MciGetQzlinkShortestPathsV2::kDataBytes));
    // Same limit as in the layout query, for the same 16-bit peer field. It must stay ahead of the
    // narrowing cast below.
    if (!peerFits(param.peerIntId)) {
        MKIS_V1_LOGE << "failed to query qzlink shortest paths, invalid peer id " << param.peerIntId;
        return Sv<QzlinkPathList>(QZMP_INVALID_ARGUMENT);
    }
    MciGetQzlinkShortestPathsV2 req;
    initCommandFrame(req);
    putU16(req.data(), 0, static_cast<uint16_t>(param.peerIntId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink shortest paths, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPathList>(ret);
    }
    return Sv<QzlinkPathList>(QZMP_OK, decodeQzlinkPaths(req.data(), kLinkPaths));
}

// Begins a measurement on one link. Reading and stopping also need a measurementId, which this
// request does not take, so they only make sense for a measurement that has been started.
Sv<QzlinkPerfStart> MiscKernelAccessorV1::doStartQzlinkPerfV1(const StartQzlinkPerfParam &param) {
    MciQzlinkPerfStartV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to start qzlink perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfStart>(ret);
    }
    // The decoder builds the whole Sv, status included, so success of access alone does not decide
    // the result. This differs from the queries above, which wrap a decoded value in QZMP_OK
    // themselves.
    return decodeQzlinkPerfStart(req.data(), kMeasurementStates);
}

// Addresses a measurement by link and id together, in that order on the wire. As with the start,
// the final status comes from the decoder.
Sv<QzlinkPerfData> MiscKernelAccessorV1::doQueryQzlinkPerfDataV1(const QueryQzlinkPerfDataParam &param) {
    MciQzlinkPerfReadV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink perf data, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfData>(ret);
    }
    return decodeQzlinkPerfData(req.data(), kMeasurementStates);
}

// Uses the same parameter type and request layout as the read, so only the command type decides
// whether the measurement is read or stopped. Keep the two field orders in step.
Sv<QzlinkPerfStop> MiscKernelAccessorV1::doStopQzlinkPerfV1(const QueryQzlinkPerfDataParam &param) {
    MciQzlinkPerfStopV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to stop qzlink perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfStop>(ret);
    }
    return decodeQzlinkPerfStop(req.data(), kMeasurementStates);
}

// The architecture is checked before the link: an unsupported device gives QZMP_NOT_SUPPORTED even
// if the link is out of range as well. Both refusals happen before a command is sent.
Sv<QzlinkSerdesStatus> MiscKernelAccessorV1::doQueryQzlinkSerdesStatusV1(const QueryQzlinkStateParam &param) {
    constexpr size_t kSerdesFirst = 20;
    // Sixteen words of 4 bytes from offset 20 end at byte 84, which must lie within the data area
    // for the highest accepted link, 15.
    static_assert(kSerdesFirst + 4 * kSerdesWords <= MciGetQzlinkSerdesStatusV1::kDataBytes);
    uint32_t request = 0;
    if (devArch == DEV_ARCH_WB2)
        request = kSerdesRequestWb2;
    else if (devArch == DEV_ARCH_JD1)
        request = kSerdesRequestJd1;
    else
        return Sv<QzlinkSerdesStatus>(QZMP_NOT_SUPPORTED);
    // The reply holds one word per link for 16 links only.
    if (param.link >= kSerdesWords) return Sv<QzlinkSerdesStatus>(QZMP_INVALID_ARGUMENT);
    MciGetQzlinkSerdesStatusV1 req;
    initCommandFrame(req);
    // The link is not part of the request. The reply covers the links together, and param.link
    // only picks the word afterwards: link 3 belongs to offset 20 + 3 * 4 = 32.
    putU32(req.data(), 0, request);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query qzlink serdes status, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkSerdesStatus>(ret);
    }
    return Sv<QzlinkSerdesStatus>(QZMP_OK, decodeQzlinkSerdes(req.data(), kSerdesFirst, param.link));
}

}  // namespace qzmp::linux_
