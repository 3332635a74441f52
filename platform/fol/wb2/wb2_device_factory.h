// The wb2 family builds whole GPUs, MPC parents and instances, mediated
// virtual GPUs and guest GPUs.
#pragma once

#include "platform/fol/device_factory.h"

namespace qzmp {

extern const ChipDevices kWb2Devices;
using Wb2DeviceFactory = ChipDeviceFactory<kWb2Devices>;

}  // namespace qzmp
