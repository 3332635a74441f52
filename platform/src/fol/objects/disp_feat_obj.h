// The display-settings, affinity and display-interface features.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/feat_obj.h"

namespace qzmp {

// One display interface as the device reports it.
struct DispIntfSpec {
    Sv<DispIntfType> type;
};

// Neither getter is virtual, so a subclass can hide them but not override them: a call through
// this type gets a default-constructed Sv.
class DispSettingFeatObj : public FeatObj<DispSettingFeatObj> {
public:
    explicit DispSettingFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~DispSettingFeatObj() = default;
    Sv<DisplayCapability> getDisplayCapability() const { return {}; }
    Sv<DisplayInfo> getDisplayInfo(const uint32_t &) const { return {}; }
};

class AffinityFeatObj : public FeatObj<AffinityFeatObj> {
public:
    explicit AffinityFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~AffinityFeatObj() = default;
    // These three are virtual, so a subclass can replace each one separately; the bodies here
    // consult no model.
    virtual Sv<std::string> getCpuAffinityList() const { return {}; }
    virtual Sv<std::string> getCpuAffinityMask() const { return {}; }
    virtual Sv<std::string> getNumaNode() const { return {}; }
};

// The display interfaces of the device.
class DispFeatObj : public FeatObj<DispFeatObj> {
public:
    // A null model is accepted and leaves interfaces_ default-constructed.
    explicit DispFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~DispFeatObj() = default;
    virtual Sv<uint32_t> getDispIntfCount() const { return {}; }
    virtual Sv<DispIntfSpec> getDispIntfSpec(uint32_t) const { return {}; }
    virtual Sv<float> estimateMaxRefreshRate(uint32_t, uint32_t, uint32_t) const { return {}; }

protected:
    // Set in the constructor and kept from then on, so later changes of the device do not show
    // here. It is protected so that subclasses can answer from it.
    Sv<DispInterfaceInfoList> interfaces_;
};

}  // namespace qzmp
