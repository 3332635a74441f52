// The access point's PCI topology and NIC commands.  Both are answered from
// the PCI hierarchy in sysfs: they need no kernel context, and the answer does
// not depend on the access point's own device (the caller names both devices
// of a topology query).
#pragma once

#include <string>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/access_point_cmds.h"
#include "platform/cml/linux/pcie_topology.h"

namespace qzmp {

// Commands of this kind are answered by runPciTopologyCmd below.
inline constexpr CmdKind kPciTopologyKind = CmdKind::PCI_TOPOLOGY;

struct QueryTopologyLevelParam {
    std::string sbdf;       // the first device
    std::string otherSbdf;  // the second device
    // The reads of the run of queries this one belongs to, or null.
    linux_::TopologyReads *reads = nullptr;
};

struct QueryTopologyLevelCmd {
    static constexpr CmdKind kKind = kPciTopologyKind;
    using Result = TopologyLevel;
    using Param = QueryTopologyLevelParam;
};

struct QueryNicDevicesCmd {
    static constexpr CmdKind kKind = kPciTopologyKind;
    using Result = std::vector<std::string>;
    using Param = NoParam;
};

namespace linux_ {

// The level with state 0; any other state comes with level 0.
Sv<TopologyLevel> runPciTopologyCmd(const QueryTopologyLevelCmd &, const QueryTopologyLevelParam &param);
// The adapters' addresses with the reader's state, as far as they were found.
Sv<std::vector<std::string>> runPciTopologyCmd(const QueryNicDevicesCmd &, const NoParam &);

}  // namespace linux_

}  // namespace qzmp
