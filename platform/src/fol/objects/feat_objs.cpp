/*
 * Reads the supported MPC profiles and configurations once, at construction, and only for a
 * DEV_TYPE_MPCP device.
 */
#include "platform/src/fol/objects/feat_objs.h"

namespace qzmp {

MpcFeatObj::MpcFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model || model->getCuid().type != DEV_TYPE_MPCP) return;
    profiles_ = model->querySupportedMpcProfiles();
    configurations_ = model->querySupportedMpcConfigurations();
}

}  // namespace qzmp
