// The ECC feature: mode, error counters and page retirement of the device memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/fol/objects/feat_obj.h"

namespace qzmp {

// Each operation is a virtual const method whose body here returns a default-constructed Sv; a
// subclass has to match the signature, const included, to replace it.
class EccFeatObj : public FeatObj<EccFeatObj> {
public:
    explicit EccFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~EccFeatObj() = default;
    virtual Sv<EccPageRetirementCount> getRetiredPageCount() const { return {}; }
    virtual Sv<EccPageRetirementInfo> getRetiredPageInfo(const QueryEccPageRetirementInfoParam &) const { return {}; }
    virtual Sv<EccPendingErrorInfo> getPendingErrorInfo(const QueryEccPendingErrorInfoParam &) const { return {}; }
    virtual Sv<EccModeInfo> getEccMode() const { return {}; }
    // The mode is not read here: a call that ends in this body changes nothing on the device.
    virtual Sv<int> setEccMode(const EccMode &) const { return {}; }
    virtual Sv<uint64_t> getEccErrorCount(const QueryEccErrorsParam &) const { return {}; }
    // Likewise, no counter is cleared by this body.
    virtual Sv<int> clearEccErrorCount(const EccCounterType &) const { return {}; }
};

}  // namespace qzmp
