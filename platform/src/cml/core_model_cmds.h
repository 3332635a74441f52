// Commands of the core model that the Linux access point does not serve yet:
// the video-engine queries of the render node, the PCI topology and NIC
// questions and the kernel event records.  Until the access point serves them
// they answer "not supported" below the core model's own guard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/cml/common/state.h"
#include "platform/src/cml/linux/ap/access_point_cmds.h"

namespace qzmp {

enum VpuCoreType : uint32_t {};

// One video-engine core.
struct VpuCoreSpecData {
    Sv<VpuCoreType> coreType;
    Sv<uint32_t> threadCount;
    Sv<uint32_t> maxSessions;
    Sv<uint32_t> maxClock;  // MHz
};

enum VpuSsInstState : uint32_t {};

struct QueryVpuSsMetricsParam {
    uint32_t coreIndex = 0;
    uint32_t sessionIndex = 0;
};

// The metrics of one video session.
struct VpuSsMetrics {
    Sv<uint32_t> coreIndex;
    Sv<uint32_t> sessionIndex;
    Sv<uint32_t> ownerPid;
    Sv<uint32_t> codec;
};

enum TopologyLevel : uint32_t {};

struct QueryTopologyLevelParam {
    std::string sbdf;       // this device
    std::string otherSbdf;  // the other device
};

// One decoded kernel event record.
struct EventReportInfo {
    Sv<uint32_t> eventType;
    Sv<uint64_t> timestamp;
};

#define QZ_MODEL_PENDING_CMD(CMD, PARAM, RESULT) \
    struct CMD {                                 \
        using Result = RESULT;                   \
        using Param = PARAM;                     \
    };
QZ_MODEL_PENDING_CMD(QueryVpuUtilizationCmd, NoParam, std::vector<Sv<float>>)
QZ_MODEL_PENDING_CMD(QueryVpuCoreSpecsCmd, NoParam, std::vector<VpuCoreSpecData>)
QZ_MODEL_PENDING_CMD(QueryVpuSessionStatesCmd, NoParam, std::vector<std::vector<Sv<VpuSsInstState>>>)
QZ_MODEL_PENDING_CMD(QueryVpuSsMetricsCmd, QueryVpuSsMetricsParam, VpuSsMetrics)
QZ_MODEL_PENDING_CMD(QueryVpuClocksCmd, NoParam, std::vector<Sv<uint32_t>>)
QZ_MODEL_PENDING_CMD(QueryTopologyLevelCmd, QueryTopologyLevelParam, TopologyLevel)
QZ_MODEL_PENDING_CMD(QueryNicDevicesCmd, NoParam, std::vector<std::string>)
QZ_MODEL_PENDING_CMD(QueryEventReportsCmd, NoParam, std::vector<EventReportInfo>)
#undef QZ_MODEL_PENDING_CMD

// Whether the Linux access point runs a command itself.
template <typename Cmd>
inline constexpr bool kAccessPointServes = true;
template <> inline constexpr bool kAccessPointServes<QueryVpuUtilizationCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryVpuCoreSpecsCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryVpuSessionStatesCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryVpuSsMetricsCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryVpuClocksCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryTopologyLevelCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryNicDevicesCmd> = false;
template <> inline constexpr bool kAccessPointServes<QueryEventReportsCmd> = false;

}  // namespace qzmp
