/*
 * Routes each name or group-count query to the namespace of the chip that the arch value selects,
 * so callers need no chip-specific code.
 */
#include "src/pfm/common/pfm_arch.h"

#include "src/pfm/counter_tables.h"

namespace pfm {

std::string getInstanceStr(PfmArchType arch, uint32_t instance) {
    switch (arch) {
    case PFM_ARCH_WB2: return wb2::getInstanceStr(instance);
    case PFM_ARCH_JD1: return jd1::getInstanceStr(instance);
    case PFM_ARCH_JD1S: return jd1s::getInstanceStr(instance);
    }
    // Reached by values outside the cases; having no default lets compilers warn about an
    // unhandled enumerator.
    return "";
}

std::string getWrapperStr(PfmArchType arch, uint32_t wrapper) {
    switch (arch) {
    case PFM_ARCH_WB2: return wb2::getWrapperStr(wrapper);
    case PFM_ARCH_JD1: return jd1::getWrapperStr(wrapper);
    case PFM_ARCH_JD1S: return jd1s::getWrapperStr(wrapper);
    }
    return "";
}

uint32_t getGroupCount(PfmArchType arch, uint32_t enclosureType) {
    switch (arch) {
    case PFM_ARCH_WB2: return wb2::getGroupCount(enclosureType);
    case PFM_ARCH_JD1: return jd1::getGroupCount(enclosureType);
    case PFM_ARCH_JD1S: return jd1s::getGroupCount(enclosureType);
    }
    // An unknown enclosure type also counts 0 groups.
    return 0;
}

}  // namespace pfm
