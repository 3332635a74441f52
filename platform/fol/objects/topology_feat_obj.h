// The topology feature: the PCI topology level between two PCI addresses, the
// host's network adapters and the peer-to-peer capability between two GPUs.
#pragma once

#include <string>
#include <vector>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

// Every operation is passed to the core model unchanged; the addresses of a
// level query need not belong to this device.
class TopologyFeatObj : public FeatObj<TopologyFeatObj> {
public:
    explicit TopologyFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~TopologyFeatObj() = default;
    // `reads`: those of the caller's run of level queries (see TopologyReads), or null.
    virtual Sv<TopologyLevel> getTopologyLevel(const std::string &sbdf, const std::string &otherSbdf,
                                               linux_::TopologyReads *reads = nullptr) const;
    virtual Sv<std::vector<std::string>> getNicDevices() const;
    virtual Sv<P2pCapStatus> getP2pStatus(const QueryP2pStatusParam &param) const;
};

}  // namespace qzmp
