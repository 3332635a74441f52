// Decoders of the PCI Express link fields of a configuration space.
#pragma once

#include <cstdint>

namespace qzmp {

// Lane count of a link-width code: 1, 2, 4, 8 or 16; 0 for any other code.
int32_t bitValueToWidth(uint32_t code);
// Generation of a link-speed code: 1 to 7; 0 for any other code.
int32_t bitValueToGen(int32_t code);
// Transfer rate in GT/s of a link-speed code: 1 to 6; 0.0 for any other code.
float bitValueToSpeed(uint32_t code);

}  // namespace qzmp
