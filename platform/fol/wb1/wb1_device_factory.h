// The wb1 family builds whole GPUs, MPC parents and instances, mediated
// virtual GPUs and guest GPUs.
#pragma once

#include "platform/fol/device_factory.h"

namespace qzmp {

extern const ChipDevices kWb1Devices;
using Wb1DeviceFactory = ChipDeviceFactory<kWb1Devices>;

}  // namespace qzmp
