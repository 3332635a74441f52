// The video-engine records of the render node: the engine's
// core table, the metrics of one coding session and the state of one
// session slot.
#pragma once

#include <cstdint>

#include "platform/cml/common/state.h"

namespace qzmp {

// Kind of a video-engine core; other values are passed on as the driver gives them.
enum VpuCoreType : uint32_t {
    VPU_CORE_DECODER = 0,
    VPU_CORE_ENCODER = 1,
};

// The driver's codec number of a session, passed on unchanged.
enum VpuCodecFormat : uint32_t {};

// One session slot: 1 while it holds a session, 0 when it is free.
enum VpuSsInstState : uint32_t {
    VPU_SS_INST_IDLE = 0,
    VPU_SS_INST_ACTIVE = 1,
};

// One video-engine core.
struct VpuCoreSpecData {
    Sv<VpuCoreType> type;
    Sv<uint32_t> threadCount;
    // Sessions the core holds at once; also its number of session slots.
    Sv<uint32_t> maxInstanceCount;
    Sv<uint32_t> maxClock;
};

// Which session: a core and a slot within it.
struct QueryVpuSsMetricsParam {
    uint32_t coreIndex = 0;
    uint32_t instanceIndex = 0;
};

// The metrics of one session.  The five metric words and the codec are the
// driver's; only the owner is read here.
struct VpuSsMetrics {
    Sv<uint32_t> ownerId;
    Sv<uint32_t> metric1;
    Sv<uint32_t> metric2;
    Sv<uint32_t> metric3;
    Sv<uint32_t> metric4;
    Sv<uint32_t> metric5;
    Sv<VpuCodecFormat> codecFormat;
};

}  // namespace qzmp
