// Protocol-0 requests of the device-to-device links: the links' version,
// capability status, state, error counters and their reset, layouts and
// shortest paths to a peer, the device at the far end, bandwidth measurement
// and SerDes status.
#include <memory>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do.
#define P0_LOGE QZ_LOG_AT("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)

namespace qzmp::linux_ {

namespace {

// Layouts and paths: the peer, a u32 count, then at most 16 entries; a path
// holds at most 16 hops of a u32 internal id each.
constexpr size_t kListPeer = 0;
static_assert(kQzlinkSpecBytes <= MkiGetQzlinkSpecV1::kSize);
static_assert(kQzlinkPerfStartBytes <= MkiQzlinkPerfStartV0::kSize);
static_assert(kQzlinkPerfReadBytes <= MkiQzlinkPerfReadV0::kSize);
static_assert(kQzlinkPerfStopBytes <= MkiQzlinkPerfStopV0::kSize);
// The far device of a link.
constexpr size_t kRemoteBus = 4;
constexpr size_t kRemoteDevice = 8;
constexpr size_t kRemoteFunction = 12;
constexpr size_t kRemoteDomain = 16;
constexpr size_t kRemoteType = 28;
constexpr size_t kRemoteIntId = 32;
// SerDes: the entries wanted, then one status word per link from offset 4.
constexpr size_t kSerdesCount = 0;
constexpr uint32_t kSerdesEntriesWb2 = 4;
constexpr uint32_t kSerdesEntriesLater = 16;

// Peers travel as the low 32 bits of their internal id.
uint32_t peerWord(uint64_t intId) { return static_cast<uint32_t>(intId); }

// A link measurement's driver status: this protocol reads a refusal for want
// of memory or for a measurement in use as a failed read.
constexpr MeasurementStates kLinkMeasurementStates = {QZMP_OK, QZMP_NOT_SUPPORTED, QZMP_FILE_READ_FAILED,
                                                      QZMP_INVALID_ARGUMENT, QZMP_FILE_READ_FAILED};

}  // namespace

// After a failed request every field carries the failure, so that no caller
// takes the zeros of the record for the link's values.
Sv<QzlinkSpec> MiscKernelAccessorV0::doQueryQzlinkSpecV1() {
    MkiGetQzlinkSpecV1 req;
    const auto r = static_cast<QzmpReturn>(access(req));
    if (r == QZMP_OK) return Sv<QzlinkSpec>(QZMP_OK, decodeQzlinkSpec(req.data()));
    QzlinkSpec spec;
    spec.version = spec.bandWidth = spec.linkNum = Sv<uint32_t>(r, 0);
    return Sv<QzlinkSpec>(r, std::move(spec));
}

Sv<QzlinkCapStatus> MiscKernelAccessorV0::doQueryQzlinkCapStatusV1(const QueryQzlinkCapStatusParam &param) {
    MkiGetQzlinkCapStatusV1 req;
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.capability);
    const auto r = static_cast<QzmpReturn>(access(req));
    return Sv<QzlinkCapStatus>(r, static_cast<QzlinkCapStatus>(getU32(req.data(), 8)));
}

Sv<QzlinkState> MiscKernelAccessorV0::doQueryQzlinkStateV1(const QueryQzlinkStateParam &param) {
    MkiGetQzlinkStateV1 req;
    putU32(req.data(), 0, param.link);
    const auto r = static_cast<QzmpReturn>(access(req));
    return Sv<QzlinkState>(r, static_cast<QzlinkState>(getU32(req.data(), 4)));
}

Sv<uint64_t> MiscKernelAccessorV0::doQueryQzlinkErrCounterV1(const QueryQzlinkErrCounterParam &param) {
    MkiGetQzlinkErrCntV1 req;
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.counterType);
    const auto r = static_cast<QzmpReturn>(access(req));
    return Sv<uint64_t>(r, getU64(req.data(), 8));
}

Sv<uint64_t> MiscKernelAccessorV0::doQueryQzlinkErrCounterV2(const QueryQzlinkErrCounterParam &param) {
    MkiGetQzlinkErrCntV2 req;
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.counterType);
    const auto r = static_cast<QzmpReturn>(access(req));
    return Sv<uint64_t>(r, getU64(req.data(), 8));
}

Sv<int32_t> MiscKernelAccessorV0::doResetQzlinkErrConfV1(const uint32_t &link) {
    MkiResetQzlinkErrConfV1 req;
    putU32(req.data(), 0, link);
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<QzlinkLayoutList> MiscKernelAccessorV0::doQueryQzlinkLayoutsV1(const QueryQzlinkLayoutsParam &param) {
    constexpr QzlinkListLayout kLinkLayouts{.count = 4, .first = 8, .entryBytes = 8, .maxEntries = 16};
    static_assert(fitsRecord(kLinkLayouts, MkiGetQzlinkLayoutV1::kSize));
    MkiGetQzlinkLayoutV1 req;
    putU32(req.data(), kListPeer, peerWord(param.peerIntId));
    const int r = access(req);
    if (r != 0) return Sv<QzlinkLayoutList>(static_cast<QzmpReturn>(r));
    return Sv<QzlinkLayoutList>(QZMP_OK, decodeQzlinkLayouts(req.data(), kLinkLayouts));
}

Sv<QzlinkRemoteDevInfo> MiscKernelAccessorV0::doQueryQzlinkRemoteDevV1(const QueryQzlinkStateParam &param) {
    MkiGetQzlinkRemoteDevV1 req;
    putU32(req.data(), 0, param.link);
    const auto r = static_cast<QzmpReturn>(access(req));
    const uint8_t *d = req.data();
    QzlinkRemoteDevInfo info;
    if (r == QZMP_OK) {
        info.sbdf.set(makeSbdf(getU32(d, kRemoteDomain), getU32(d, kRemoteBus), getU32(d, kRemoteDevice),
                               static_cast<uint8_t>(getU32(d, kRemoteFunction))));
        info.intId.set(getU32(d, kRemoteIntId));
        info.devType.set(static_cast<QzlinkDevType>(getU32(d, kRemoteType)));
    } else {
        info.sbdf = Sv<uint64_t>(r, 0);
        info.intId = Sv<uint64_t>(r, 0);
        info.devType = Sv<QzlinkDevType>(r, QzlinkDevType{});
    }
    return Sv<QzlinkRemoteDevInfo>(r, std::move(info));
}

Sv<QzlinkPathList> MiscKernelAccessorV0::doQueryQzlinkShortestPathsV1(const QueryQzlinkLayoutsParam &param) {
    constexpr QzlinkPathLayout kLinkPaths{
        .list = {.count = 4, .first = 8, .entryBytes = 68, .maxEntries = 16}, .hops = 4, .hopBytes = 4, .maxHops = 16};
    static_assert(fitsRecord(kLinkPaths, MkiGetQzlinkShortestPathsV1::kSize));
    auto req = std::make_unique<MkiGetQzlinkShortestPathsV1>();
    putU32(req->data(), kListPeer, peerWord(param.peerIntId));
    const int r = access(*req);
    if (r != 0) return Sv<QzlinkPathList>(static_cast<QzmpReturn>(r));
    return Sv<QzlinkPathList>(QZMP_OK, decodeQzlinkPaths(req->data(), kLinkPaths));
}

Sv<QzlinkPerfStart> MiscKernelAccessorV0::doStartQzlinkPerfV0(const StartQzlinkPerfParam &param) {
    MkiQzlinkPerfStartV0 req;
    putU32(req.data(), 0, param.link);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to start qzlink perf, access error is " << r;
        return Sv<QzlinkPerfStart>(static_cast<QzmpReturn>(r));
    }
    return decodeQzlinkPerfStart(req.data(), kLinkMeasurementStates);
}

Sv<QzlinkPerfData> MiscKernelAccessorV0::doQueryQzlinkPerfDataV0(const QueryQzlinkPerfDataParam &param) {
    MkiQzlinkPerfReadV0 req;
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to query qzlink perf data, access error is " << r;
        return Sv<QzlinkPerfData>(static_cast<QzmpReturn>(r));
    }
    return decodeQzlinkPerfData(req.data(), kLinkMeasurementStates);
}

Sv<QzlinkPerfStop> MiscKernelAccessorV0::doStopQzlinkPerfV0(const QueryQzlinkPerfDataParam &param) {
    MkiQzlinkPerfStopV0 req;
    putU32(req.data(), 0, param.link);
    putU32(req.data(), 4, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to stop qzlink perf, access error is " << r;
        return Sv<QzlinkPerfStop>(static_cast<QzmpReturn>(r));
    }
    return decodeQzlinkPerfStop(req.data(), kLinkMeasurementStates);
}

// WB1 and earlier have no SerDes status; WB2 reports 4 links, later chips 16.
// A link beyond the entries asked for has no status in the reply.
Sv<QzlinkSerdesStatus> MiscKernelAccessorV0::doQueryQzlinkSerdesStatusV0(const QueryQzlinkStateParam &param) {
    constexpr size_t kSerdesFirst = 4;
    static_assert(kSerdesFirst + 4 * kSerdesEntriesLater <= MkiGetQzlinkSerdesStatusV0::kSize);
    const uint32_t arch = getDevArch();
    if (arch <= DEV_ARCH_WB1) return Sv<QzlinkSerdesStatus>(QZMP_NOT_SUPPORTED);
    const uint32_t entries = arch == DEV_ARCH_WB2 ? kSerdesEntriesWb2 : kSerdesEntriesLater;
    if (param.link >= entries) return Sv<QzlinkSerdesStatus>(QZMP_INVALID_ARGUMENT);
    MkiGetQzlinkSerdesStatusV0 req;
    putU32(req.data(), kSerdesCount, entries);
    const int r = access(req);
    if (r != 0) return Sv<QzlinkSerdesStatus>(static_cast<QzmpReturn>(r));
    return Sv<QzlinkSerdesStatus>(QZMP_OK, decodeQzlinkSerdes(req.data(), kSerdesFirst, param.link));
}

}  // namespace qzmp::linux_

#undef P0_LOGE
