// PCI address texts as the C interface takes and prints them.
#pragma once

#include <cstdint>
#include <string>

namespace qzml {

// True when the whole text is domain(4-8 hex):bus(2):device(2).function(1).
bool checkSbdfFormat(const char *text);
// Widens the domain of a valid address to 8 digits in place; false (text
// unchanged) when the text is not an address.
bool formatOutputPciStr(std::string &text);
// The packed address domain<<32 | bus<<16 | device<<8 | function, or 0.
uint64_t pciSbdfToUint64(const std::string &text);

}  // namespace qzml
