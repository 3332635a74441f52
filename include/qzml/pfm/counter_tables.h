// The per-chip counter tables and block topology (namespaces pfm::jd1, pfm::wb2, pfm::jd1s).
//
// getCounterDescList hands out a reference into a table built on first use (one shared
// empty list for a region the chip does not have), valid until the library is unloaded;
// getCounterRegions returns a copy, owned by the caller, empty for an id past the table;
// memory running out while it copies throws std::bad_alloc (no empty list stands for it).
// The tables are built once under the guard of function-local statics; any thread may ask.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace pfm {

// The lookups every chip's namespace answers.
#define PFM_CHIP_TABLE_LOOKUPS \
    PFM_API std::vector<PerfCounterRegion> getCounterRegions(unsigned int counterId); \
    PFM_API const std::vector<PerfCounterDesc> &getCounterDescList(const PerfCounterRegion &region); \
    PFM_API std::string getWrapperStr(unsigned int wrapper); \
    PFM_API std::string getInstanceStr(unsigned int instance); \
    PFM_API unsigned int getGroupCount(unsigned int enclosureType); \
    PFM_API bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers, \
                                               std::vector<unsigned int> &instances);

// The lookups of a chip with memory-subsystem wrappers, whose cells are typed by wrapper
// and instance.
#define PFM_MSS_CHIP_TABLE_LOOKUPS \
    PFM_CHIP_TABLE_LOOKUPS \
    PFM_API unsigned int getEnclosureType(unsigned int wrapper, unsigned int instance); \
    PFM_API unsigned int getMssInstanceCount(unsigned int wrapper); \
    PFM_API std::string getMssInstanceStr(unsigned int wrapper, unsigned int instance);

namespace jd1 {
// 80 regions, 5051 descriptors, counter ids 0-4179. Wrappers 0-4 type their cells by
// instance (0-16); 5 ddrc -> 8, 6 d2d -> 7, 7 llc -> 9; 10 is no type.
PFM_MSS_CHIP_TABLE_LOOKUPS
}  // namespace jd1

namespace wb2 {
// 27 regions, 1772 descriptors, counter ids 0-1771.
PFM_CHIP_TABLE_LOOKUPS
// The type follows from the instance alone; 5 is no type.
PFM_API unsigned int getEnclosureType(unsigned int instance);
}  // namespace wb2

namespace jd1s {
// 51 regions, 3198 descriptors, counter ids 0-2678. Wrappers 0-4 type their cells by
// instance (0-16); 5 llc and 6 hbm -> 6; 7 is no type.
PFM_MSS_CHIP_TABLE_LOOKUPS
}  // namespace jd1s

#undef PFM_MSS_CHIP_TABLE_LOOKUPS
#undef PFM_CHIP_TABLE_LOOKUPS

}  // namespace pfm
