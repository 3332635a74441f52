// A device description built from sysfs, for a driver that cannot give one.
#pragma once

#include <string>

#include "platform/cml/common/mkis/dev_desc.h"
#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

// The description of the GPU that owns misc node `miscName` (qzgpu.N): its PCI
// address, its misc, card and render node paths, no UUID.  State 1 with a
// default description when the name has no ".", no bound PCI function holds the
// node, or the function lacks a card or a render node.
Sv<DevDesc> getDeviceDescFromOs(const std::string &miscName);

}  // namespace qzmp::linux_
