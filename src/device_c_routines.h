// Routines of the Device C functions that other C functions build on.
#pragma once

#include "include/qzml.h"

namespace qzml {

class Device;

// Reads the property word of the device; with code 0, *supported is its link
// capability bit.  After a failure *supported is left as it was.
QzmlReturn isQzLinkSupported(QzmlDevice *device, bool *supported);
// The same on a device whose handle the caller has resolved.
QzmlReturn isQzLinkSupported(Device &device, bool *supported);

}  // namespace qzml
