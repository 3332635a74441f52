/*
 * Passes link, slot and replay counter questions to the core model, and provides bandwidth
 * counting in two layers. The base class refuses all three measurement calls. The Wb2 class serves
 * them for the device types that countsBandwidth admits and otherwise calls the base version, so
 * the refusal is defined in one place. No measurement is remembered here: the caller supplies the
 * id, and for a read the selectors too, each time.
 */
#include "platform/fol/objects/pcie_feat_obj.h"

namespace qzmp {

Sv<PcieInfo> PcieFeatObj::getPcieInfo() const { return model()->queryPcieInfo(); }

Sv<PcieSlotInfo> PcieFeatObj::getPcieSlotInfo() const { return model()->queryPcieSlotInfo(); }

Sv<uint64_t> PcieFeatObj::getReplayCounter() const { return model()->queryPcieReplayCounter(); }

Sv<uint32_t> PcieFeatObj::startPciePerf(const StartPciePerfParam &) const {
    return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
}

Sv<int> PcieFeatObj::stopPciePerf(uint32_t) const { return Sv<int>(QZMP_NOT_SUPPORTED, 0); }

Sv<PcieBandWidthData> PcieFeatObj::getPcieBandWidthData(uint32_t, const StartPciePerfParam &) const {
    return Sv<PcieBandWidthData>(QZMP_NOT_SUPPORTED, PcieBandWidthData{});
}

// Asks the model for the type at each call; nothing is cached.
bool Wb2PcieFeatObj::countsBandwidth() const {
    const DevType type = model()->getCuid().type;
    return type == DEV_TYPE_PHY || type == DEV_TYPE_MPCP;
}

Sv<uint32_t> Wb2PcieFeatObj::startPciePerf(const StartPciePerfParam &param) const {
    if (!countsBandwidth()) return PcieFeatObj::startPciePerf(param);
    return model()->startPciePerf(StartPciePerfParam{param.lowSelect, param.highSelect});
}

Sv<int> Wb2PcieFeatObj::stopPciePerf(uint32_t measurementId) const {
    if (!countsBandwidth()) return PcieFeatObj::stopPciePerf(measurementId);
    return model()->stopPciePerf(StopPciePerfParam{measurementId});
}

Sv<PcieBandWidthData> Wb2PcieFeatObj::getPcieBandWidthData(uint32_t measurementId,
                                                           const StartPciePerfParam &select) const {
    if (!countsBandwidth()) return PcieFeatObj::getPcieBandWidthData(measurementId, select);
    // The parameter takes the two selector words before the measurement id, the reverse of this
    // method's own argument order.
    const auto data =
        model()->queryPciePerfData(QueryPciePerfDataParam{select.lowSelect, select.highSelect, measurementId});
    // A refused read hands on none of the counters the driver left.
    if (data.state != QZMP_OK) return Sv<PcieBandWidthData>(data.state, PcieBandWidthData{});
    return data;
}

}  // namespace qzmp
