// The video-engine feature: the core spec records read once when the device
// starts, and the per-core utilisation, clocks and session states asked anew at
// every call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class VpuFeatObj : public FeatObj<VpuFeatObj> {
public:
    explicit VpuFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~VpuFeatObj() = default;

    Sv<uint32_t> getCoreCount() const;
    Sv<VpuCoreSpecData> getCoreSpec(uint32_t core) const;
    Sv<VpuSsMetrics> getSessionMetrics(uint32_t core, uint32_t session) const;
    Sv<std::vector<float>> getUtilization() const;
    Sv<std::vector<uint32_t>> getClocks() const;
    Sv<std::vector<uint32_t>> getMaxClocks() const;
    Sv<std::vector<std::vector<uint32_t>>> getSessionStates() const;

private:
    Sv<std::vector<VpuCoreSpecData>> coreSpecs_;
};

}  // namespace qzmp
