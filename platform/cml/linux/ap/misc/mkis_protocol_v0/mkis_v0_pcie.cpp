// Protocol-0 requests of the device's PCIe side: the configuration space with
// the link's width, speed and generation, the replay counter, bandwidth
// measurement (start, read, stop) and the physical slot.
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/common/pcie_config_space.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do.
#define P0_LOGE QZ_LOG_AT("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)
#define P0_LOGI QZ_LOG_AT("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_INFO)

namespace qzmp::linux_ {

namespace {

// The bandwidth reads: version 0 counts master and slave traffic and the two
// totals; version 1 adds the descriptor and the flow-control credits.
constexpr PcieBandwidthLayout kBandwidthV0{.masterSlave = 8,
                                           .detailed = false,
                                           .desValue = 0,
                                           .desCounter = 0,
                                           .credits = 0,
                                           .total0 = 40,
                                           .total1 = 48,
                                           .status = 56};
// Version 1 inserts 40 bytes at offset 40 for the descriptor and the credits, so what followed
// moves up by 40: the totals go from 40 and 48 to 80 and 88, the status from 56 to 96.
constexpr PcieBandwidthLayout kBandwidthV1{.masterSlave = 8,
                                           .detailed = true,
                                           .desValue = 40,
                                           .desCounter = 48,
                                           .credits = 56,
                                           .total0 = 80,
                                           .total1 = 88,
                                           .status = 96};
// The decoder reads at the offsets of the layout, so each layout is checked against its own record
// at compile time; a wrong offset or a shrunken record stops the build instead of reading past the
// end.
static_assert(kBandwidthV0.bytes() <= MkiPciePerReadV0::kSize);
static_assert(kBandwidthV1.bytes() <= MkiPciePerReadV1::kSize);

}  // namespace

Sv<PcieInfo> MiscKernelAccessorV0::doQueryPcieInfoV0() {
    MkiGetPciConfigSpaceV0 req;
    const int r = access(req);
    if (r != 0) return Sv<PcieInfo>(static_cast<QzmpReturn>(r));
    // The record holds the 256 bytes of the standard space.
    return Sv<PcieInfo>(QZMP_OK, decodePcieConfigSpace(req.data(), 256));
}

// The outcome is logged at info level on each call, success included, and there is no early return
// on an error.
Sv<uint64_t> MiscKernelAccessorV0::doQueryPcieReplayCounterV0() {
    MkiPcieReplayCounterV0 req;
    const int r = access(req);
    P0_LOGI << "query pcie replay counter error code is " << r;
    // The counter is read even when the call failed; it is then whatever the record holds,
    // starting from its zero fill, so the return code decides whether it means anything.
    return Sv<uint64_t>(static_cast<QzmpReturn>(r), getU64(req.data(), 0));
}

// The parameter is unnamed because version 0 sends no selectors; the signature matches that of
// version 1, which does.
Sv<uint32_t> MiscKernelAccessorV0::doStartPciePerfV0(const StartPciePerfParam &) {
    MkiPciePerStartV0 req;
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to start pcie perf, access error is " << r;
        return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    }
    // The reply starts at offset 0 here. In version 1 the selector word occupies the first four
    // bytes, which shifts both offsets to 4 and 8.
    return decodePciePerfStart(req.data(), 0, 4);
}

Sv<uint32_t> MiscKernelAccessorV0::doStartPciePerfV1(const StartPciePerfParam &param) {
    MkiPciePerStartV1 req;
    // Both selectors travel in one 32-bit word, packed by the same helper as in the version 1
    // read, so start and read encode them alike.
    putU32(req.data(), 0, pciePerfSelectors(param.lowSelect, param.highSelect));
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to start pcie perf, access error is " << r;
        return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    }
    return decodePciePerfStart(req.data(), 4, 8);
}

Sv<PcieBandWidthData> MiscKernelAccessorV0::doQueryPciePerfDataV0(const QueryPciePerfDataParam &param) {
    MkiPciePerReadV0 req;
    // Nothing here remembers a running measurement: the caller has to hand its id to each read and
    // to the stop.
    putU32(req.data(), 0, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to query pcie perf data, access error is " << r;
        return Sv<PcieBandWidthData>(static_cast<QzmpReturn>(r));
    }
    // Version 0 has master and slave traffic reported on every architecture, so the flag is fixed,
    // whereas version 1 derives it from the device.
    return decodePcieBandwidth(req.data(), kBandwidthV0, true);
}

Sv<PcieBandWidthData> MiscKernelAccessorV0::doQueryPciePerfDataV1(const QueryPciePerfDataParam &param) {
    MkiPciePerReadV1 req;
    putU32(req.data(), 0, pciePerfSelectors(param.lowSelect, param.highSelect));
    // The selectors are sent again with each read and push the measurement id to offset 4; in
    // version 0 it is at offset 0.
    putU32(req.data(), 4, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to query pcie perf data, access error is " << r;
        return Sv<PcieBandWidthData>(static_cast<QzmpReturn>(r));
    }
    // Only WB2 counts master and slave traffic.
    return decodePcieBandwidth(req.data(), kBandwidthV1, getDevArch() == DEV_ARCH_WB2);
}

Sv<int32_t> MiscKernelAccessorV0::doStopPciePerfV0(const StopPciePerfParam &param) {
    MkiPciePerStopV0 req;
    putU32(req.data(), 0, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to stop pcie perf, access error is " << r;
        return Sv<int32_t>(static_cast<QzmpReturn>(r), 0);
    }
    // A delivered request is not yet a successful stop: the state word at offset 4 of the reply is
    // translated into the return code, so the call can still fail here.
    return Sv<int32_t>(measurementState(getU32(req.data(), 4)), 0);
}

Sv<PcieSlotInfo> MiscKernelAccessorV0::doQueryPcieSlotInfoV0() {
    // The id, then the name from offset 16 to the end of the record.
    constexpr size_t kSlotName = 16;
    constexpr size_t kSlotNameBytes = 48;
    // The name field ends at 16 + 48 = 64, and the record must be at least that long because the
    // decoder is given the field's full length.
    static_assert(kSlotName + kSlotNameBytes <= MkiGetPciSlotInfoV0::kSize);
    MkiGetPciSlotInfoV0 req;
    const int r = access(req);
    if (r != 0) return Sv<PcieSlotInfo>(static_cast<QzmpReturn>(r));
    return decodePcieSlot(req.data(), kSlotName, kSlotNameBytes);
}

}  // namespace qzmp::linux_

#undef P0_LOGE
