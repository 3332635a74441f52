// Commands of the core model that live beside the kernel command table: the
// video-engine, PCI topology and NIC commands come from their own files.
// kAccessPointServes lets a command the Linux access point cannot run answer
// "not supported" below the core model's own guard; today it runs them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cml/common/state.h"
#include "platform/cml/linux/ap/access_point_cmds.h"
#include "platform/cml/linux/ap/render/access_point_render.h"
#include "platform/cml/linux/ap/topology_cmds.h"

namespace qzmp {

// Whether the Linux access point runs a command itself.
template <typename Cmd>
inline constexpr bool kAccessPointServes = true;

}  // namespace qzmp
