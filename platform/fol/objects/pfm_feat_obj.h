// The performance-monitor feature: the driver-side monitor commands of a
// device.  Every operation is passed to the core model unchanged; on Linux the
// core model serves none of them (5 while the description is not valid, 6
// otherwise), and the library's own monitor drives the counters through the
// user-mode driver instead.
#pragma once

#include <cstdint>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class PfmFeatObj : public FeatObj<PfmFeatObj> {
public:
    explicit PfmFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~PfmFeatObj() = default;
    virtual Sv<PfmMemDesc> getPfmMemDesc() const;
    virtual Sv<uint32_t> pfmCommand3() const;
    virtual Sv<int> pfmCommand4() const;
    virtual Sv<int> pfmCommand5() const;
    virtual Sv<int> pfmCommand6() const;
    virtual Sv<int> pfmCommand7() const;
    virtual Sv<int> pfmCommand8() const;
    virtual Sv<int> pfmCommand9() const;
};

}  // namespace qzmp
