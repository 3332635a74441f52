// The MPC (partitioning) feature of a device: the supported profiles and
// configurations of an MPC parent, read once when the feature is built, the
// configuration in force, the mode, an instance's id and profile, and the two
// setters.  An operation that does not fit the device type answers "not
// supported" (6) and sends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

// 1 when the device is part of an MPC split, 0 when it is not.
enum MpcMode : uint32_t {
    MPC_MODE_OFF = 0,
    MPC_MODE_ON = 1,
};

class MpcFeatObj : public FeatObj<MpcFeatObj> {
public:
    explicit MpcFeatObj(const std::shared_ptr<CoreModel> &model);
    virtual ~MpcFeatObj() = default;
    virtual Sv<MpcProfileList> getMpcProfiles() const;
    virtual Sv<MpcConfigurationList> getMpcConfigurations() const;
    // The configuration in force, looked up in the cached list by its id.
    virtual Sv<MpcConfiguration> getMpcConfiguration() const;
    // The first cached configuration whose name matches byte for byte.
    virtual Sv<MpcConfiguration> getMpcConfigurationByName(const std::string &name) const;
    virtual Sv<MpcMode> getMpcMode() const;
    virtual Sv<uint32_t> getMpcInstanceId() const;
    virtual Sv<MpcProfile> getMpcProfile() const;
    virtual Sv<int> setMpcConfiguration(const uint32_t &configurationId) const;
    virtual Sv<int> setMpcSwitch(int mode) const;

    // The two cache fills of the constructor; each answers the state it stored.
    Sv<int> initSupportProfilesList();
    Sv<int> initSupportConfigsList();

protected:
    DevType deviceType() const { return model() ? model()->getCuid().type : DEV_TYPE_UNKN; }

    Sv<MpcProfileList> profiles_;
    Sv<MpcConfigurationList> configurations_;
};

}  // namespace qzmp
