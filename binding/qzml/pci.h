// The start-up scan of PCI sysfs for the family's GPUs.
#pragma once

#include <string_view>
#include <vector>

#include "binding/qzml/qzml.h"
#include "internal/base/fs.h"

namespace qzbind::qzml::detail {

// One function read from its sysfs directory.
qztk::Result<PciDevice> newDevice(qztk::FileSystem& fs, std::string_view path);
// The family's display controllers in the order of their directory names.
// A function that cannot be read is passed over; only an unreadable device
// directory fails the scan.
qztk::Result<std::vector<PciDevice>> getGPUs(qztk::FileSystem& fs);

}  // namespace qzbind::qzml::detail
