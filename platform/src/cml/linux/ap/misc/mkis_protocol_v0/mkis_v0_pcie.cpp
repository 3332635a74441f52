// Protocol-0 requests of the device's PCIe side: the configuration space with
// the link's width, speed and generation, the replay counter, bandwidth
// measurement (start, read, stop) and the physical slot.
#include <string>
#include <utility>

#include "platform/src/cml/common/dev_cuid.h"
#include "platform/src/cml/common/pcie_config_space.h"
#include "platform/src/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do.
#define P0_LOGE ::qzsdk::LogRecord("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)
#define P0_LOGI ::qzsdk::LogRecord("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_INFO)

namespace qzmp::linux_ {

namespace {

// Standard configuration-space offsets.
constexpr size_t kCfgVendorId = 0x00;
constexpr size_t kCfgDeviceId = 0x02;
constexpr size_t kCfgRevisionId = 0x08;
constexpr size_t kCfgSubsystemVendorId = 0x2C;
constexpr size_t kCfgSubsystemId = 0x2E;
constexpr size_t kCfgCapPointer = 0x34;
constexpr size_t kCfgBytes = 256;
constexpr uint8_t kCapIdPcie = 0x10;
constexpr size_t kPcieLinkCap = 0x0C;     // u32, from the capability
constexpr size_t kPcieLinkStatus = 0x12;  // u16, from the capability
constexpr size_t kPcieCapBytes = 0x14;    // up to and with Link Status
// No more capabilities fit into the standard space, so a list whose next
// pointers run in a circle ends as "not found".
constexpr int kMaxCapSteps = 48;

// Position of the PCI Express capability, or 0 when the list holds none.  The
// two low bits of every pointer are reserved and ignored; a capability whose
// registers up to Link Status would reach past the standard space counts as
// absent.
size_t findPcieCapability(const uint8_t *cfg) {
    size_t pos = getU8(cfg, kCfgCapPointer) & 0xFCu;
    for (int step = 0; step < kMaxCapSteps && pos != 0 && pos < kCfgBytes; ++step) {
        if (getU8(cfg, pos) == kCapIdPcie) return pos + kPcieCapBytes <= kCfgBytes ? pos : 0;
        pos = getU8(cfg, pos + 1) & 0xFCu;
    }
    return 0;
}

uint32_t linkWidthCode(uint32_t reg) { return (reg >> 4) & 0x3Fu; }
uint32_t linkSpeedCode(uint32_t reg) { return reg & 0x0Fu; }

// The state of the driver's status of a bandwidth measurement.
QzmpReturn pciePerfStatusMap(uint32_t status) {
    switch (status) {
    case 0: return QZMP_OK;
    case 1: return QZMP_NOT_SUPPORTED;
    case 2: return QZMP_INSUFFICIENT_MEMORY;
    case 3: return QZMP_INVALID_ARGUMENT;
    case 4: return QZMP_IN_USE;
    default: return QZMP_FAILURE;
    }
}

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
    const uint8_t *cfg = req.data();
    PcieInfo info;
    info.vendorId.set(getU16(cfg, kCfgVendorId));
    info.deviceId.set(getU16(cfg, kCfgDeviceId));
    info.subsystemVendorId.set(getU16(cfg, kCfgSubsystemVendorId));
    info.subsystemId.set(getU16(cfg, kCfgSubsystemId));
    info.revisionId.set(getU8(cfg, kCfgRevisionId));

    uint32_t maxWidth = 0, curWidth = 0, maxGen = 0, curGen = 0;
    float maxSpeed = 0.0f, curSpeed = 0.0f;
    const size_t cap = findPcieCapability(cfg);
    if (cap != 0) {
        const uint32_t linkCap = getU32(cfg, cap + kPcieLinkCap);
        const uint32_t linkStatus = getU16(cfg, cap + kPcieLinkStatus);
        maxWidth = static_cast<uint32_t>(bitValueToWidth(linkWidthCode(linkCap)));
        maxSpeed = bitValueToSpeed(linkSpeedCode(linkCap));
        maxGen = static_cast<uint32_t>(bitValueToGen(static_cast<int32_t>(linkSpeedCode(linkCap))));
        curWidth = static_cast<uint32_t>(bitValueToWidth(linkWidthCode(linkStatus)));
        curSpeed = bitValueToSpeed(linkSpeedCode(linkStatus));
        curGen = static_cast<uint32_t>(bitValueToGen(static_cast<int32_t>(linkSpeedCode(linkStatus))));
    }
    info.maxWidth.set(maxWidth);
    info.curWidth.set(curWidth);
    info.maxGen.set(maxGen);
    info.curGen.set(curGen);
    info.maxSpeed.set(maxSpeed);
    info.curSpeed.set(curSpeed);
    return Sv<PcieInfo>(QZMP_OK, std::move(info));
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
