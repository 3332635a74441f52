// Protocol-1 commands of the device's PCIe side: configuration data with the
// link's width, generation and speed, peer-to-peer capability, bandwidth
// counting (start, read, stop), the physical slot and the replay counter.
#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/common/pcie_config_space.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// The bandwidth read: master and slave counters, the descriptor, the
// flow-control credits and the two totals.
constexpr PcieBandwidthLayout kBandwidth{.masterSlave = 8,
                                         .detailed = true,
                                         .desValue = 40,
                                         .desCounter = 44,
                                         .credits = 52,
                                         .total0 = 76,
                                         .total1 = 84,
                                         .status = 92};
// The build stops if the layout reaches past the reply's data, so an offset added or moved above
// cannot make the decoder read outside the frame.
static_assert(kBandwidth.bytes() <= MciPciePerReadV2::kDataBytes);

// The bandwidth selectors travel as one byte.
uint8_t perfConfigByte(uint32_t lowSelect, uint32_t highSelect) {
    // Only the low eight bits of the combined selectors survive the cast. Start and read both
    // build their byte here, so the same pair of selectors is encoded alike in both commands.
    return static_cast<uint8_t>(pciePerfSelectors(lowSelect, highSelect));
}

}  // namespace

// The request has no input fields. The whole reply goes to the decoder together with its size;
// after a failed access nothing is decoded and the caller gets only the state.
Sv<PcieInfo> MiscKernelAccessorV1::doQueryPciConfigDataV1() {
    MciGetPciConfigSpaceV1 req;
    initCommandFrame(req);
    const QzmpReturn state = access(req);
    if (state != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query pci configuration, access error is " << static_cast<uint32_t>(state);
        return Sv<PcieInfo>(state);
    }
    return Sv<PcieInfo>(QZMP_OK, decodePcieConfigSpace(req.data(), MciGetPciConfigSpaceV1::kDataBytes));
}

// The request and the reply share one frame: the two ids and the capability go out in bytes 0 to
// 7, and the answer is read from the word at offset 8.
Sv<P2pCapStatus> MiscKernelAccessorV1::doQueryP2pStatusV1(const QueryP2pStatusParam &param) {
    MciGetP2pStatusV1 req;
    initCommandFrame(req);
    uint8_t *d = req.data();
    // Both ids are cut to 16 bits on the wire, so an id of 0x10002 would be sent as 2.
    putU16(d, 0, static_cast<uint16_t>(param.localIntId));
    putU16(d, 2, static_cast<uint16_t>(param.peerIntId));
    putU32(d, 4, param.capability);
    // This is the word the status is read from after the access. A reply that leaves it untouched
    // therefore reads as 4, which the switch below turns into P2P_CAP_STATUS_3.
    putU32(d, 8, 4);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query p2p status, access error is " << static_cast<uint32_t>(ret);
        return Sv<P2pCapStatus>(ret, P2P_CAP_STATUS_0);
    }
    const uint32_t status = getU32(d, 8);
    switch (status) {
    case 0: return Sv<P2pCapStatus>(QZMP_OK, P2P_CAP_STATUS_0);
    case 1: return Sv<P2pCapStatus>(QZMP_OK, P2P_CAP_STATUS_1);
    // Wire values 2 and 3 share one result, so from here on the wire number and the enumerator's
    // number differ: 4 becomes P2P_CAP_STATUS_3.
    case 2:
    case 3: return Sv<P2pCapStatus>(QZMP_OK, P2P_CAP_STATUS_2);
    case 4: return Sv<P2pCapStatus>(QZMP_OK, P2P_CAP_STATUS_3);
    // A value outside 0 to 4 is reported as a failure. P2P_CAP_STATUS_0 only fills the value then,
    // as it does after a failed access, so callers must look at the state before the status.
    default:
        MKIS_V1_LOGE << "unsupported status type " << status;
        return Sv<P2pCapStatus>(QZMP_FAILURE, P2P_CAP_STATUS_0);
    }
}

// Sends the selectors in one byte and decodes the reply from offsets 4 and 8. Nothing about the
// measurement is kept in the accessor: the read and the stop each take a measurementId from their
// caller.
Sv<uint32_t> MiscKernelAccessorV1::doStartPciePerfV2(const StartPciePerfParam &param) {
    MciPciePerStartV2 req;
    initCommandFrame(req);
    putU8(req.data(), 0, perfConfigByte(param.lowSelect, param.highSelect));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to start pcie perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return decodePciePerfStart(req.data(), 4, 8);
}

// `d` points into the frame, so the same pointer writes the request before the access and reads
// the counters after it. Once the access returns, the request's bytes must be taken as
// overwritten.
Sv<PcieBandWidthData> MiscKernelAccessorV1::doQueryPciePerfDataV2(const QueryPciePerfDataParam &param) {
    MciPciePerReadV2 req;
    initCommandFrame(req);
    uint8_t *d = req.data();
    putU8(d, 0, perfConfigByte(param.lowSelect, param.highSelect));
    // The id sits at offset 4, not right behind the selector byte at offset 0.
    putU32(d, 4, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query pcie perf data, access error is " << static_cast<uint32_t>(ret);
        return Sv<PcieBandWidthData>(ret);
    }
    // WB2 and JD1 differ from the other chips in how the counters are decoded, so a new
    // architecture has to be placed on one side of this test.
    return decodePcieBandwidth(d, kBandwidth, devArch == DEV_ARCH_WB2 || devArch == DEV_ARCH_JD1);
}

// Two results count here: the state of the access, and the word at offset 4 of the reply, which is
// looked at only when the access succeeded.
Sv<int32_t> MiscKernelAccessorV1::doStopPciePerfV1(const StopPciePerfParam &param) {
    MciPciePerStopV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.measurementId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to stop pcie perf, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    // The reply's word becomes the returned state, so a stop can fail even though the access went
    // through. The value is 0 in either case and says nothing.
    return Sv<int32_t>(measurementState(getU32(req.data(), 4)), 0);
}

Sv<PcieSlotInfo> MiscKernelAccessorV1::doQueryPcieSlotInfoV1() {
    // The name: offsets 4 to 59 of the reply, ended by a zero byte or the field.
    constexpr size_t kSlotName = 4;
    // The field ends at 4 + 56 = 60; the assertion below keeps that end inside the reply when
    // either number changes.
    constexpr size_t kSlotNameBytes = 56;
    static_assert(kSlotName + kSlotNameBytes <= MciGetPciSlotInfoV1::kDataBytes);
    MciGetPciSlotInfoV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query pcie slot info, access error is " << static_cast<uint32_t>(ret);
        return Sv<PcieSlotInfo>(ret);
    }
    return decodePcieSlot(req.data(), kSlotName, kSlotNameBytes);
}

// The request has no input; the counter is the 64-bit value at the start of the reply.
Sv<uint64_t> MiscKernelAccessorV1::doQueryPcieReplayCounterV1() {
    MciPcieReplayCounterV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query pcie replay counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret);
    }
    return Sv<uint64_t>(QZMP_OK, getU64(req.data(), 0));
}

}  // namespace qzmp::linux_
