// Input texts of the C interface (UUIDs, PCI addresses, configuration and type
// names) are read with a bound, so that an unterminated text from a caller is
// refused instead of being read into whatever memory follows it.  The longest
// valid one is a mediated type identifier, a directory name of at most 255
// bytes; everything else is far shorter (a UUID 36, an address 16, a
// configuration name 31).  Texts that live in a fixed-size record field are
// bounded by the field instead.
#pragma once

#include <cstddef>
#include <cstring>

namespace qzml {

// A text argument ends with a NUL within its first kTextArgumentBound bytes:
// at most kTextArgumentBound - 1 characters.
inline constexpr size_t kTextArgumentBound = 256;

// True when `text` is not null and ends within the bound; never reads past
// the bound.
inline bool boundedText(const char *text) {
    return text != nullptr && ::strnlen(text, kTextArgumentBound) < kTextArgumentBound;
}

}  // namespace qzml
