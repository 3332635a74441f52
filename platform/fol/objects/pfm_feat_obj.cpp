/*
 * Forwards each monitor operation to the core model call of the same name or purpose and returns
 * its answer as it is, state included, with no device type check and nothing kept between calls.
 */
#include "platform/fol/objects/pfm_feat_obj.h"

namespace qzmp {

Sv<PfmMemDesc> PfmFeatObj::getPfmMemDesc() const { return model()->queryPfmMemDesc(); }
Sv<uint32_t> PfmFeatObj::pfmCommand3() const { return model()->pfmCommand3(); }
Sv<int> PfmFeatObj::pfmCommand4() const { return model()->pfmCommand4(); }
Sv<int> PfmFeatObj::pfmCommand5() const { return model()->pfmCommand5(); }
Sv<int> PfmFeatObj::pfmCommand6() const { return model()->pfmCommand6(); }
Sv<int> PfmFeatObj::pfmCommand7() const { return model()->pfmCommand7(); }
Sv<int> PfmFeatObj::pfmCommand8() const { return model()->pfmCommand8(); }
Sv<int> PfmFeatObj::pfmCommand9() const { return model()->pfmCommand9(); }

}  // namespace qzmp
