// The PCIe feature: link facts, slot, replay counter and bandwidth counting.
#pragma once

#include <cstdint>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

// The PCIe link and slot of the device.  Bandwidth counting is not served
// here: the three measurement operations answer "not supported".
class PcieFeatObj : public FeatObj<PcieFeatObj> {
public:
    explicit PcieFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~PcieFeatObj() = default;
    virtual Sv<PcieInfo> getPcieInfo() const;
    virtual Sv<PcieSlotInfo> getPcieSlotInfo() const;
    virtual Sv<uint64_t> getReplayCounter() const;
    virtual Sv<uint32_t> startPciePerf(const StartPciePerfParam &param) const;
    virtual Sv<int> stopPciePerf(uint32_t measurementId) const;
    // `select` carries the two selector words of the measurement.
    virtual Sv<PcieBandWidthData> getPcieBandWidthData(uint32_t measurementId, const StartPciePerfParam &select) const;
};

// The PCIe feature with bandwidth counting, for whole GPUs and MPC parents;
// any other device type is answered as by the plain feature.
class Wb2PcieFeatObj : public PcieFeatObj {
public:
    explicit Wb2PcieFeatObj(const std::shared_ptr<CoreModel> &model) : PcieFeatObj(model) {}
    ~Wb2PcieFeatObj() override = default;
    Sv<uint32_t> startPciePerf(const StartPciePerfParam &param) const override;
    Sv<int> stopPciePerf(uint32_t measurementId) const override;
    Sv<PcieBandWidthData> getPcieBandWidthData(uint32_t measurementId, const StartPciePerfParam &select) const override;

private:
    bool countsBandwidth() const;
};

}  // namespace qzmp
