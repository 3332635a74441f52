// Commands of the core model that the Linux access point does not serve yet:
// the PCI topology and NIC questions and the kernel event records.  Until the
// access point serves them they answer "not supported" below the core model's
// own guard.  The video-engine commands are the access point's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/src/cml/common/state.h"
#include "platform/src/cml/linux/ap/access_point_cmds.h"
#include "platform/src/cml/linux/ap/topology_cmds.h"
#include "platform/src/cml/linux/ap/render/access_point_render.h"

namespace qzmp {

#define QZ_MODEL_PENDING_CMD(CMD, PARAM, RESULT) \
    struct CMD {                                 \
        using Result = RESULT;                   \
        using Param = PARAM;                     \
    };
#undef QZ_MODEL_PENDING_CMD

// Whether the Linux access point runs a command itself.
template <typename Cmd>
inline constexpr bool kAccessPointServes = true;

}  // namespace qzmp
