// The feature objects a device object creates besides the video-engine,
// fan, GPU, internal-clock and memory features.  Their constructors take the
// answers that they keep for the device's life.  Operations not built yet answer "not supported" (6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/disp_feat_obj.h"
#include "platform/src/fol/objects/ecc_feat_obj.h"
#include "platform/src/fol/objects/event_feat_obj.h"
#include "platform/src/fol/objects/feat_obj.h"
#include "platform/src/fol/objects/gpu_feat_obj.h"
#include "platform/src/fol/objects/mem_feat_obj.h"
#include "platform/src/fol/objects/pcie_feat_obj.h"
#include "platform/src/fol/objects/topology_feat_obj.h"
#include "platform/src/fol/objects/qzlink_feat_obj.h"
#include "platform/src/fol/objects/virtual_feat_obj.h"
#include "platform/src/fol/objects/vpu_feat_obj.h"

namespace qzmp {

// Records of the feature operations; their fields come with the features.
enum MpcMode : uint32_t {};

class PfmFeatObj : public FeatObj<PfmFeatObj> {
public:
    explicit PfmFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~PfmFeatObj() = default;
    virtual Sv<PfmMemDesc> getPfmMemDesc() const { return {}; }
};

// The MPC profiles and configurations of an MPC parent.
class MpcFeatObj : public FeatObj<MpcFeatObj> {
public:
    explicit MpcFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~MpcFeatObj() = default;
    virtual Sv<MpcProfileList> getMpcProfiles() const { return {}; }
    virtual Sv<MpcConfigurationList> getMpcConfigurations() const { return {}; }
    virtual Sv<MpcConfiguration> getMpcConfiguration() const { return {}; }
    virtual Sv<MpcConfiguration> getMpcConfigurationByName(const std::string &) const { return {}; }
    virtual Sv<MpcMode> getMpcMode() const { return {}; }
    virtual Sv<uint32_t> getMpcInstanceId() const { return {}; }
    virtual Sv<MpcProfile> getMpcProfile() const { return {}; }
    virtual Sv<int> setMpcConfiguration(const uint32_t &) const { return {}; }
    virtual Sv<int> setMpcSwitch(int) const { return {}; }

protected:
    Sv<MpcProfileList> profiles_;
    Sv<MpcConfigurationList> configurations_;
};

}  // namespace qzmp
