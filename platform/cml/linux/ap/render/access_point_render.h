// The video-engine commands of the access point: answered by the render
// node's interfaces through the render context, in the shape of the misc
// commands (no render context: "not supported"; an interface that cannot be
// had: its mapped state; otherwise the interface's answer, unchanged).
#pragma once

#include "platform/cml/linux/ap/access_point.h"
#include "platform/cml/linux/ap/render/render_mkis_intf.h"
#include "platform/cml/linux/ap/render/render_records.h"

namespace qzmp {

// X(command, interface, parameter, result)
#define QZ_AP_RENDER_COMMANDS(X) \
    X(QueryVpuUtilizationCmd, GetVpuUtil, NoParam, linux_::VpuUtilResult) \
    X(QueryVpuSsMetricsCmd, GetVpuSsMetrics, QueryVpuSsMetricsParam, VpuSsMetrics) \
    X(QueryVpuSessionStatesCmd, GetVpuSsStates, NoParam, linux_::VpuSsStatesResult) \
    X(QueryVpuClocksCmd, GetVpuClock, NoParam, linux_::VpuClockResult) \
    X(QueryVpuCoreSpecsCmd, GetVpuSpec, NoParam, linux_::VpuSpecResult)

#define QZ_AP_DECLARE_RENDER_CMD(CMD, INTF, PARAM, RESULT) \
    struct CMD { \
        static constexpr linux_::RenderMkisIntfName kIntf = linux_::INTF; \
        using Result = RESULT; \
        using Param = PARAM; \
    };
QZ_AP_RENDER_COMMANDS(QZ_AP_DECLARE_RENDER_CMD)
#undef QZ_AP_DECLARE_RENDER_CMD

inline constexpr unsigned kRenderCommandCount = 5;

namespace linux_ {

#define QZ_AP_DECLARE_RENDER_EXEC(CMD, INTF, PARAM, RESULT) \
    template <> \
    Sv<CMD::Result> AccessPoint::doExec<CMD>(const CMD::Param &param);
QZ_AP_RENDER_COMMANDS(QZ_AP_DECLARE_RENDER_EXEC)
#undef QZ_AP_DECLARE_RENDER_EXEC

}  // namespace linux_

}  // namespace qzmp
