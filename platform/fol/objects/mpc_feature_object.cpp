/*
 * Answers partitioning questions according to the device type, which nearly every operation checks
 * before it does anything else. The constructor fills two lists, profiles and configurations, for
 * an MPC parent, and later lookups read those copies. The configuration in force is a join of both
 * sources: its id is asked of the model at each call and then searched for in the cached list. A
 * failed fill is kept as the list's state and comes back from the getters that use it.
 */
#include "platform/fol/objects/mpc_feature_object.h"

#include "sdk/log.h"

namespace qzmp {

namespace {

Sv<MpcConfiguration> noConfiguration(QzmpReturn state) { return Sv<MpcConfiguration>(state, MpcConfiguration{}); }

}  // namespace

// The results of the two fills are dropped because each fill also stores its state in the member.
// Neither fill is virtual, so calling them from the constructor is sound.
MpcFeatObj::MpcFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    initSupportProfilesList();
    initSupportConfigsList();
}

Sv<int> MpcFeatObj::initSupportProfilesList() {
    // On this path the cached list is left untouched. The returned int is always 0; only the state
    // carries information.
    if (!model() || deviceType() != DEV_TYPE_MPCP) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    profiles_ = model()->querySupportedMpcProfiles();
    return Sv<int>(profiles_.state, 0);
}

Sv<int> MpcFeatObj::initSupportConfigsList() {
    if (!model() || deviceType() != DEV_TYPE_MPCP) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    configurations_ = model()->querySupportedMpcConfigurations();
    return Sv<int>(configurations_.state, 0);
}

Sv<MpcProfileList> MpcFeatObj::getMpcProfiles() const {
    if (deviceType() != DEV_TYPE_MPCP) return Sv<MpcProfileList>(QZMP_NOT_SUPPORTED, {});
    return profiles_;
}

Sv<MpcConfigurationList> MpcFeatObj::getMpcConfigurations() const {
    if (deviceType() != DEV_TYPE_MPCP) return Sv<MpcConfigurationList>(QZMP_NOT_SUPPORTED, {});
    return configurations_;
}

Sv<MpcConfiguration> MpcFeatObj::getMpcConfiguration() const {
    if (deviceType() != DEV_TYPE_MPCP) return noConfiguration(QZMP_NOT_SUPPORTED);
    // A failed fill is not retried here. The failure lasts until initSupportConfigsList runs
    // again.
    if (configurations_.state != QZMP_OK) {
        QZ_LOGE << "initSupportConfigsList() error, error value = " << static_cast<int32_t>(configurations_.state);
        return noConfiguration(configurations_.state);
    }
    const auto current = model()->queryMpcConfiguration();
    if (current.state != QZMP_OK) return noConfiguration(current.state);
    // An entry whose own id could not be read is skipped, so its leftover value cannot match by
    // accident.
    for (const auto &conf : configurations_.value)
        if (conf.id.state == QZMP_OK && conf.id.value == current.value) return Sv<MpcConfiguration>(QZMP_OK, conf);
    QZ_LOGE << "config id = " << current.value << "not found.";
    for (const auto &conf : configurations_.value)
        QZ_LOGE << "current mpc device supported config id = " << conf.id.value;
    // A miss is a general failure here, whereas the lookup by name answers QZMP_NOT_FOUND for a
    // name it does not know.
    return noConfiguration(QZMP_FAILURE);
}

Sv<MpcConfiguration> MpcFeatObj::getMpcConfigurationByName(const std::string &name) const {
    if (deviceType() != DEV_TYPE_MPCP) return noConfiguration(QZMP_NOT_SUPPORTED);
    if (configurations_.state != QZMP_OK) {
        QZ_LOGE << "initSupportConfigsList() error, error value = " << static_cast<int32_t>(configurations_.state);
        return noConfiguration(configurations_.state);
    }
    for (const auto &conf : configurations_.value)
        if (conf.name.value == name) return Sv<MpcConfiguration>(QZMP_OK, conf);
    QZ_LOGE << "config name = " << name << "not found.";
    for (const auto &conf : configurations_.value)
        QZ_LOGE << "current mpc device supported config name = " << conf.name.value;
    return noConfiguration(QZMP_NOT_FOUND);
}

// Derived from the device type alone, with no query of the mode itself. For an unsupported type
// the value is also MPC_MODE_OFF, so the state must be checked first.
Sv<MpcMode> MpcFeatObj::getMpcMode() const {
    switch (deviceType()) {
    case DEV_TYPE_MPCP:
    case DEV_TYPE_MPCI: return Sv<MpcMode>(QZMP_OK, MPC_MODE_ON);
    case DEV_TYPE_PHY:
    case DEV_TYPE_MDEV: return Sv<MpcMode>(QZMP_OK, MPC_MODE_OFF);
    default: return Sv<MpcMode>(QZMP_NOT_SUPPORTED, MPC_MODE_OFF);
    }
}

Sv<uint32_t> MpcFeatObj::getMpcInstanceId() const {
    if (deviceType() != DEV_TYPE_MPCI) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return Sv<uint32_t>(QZMP_OK, model()->getDevDesc()->mpcInstanceId);
}

Sv<MpcProfile> MpcFeatObj::getMpcProfile() const {
    if (deviceType() != DEV_TYPE_MPCI) return Sv<MpcProfile>(QZMP_NOT_SUPPORTED, MpcProfile{});
    return model()->queryMpcProfile();
}

Sv<int> MpcFeatObj::setMpcConfiguration(const uint32_t &configurationId) const {
    if (deviceType() != DEV_TYPE_MPCP) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    // The id is passed on without a look at the cached list. That list stays valid as a lookup
    // table afterwards, since getMpcConfiguration asks for the current id each time.
    return model()->setMpcConf(SetMpcConfParam{configurationId});
}

Sv<int> MpcFeatObj::setMpcSwitch(int mode) const {
    const DevType type = deviceType();
    // Accepts a device in either mode, so that a whole one can be switched on and a parent
    // switched off; instances are refused.
    if (type != DEV_TYPE_PHY && type != DEV_TYPE_MPCP) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    // Any non-zero mode becomes 1. A bare cast to uint8_t would turn 256 into 0 and so reverse the
    // request.
    return model()->setMpcSwitch(SetMpcSwitchParam{static_cast<uint8_t>(mode != 0 ? 1 : 0)});
}

}  // namespace qzmp
