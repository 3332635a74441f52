// The PCIe feature: link facts, slot, replay counter and bandwidth counting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/feat_obj.h"

namespace qzmp {

// The PCIe link and slot of the device.
class PcieFeatObj : public FeatObj<PcieFeatObj> {
public:
    explicit PcieFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~PcieFeatObj() = default;
    virtual Sv<PcieInfo> getPcieInfo() const { return {}; }
    virtual Sv<PcieSlotInfo> getPcieSlotInfo() const { return {}; }
    virtual Sv<uint64_t> getReplayCounter() const { return {}; }
    // The bodies of start, stop and read here ignore their arguments and touch no measurement; an
    // override must keep the exact parameter types and const.
    virtual Sv<uint32_t> startPciePerf(const StartPciePerfParam &) const { return {}; }
    virtual Sv<int> stopPciePerf(uint32_t) const { return {}; }
    virtual Sv<PcieBandWidthData> getPcieBandWidthData(uint32_t, const StartPciePerfParam &) const { return {}; }
};

// Defines a subclass that adds only a forwarding constructor and a destructor, so it behaves as
// BASE does. The macro is undefined after its use, which keeps its name out of the files that
// include this header.
#define QZ_CHIP_FEATURE(NAME, BASE)                                               \
    class NAME : public BASE {                                                    \
    public:                                                                       \
        explicit NAME(const std::shared_ptr<CoreModel> &model) : BASE(model) {}  \
        ~NAME() override = default;                                               \
    };
// A type of its own, though its calls still end in the PcieFeatObj bodies.
QZ_CHIP_FEATURE(Wb2PcieFeatObj, PcieFeatObj)
#undef QZ_CHIP_FEATURE

}  // namespace qzmp
