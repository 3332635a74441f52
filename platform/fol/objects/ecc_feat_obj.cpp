/*
 * Thin calls into the core model for page retirement, ECC mode and error counters. The model
 * pointer is not tested here, so the device must have bound its core model before any of them
 * runs, and a refusal can only come from the state that the core model returns.
 */
#include "platform/fol/objects/ecc_feat_obj.h"

namespace qzmp {

Sv<EccPageRetirementCount> EccFeatObj::getRetiredPageCount() const { return model()->queryEccPageRetirementCount(); }

Sv<EccPageRetirementInfo> EccFeatObj::getRetiredPageInfo(const QueryEccPageRetirementInfoParam &param) const {
    return model()->queryEccPageRetirementInfo(param);
}

Sv<EccPendingErrorInfo> EccFeatObj::getPendingErrorInfo(const QueryEccPendingErrorInfoParam &param) const {
    return model()->queryEccPendingErrorInfo(param);
}

Sv<EccModeInfo> EccFeatObj::getEccMode() const { return model()->queryEccModeInfo(); }

Sv<int> EccFeatObj::setEccMode(const EccMode &mode) const { return model()->setEccMode(mode); }

Sv<uint64_t> EccFeatObj::getEccErrorCount(const QueryEccErrorsParam &param) const {
    return model()->queryEccErrors(param);
}

Sv<int> EccFeatObj::clearEccErrorCount(const EccCounterType &type) const { return model()->clearEccErrorCounts(type); }

}  // namespace qzmp
