// The ECC feature: mode, error counters and page retirement of the device
// memory.  Every operation forwards its argument to one core-model command and
// hands the answer back as it came; the feature keeps nothing.  Only the
// device classes that have ECC memory create it, so the operations test
// neither the device type nor the chip family.
#pragma once

#include <cstdint>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class EccFeatObj : public FeatObj<EccFeatObj> {
public:
    explicit EccFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~EccFeatObj() = default;
    // The two retired-page counts, in the driver's order.
    virtual Sv<EccPageRetirementCount> getRetiredPageCount() const;
    // The retired pages of one cause, at most `count` of them.
    virtual Sv<EccPageRetirementInfo> getRetiredPageInfo(const QueryEccPageRetirementInfoParam &param) const;
    // The pages waiting for retirement, at most `count` of them.
    virtual Sv<EccPendingErrorInfo> getPendingErrorInfo(const QueryEccPendingErrorInfoParam &param) const;
    virtual Sv<EccModeInfo> getEccMode() const;
    virtual Sv<int> setEccMode(const EccMode &mode) const;
    virtual Sv<uint64_t> getEccErrorCount(const QueryEccErrorsParam &param) const;
    virtual Sv<int> clearEccErrorCount(const EccCounterType &type) const;
};

}  // namespace qzmp
