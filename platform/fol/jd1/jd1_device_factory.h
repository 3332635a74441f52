// The jd1 family builds whole GPUs and MPC parents and instances; its refusal
// of another family names the one it expected.
#pragma once

#include "platform/fol/device_factory.h"

namespace qzmp {

extern const ChipDevices kJd1Devices;
using Jd1DeviceFactory = ChipDeviceFactory<kJd1Devices>;

}  // namespace qzmp
