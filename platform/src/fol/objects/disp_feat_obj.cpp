/*
 * Asks a non-null model for its display interfaces once, at construction.
 */
#include "platform/src/fol/objects/disp_feat_obj.h"

namespace qzmp {

DispFeatObj::DispFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (model) interfaces_ = model->queryDispInterfaces();
}

}  // namespace qzmp
