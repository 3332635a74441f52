// Protocol-0 requests of the device's PCIe side: the configuration space with
// the link's width, speed and generation, the replay counter, bandwidth
// measurement (start, read, stop) and the physical slot.
#include <string>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/pcie_config_space.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do.
#define P0_LOGE ::qzsdk::LogRecord("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)
#define P0_LOGI ::qzsdk::LogRecord("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_INFO)

namespace qzmp::linux_ {

namespace {

// The measurement configuration: the first selector in bits 0-2, the second in
// bits 4-5.
uint32_t perfConfigWord(uint32_t lowSelect, uint32_t highSelect) {
    return (lowSelect & 0x7u) | ((highSelect & 0x3u) << 4);
}

MasterSlaveBwMetrics masterSlaveAt(const uint8_t *d, size_t at) {
    MasterSlaveBwMetrics ms;
    ms.counter0.set(getU64(d, at));
    ms.counter1.set(getU64(d, at + 8));
    ms.counter2.set(getU64(d, at + 16));
    ms.counter3.set(getU64(d, at + 24));
    return ms;
}

// Slot: the id, then the name from offset 16 to the end of the record.
constexpr size_t kSlotName = 16;
constexpr size_t kSlotNameBytes = 48;

}  // namespace

Sv<PcieInfo> MiscKernelAccessorV0::doQueryPcieInfoV0() {
    MkiGetPciConfigSpaceV0 req;
    const int r = access(req);
    if (r != 0) return Sv<PcieInfo>(static_cast<QzmpReturn>(r));
    // The record holds the 256 bytes of the standard space.
    return Sv<PcieInfo>(QZMP_OK, decodePcieConfigSpace(req.data(), 256));
}

Sv<uint64_t> MiscKernelAccessorV0::doQueryPcieReplayCounterV0() {
    MkiPcieReplayCounterV0 req;
    const int r = access(req);
    P0_LOGI << "query pcie replay counter error code is " << r;
    return Sv<uint64_t>(static_cast<QzmpReturn>(r), getU64(req.data(), 0));
}

Sv<uint32_t> MiscKernelAccessorV0::doStartPciePerfV0(const StartPciePerfParam &) {
    MkiPciePerStartV0 req;
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to start pcie perf, access error is " << r;
        return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    }
    return Sv<uint32_t>(pciePerfStatusMap(getU32(req.data(), 4)), getU32(req.data(), 0));
}

Sv<uint32_t> MiscKernelAccessorV0::doStartPciePerfV1(const StartPciePerfParam &param) {
    MkiPciePerStartV1 req;
    putU32(req.data(), 0, perfConfigWord(param.lowSelect, param.highSelect));
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to start pcie perf, access error is " << r;
        return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    }
    return Sv<uint32_t>(pciePerfStatusMap(getU32(req.data(), 8)), getU32(req.data(), 4));
}

Sv<PcieBandWidthData> MiscKernelAccessorV0::doQueryPciePerfDataV0(const QueryPciePerfDataParam &param) {
    MkiPciePerReadV0 req;
    putU32(req.data(), 0, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to query pcie perf data, access error is " << r;
        return Sv<PcieBandWidthData>(static_cast<QzmpReturn>(r));
    }
    const uint8_t *d = req.data();
    PcieBandWidthData data;
    data.masterSlave.set(masterSlaveAt(d, 8));
    data.total0.set(getU64(d, 40));
    data.total1.set(getU64(d, 48));
    return Sv<PcieBandWidthData>(pciePerfStatusMap(getU32(d, 56)), std::move(data));
}

Sv<PcieBandWidthData> MiscKernelAccessorV0::doQueryPciePerfDataV1(const QueryPciePerfDataParam &param) {
    MkiPciePerReadV1 req;
    putU32(req.data(), 0, perfConfigWord(param.lowSelect, param.highSelect));
    putU32(req.data(), 4, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to query pcie perf data, access error is " << r;
        return Sv<PcieBandWidthData>(static_cast<QzmpReturn>(r));
    }
    const uint8_t *d = req.data();
    PcieBandWidthData data;
    // Only WB2 counts master and slave traffic.
    if (getDevArch() == DEV_ARCH_WB2) data.masterSlave.set(masterSlaveAt(d, 8));
    PciePerfDesData des;
    des.desValue.set(getU32(d, 40));
    des.desCounter.set(getU64(d, 48));
    data.perfDes.set(std::move(des));
    PcieFCCreditStatus fc;
    Sv<uint32_t> *credits[] = {&fc.credit0, &fc.credit1, &fc.credit2, &fc.credit3, &fc.credit4, &fc.credit5};
    for (size_t i = 0; i < 6; ++i) credits[i]->set(getU32(d, 56 + 4 * i));
    data.fcCredit.set(std::move(fc));
    data.total0.set(getU64(d, 80));
    data.total1.set(getU64(d, 88));
    return Sv<PcieBandWidthData>(pciePerfStatusMap(getU32(d, 96)), std::move(data));
}

Sv<int32_t> MiscKernelAccessorV0::doStopPciePerfV0(const StopPciePerfParam &param) {
    MkiPciePerStopV0 req;
    putU32(req.data(), 0, param.measurementId);
    const int r = access(req);
    if (r != 0) {
        P0_LOGE << "failed to stop pcie perf, access error is " << r;
        return Sv<int32_t>(static_cast<QzmpReturn>(r), 0);
    }
    return Sv<int32_t>(pciePerfStatusMap(getU32(req.data(), 4)), 0);
}

Sv<PcieSlotInfo> MiscKernelAccessorV0::doQueryPcieSlotInfoV0() {
    MkiGetPciSlotInfoV0 req;
    const int r = access(req);
    if (r != 0) return Sv<PcieSlotInfo>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req.data();
    const uint32_t slot = getU32(d, 0);
    if (slot == 0 && d[kSlotName] == 0) return Sv<PcieSlotInfo>(QZMP_NOT_FOUND);
    size_t n = 0;
    while (n < kSlotNameBytes && d[kSlotName + n] != 0) ++n;
    PcieSlotInfo info;
    info.slotId.set(slot);
    info.slotName.set(std::string(reinterpret_cast<const char *>(d + kSlotName), n));
    return Sv<PcieSlotInfo>(QZMP_OK, std::move(info));
}

}  // namespace qzmp::linux_
