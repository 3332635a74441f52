/*
 * Packs the two addresses and the optional reads pointer into one parameter for the level query,
 * and returns the core model's answers with their states; nothing is cached or checked here.
 */
#include "platform/fol/objects/topology_feat_obj.h"

namespace qzmp {

Sv<TopologyLevel> TopologyFeatObj::getTopologyLevel(const std::string &sbdf, const std::string &otherSbdf,
                                                    linux_::TopologyReads *reads) const {
    return model()->queryTopologyLevel(QueryTopologyLevelParam{sbdf, otherSbdf, reads});
}

Sv<std::vector<std::string>> TopologyFeatObj::getNicDevices() const { return model()->queryNicDevices(); }

Sv<P2pCapStatus> TopologyFeatObj::getP2pStatus(const QueryP2pStatusParam &param) const {
    return model()->queryP2pStatus(param);
}

}  // namespace qzmp
