// The lorm family builds whole GPUs and mediated virtual GPUs.
#pragma once

#include "platform/fol/device_factory.h"

namespace qzmp {

extern const ChipDevices kLormDevices;
using LormDeviceFactory = ChipDeviceFactory<kLormDevices>;

}  // namespace qzmp
