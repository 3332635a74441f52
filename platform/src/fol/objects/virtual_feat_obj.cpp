/*
 * Records the device type and, for DEV_TYPE_PHY and DEV_TYPE_MPCP, the supported virtual types; a
 * null model leaves the defaults.
 */
#include "platform/src/fol/objects/virtual_feat_obj.h"

namespace qzmp {

VirtualFeatObj::VirtualFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model) return;
    type_ = model->getCuid().type;
    if (type_ == DEV_TYPE_PHY || type_ == DEV_TYPE_MPCP) virtTypes_ = model->querySupportedVirtTypes();
}

}  // namespace qzmp
