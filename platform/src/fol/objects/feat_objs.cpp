#include "platform/src/fol/objects/feat_objs.h"

namespace qzmp {

MpcFeatObj::MpcFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model || model->getCuid().type != DEV_TYPE_MPCP) return;
    profiles_ = model->querySupportedMpcProfiles();
    configurations_ = model->querySupportedMpcConfigurations();
}

QzlinkFeatObj::QzlinkFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model) return;
    const auto desc = model->queryDevDesc();
    linkCapable_ = desc.state == QZMP_OK ? desc.value.linkCapable : Sv<bool>(desc.state, false);
    if (linkCapable_.state == QZMP_OK && linkCapable_.value) spec_ = model->queryQzlinkSpec();
}

}  // namespace qzmp
