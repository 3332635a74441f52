// Protocol-1 commands of the device-to-device links: link capabilities, per-link
// state, capability status and error counters, layouts and shortest paths to
// a peer, the device at the far end, bandwidth measurement and SerDes status.
#include <algorithm>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

namespace {

// Replies hold at most this many layouts, paths and hops per path.
constexpr uint32_t kMaxLayouts = 16;
constexpr uint32_t kMaxPaths = 16;
constexpr uint32_t kMaxHops = 16;
// Layouts and paths follow a u16 peer id, a u32 count and 16 reserved bytes.
constexpr size_t kListCount = 2;
constexpr size_t kListFirst = 22;
constexpr size_t kLayoutBytes = 24;
constexpr size_t kPathBytes = 52;
constexpr size_t kPathHops = 20;
// The SerDes reply: one status word per link, from offset 20.
constexpr uint32_t kSerdesWords = 16;
constexpr size_t kSerdesFirst = 20;
constexpr uint32_t kSerdesRequestWb2 = 4;
constexpr uint32_t kSerdesRequestJd1 = 14;

// The command state of the driver's status of a bandwidth measurement.
QzmpReturn perfState(uint32_t status) {
    switch (status) {
    case 0: return QZMP_OK;
    case 1: return QZMP_NOT_SUPPORTED;
    case 2: return QZMP_INSUFFICIENT_MEMORY;
    case 3: return QZMP_INVALID_ARGUMENT;
    case 4: return QZMP_IN_USE;
    default: return QZMP_FAILURE;
    }
}

// The peer travels as 16 bits: a larger internal id would name another device.
bool peerFits(uint64_t peerIntId) { return peerIntId <= 0xFFFFu; }

}  // namespace

Sv<QzlinkSpec> MiscKernelAccessorV1::doQueryQzlinkSpecV2() {
    MciGetQzlinkSpecV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink specification, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkSpec>(ret);
    }
    const uint8_t *d = req.data();
    QzlinkSpec spec;
    spec.version.set(getU32(d, 0));
    spec.bandWidth.set(getU32(d, 4));
    spec.linkNum.set(getU32(d, 8));
    return Sv<QzlinkSpec>(QZMP_OK, std::move(spec));
}

Sv<QzlinkCapStatus> MiscKernelAccessorV1::doQueryQzlinkCapStatusV2(const QueryQzlinkCapStatusParam &param) {
    MciGetQzlinkCapStatusV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.capability);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink capbility, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkCapStatus>(ret);
    }
    return Sv<QzlinkCapStatus>(QZMP_OK, static_cast<QzlinkCapStatus>(getU32(req.data(), 8)));
}

Sv<QzlinkState> MiscKernelAccessorV1::doQueryQzlinkStateV2(const QueryQzlinkStateParam &param) {
    MciGetQzlinkStateV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink state, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkState>(ret);
    }
    return Sv<QzlinkState>(QZMP_OK, static_cast<QzlinkState>(getU32(req.data(), 4)));
}

Sv<uint64_t> MiscKernelAccessorV1::doQueryQzlinkErrCounterV3(const QueryQzlinkErrCounterParam &param) {
    MciGetQzlinkErrCntV3 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.counterType);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink error counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret);
    }
    return Sv<uint64_t>(QZMP_OK, getU64(req.data(), 8));
}

Sv<int32_t> MiscKernelAccessorV1::doResetQzlinkErrCounterV2(const uint32_t &link) {
    MciResetQzlinkErrConfV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to reset qzlink error counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<QzlinkLayoutList> MiscKernelAccessorV1::doQueryQzlinkLayoutsV2(const QueryQzlinkLayoutsParam &param) {
    if (!peerFits(param.peerIntId)) {
        QZ_LOGE << "failed to query qzlink layout, invalid peer id " << param.peerIntId;
        return Sv<QzlinkLayoutList>(QZMP_INVALID_ARGUMENT);
    }
    MciGetQzlinkLayoutV2 req;
    initCommandFrame(req);
    putU16(req.data(), 0, static_cast<uint16_t>(param.peerIntId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink layout, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkLayoutList>(ret);
    }
    const uint8_t *d = req.data();
    const uint32_t count = std::min(getU32(d, kListCount), kMaxLayouts);
    QzlinkLayoutList list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kListFirst + kLayoutBytes * i;
        QzlinkLayout layout;
        layout.localLinkId.set(getU32(d, at));
        layout.remoteLinkId.set(getU32(d, at + 4));
        list.push_back(std::move(layout));
    }
    return Sv<QzlinkLayoutList>(QZMP_OK, std::move(list));
}

Sv<QzlinkRemoteDevInfo> MiscKernelAccessorV1::doQueryQzlinkRemoteDevV2(const QueryQzlinkStateParam &param) {
    MciGetQzlinkRemoteDevV2 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink remote device, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkRemoteDevInfo>(ret);
    }
    const uint8_t *d = req.data();
    QzlinkRemoteDevInfo info;
    info.sbdf.set(getU64(d, 4));
    info.devType.set(static_cast<QzlinkDevType>(getU32(d, 12)));
    info.intId.set(getU16(d, 16));
    return Sv<QzlinkRemoteDevInfo>(QZMP_OK, std::move(info));
}

Sv<QzlinkPathList> MiscKernelAccessorV1::doQueryQzlinkShortestPathsV2(const QueryQzlinkLayoutsParam &param) {
    if (!peerFits(param.peerIntId)) {
        QZ_LOGE << "failed to query qzlink shortest paths, invalid peer id " << param.peerIntId;
        return Sv<QzlinkPathList>(QZMP_INVALID_ARGUMENT);
    }
    MciGetQzlinkShortestPathsV2 req;
    initCommandFrame(req);
    putU16(req.data(), 0, static_cast<uint16_t>(param.peerIntId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink shortest paths, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPathList>(ret);
    }
    const uint8_t *d = req.data();
    const uint32_t count = std::min(getU32(d, kListCount), kMaxPaths);
    QzlinkPathList paths;
    paths.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kListFirst + kPathBytes * i;
        const uint32_t hops = std::min(getU32(d, at), kMaxHops);
        QzlinkPath path;
        path.reserve(hops);
        for (uint32_t k = 0; k < hops; ++k) path.push_back(getU16(d, at + kPathHops + 2 * k));
        paths.push_back(std::move(path));
    }
    return Sv<QzlinkPathList>(QZMP_OK, std::move(paths));
}

Sv<QzlinkPerfStart> MiscKernelAccessorV1::doStartQzlinkPerfV1(const StartQzlinkPerfParam &param) {
    MciQzlinkPerfStartV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to start qzlink perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfStart>(ret);
    }
    const uint8_t *d = req.data();
    const uint32_t status = getU32(d, 8);
    // The id and the status stand also when the driver refuses the measurement.
    QzlinkPerfStart start;
    start.measurementId.set(getU32(d, 4));
    start.error.set(static_cast<QzlinkPerfError>(status));
    return Sv<QzlinkPerfStart>(perfState(status), std::move(start));
}

Sv<QzlinkPerfData> MiscKernelAccessorV1::doQueryQzlinkPerfDataV1(const QueryQzlinkPerfDataParam &param) {
    MciQzlinkPerfReadV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink perf data, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfData>(ret);
    }
    const uint8_t *d = req.data();
    const uint32_t status = getU32(d, 40);
    QzlinkPerfData data;
    data.counter0.set(getU64(d, 8));
    data.counter1.set(getU64(d, 16));
    data.counter2.set(getU64(d, 24));
    data.counter3.set(getU64(d, 32));
    data.error.set(static_cast<QzlinkPerfError>(status));
    return Sv<QzlinkPerfData>(perfState(status), std::move(data));
}

Sv<QzlinkPerfStop> MiscKernelAccessorV1::doStopQzlinkPerfV1(const QueryQzlinkPerfDataParam &param) {
    MciQzlinkPerfStopV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to stop qzlink perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkPerfStop>(ret);
    }
    const uint32_t status = getU32(req.data(), 8);
    QzlinkPerfStop stop;
    stop.error.set(static_cast<QzlinkPerfError>(status));
    return Sv<QzlinkPerfStop>(perfState(status), std::move(stop));
}

Sv<QzlinkSerdesStatus> MiscKernelAccessorV1::doQueryQzlinkSerdesStatusV1(const QueryQzlinkStateParam &param) {
    uint32_t request = 0;
    if (devArch == DEV_ARCH_WB2) request = kSerdesRequestWb2;
    else if (devArch == DEV_ARCH_JD1) request = kSerdesRequestJd1;
    else return Sv<QzlinkSerdesStatus>(QZMP_NOT_SUPPORTED);
    // The reply holds one word per link for 16 links only.
    if (param.link >= kSerdesWords) return Sv<QzlinkSerdesStatus>(QZMP_INVALID_ARGUMENT);
    MciGetQzlinkSerdesStatusV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, request);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to query qzlink serdes status, access error is " << static_cast<uint32_t>(ret);
        return Sv<QzlinkSerdesStatus>(ret);
    }
    const uint32_t byte = getU32(req.data(), kSerdesFirst + 4 * param.link) & 0xFFu;
    QzlinkSerdesStatus status;
    status.lowNibble.set(byte & 0x0Fu);
    status.highNibble.set(byte >> 4);
    return Sv<QzlinkSerdesStatus>(QZMP_OK, std::move(status));
}

}  // namespace qzmp::linux_
