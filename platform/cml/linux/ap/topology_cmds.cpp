/*
 * Answers the two PCI queries by calling the topology readers and pairing their state with the
 * result.
 */
#include "platform/cml/linux/ap/topology_cmds.h"

#include <utility>

namespace qzmp::linux_ {

Sv<TopologyLevel> runPciTopologyCmd(const QueryTopologyLevelCmd &, const QueryTopologyLevelParam &param) {
    TopologyLevel level = TOPOLOGY_SAME_DEVICE;
    const QzmpReturn state = getTopologyLevel(param.sbdf, param.otherSbdf, level, param.reads);
    // A level written before the failure is dropped.
    if (state != QZMP_OK) return Sv<TopologyLevel>(state, static_cast<TopologyLevel>(0));
    return Sv<TopologyLevel>::ok(level);
}

Sv<std::vector<std::string>> runPciTopologyCmd(const QueryNicDevicesCmd &, const NoParam &) {
    std::vector<std::string> addresses;
    const QzmpReturn state = getPciNicDevicesSbdf(addresses);
    // Addresses go out even with a failing state, so check the state before taking the list as
    // complete.
    return Sv<std::vector<std::string>>(state, std::move(addresses));
}

}  // namespace qzmp::linux_
