// Decoders of the PCI Express link fields of a configuration space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cml/common/mkis/mkis_records.h"

namespace qzmp {

// Lane count of a link-width code: 1, 2, 4, 8 or 16; 0 for any other code.
int32_t bitValueToWidth(uint32_t code);
// Generation of a link-speed code: 1 to 7; 0 for any other code.
int32_t bitValueToGen(int32_t code);
// Transfer rate in GT/s of a link-speed code: 1 to 6; 0.0 for any other code.
float bitValueToSpeed(uint32_t code);

// The identity and link fields of a configuration-space image of `bytes` bytes
// (at least the 64-byte header): the ids and revision, and the maximum and
// current width, generation and speed from the PCI Express capability.  The
// capability list is walked from the header's pointer, at most 48 steps, with
// the two reserved low bits of every pointer ignored; a capability whose
// registers up to Link Status would reach past the image counts as absent, and
// without one every link field is 0.
PcieInfo decodePcieConfigSpace(const uint8_t *cfg, size_t bytes);

}  // namespace qzmp
