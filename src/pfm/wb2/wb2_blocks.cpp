// Block tables of chip wb2: wrappers spu0-spu3 and jones; the enclosure type of a cell
// follows from its instance alone.
#include <iterator>

#include "src/pfm/counter_tables.h"

namespace pfm::wb2 {

namespace {

constexpr unsigned int kNoType = 5;

constexpr const char *kWrapperNames[] = {"spu0", "spu1", "spu2", "spu3", "jones"};

// Instances 3, 4, 7 and 8 have no block.
constexpr const char *kInstanceNames[] = {"texas", "swift0", "swift1", "",   "",      "mercer0",
                                          "mercer1", "",     "",       "davy", "locker"};

constexpr unsigned int kInstanceTypes[] = {4, 3, 3, 5, 5, 0, 0, 5, 5, 2, 1};

// Kept as the chip's block table gives them: these are the descriptor table's group counts of
// the types 4, 3, 0, 2 and 1 (in instance order), so only type 1 matches its own regions. Code
// that walks regions takes them from the descriptor table, not from here.
constexpr unsigned int kGroupCounts[] = {7, 5, 6, 4, 5};

static_assert(std::size(kInstanceNames) == std::size(kInstanceTypes));

}  // namespace

unsigned int getEnclosureType(unsigned int instance) {
    return instance < std::size(kInstanceTypes) ? kInstanceTypes[instance] : kNoType;
}

std::string getWrapperStr(unsigned int wrapper) {
    return wrapper < std::size(kWrapperNames) ? kWrapperNames[wrapper] : "";
}

std::string getInstanceStr(unsigned int instance) {
    return instance < std::size(kInstanceNames) ? kInstanceNames[instance] : "";
}

unsigned int getGroupCount(unsigned int enclosureType) {
    return enclosureType < std::size(kGroupCounts) ? kGroupCounts[enclosureType] : 0;
}

bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
                                   std::vector<unsigned int> &instances) {
    switch (region.enclosureType) {
    case 0:
        wrappers = {0, 1, 2, 3};
        instances = {5, 6};
        return true;
    case 1:
        wrappers = {4};
        instances = {10};
        return true;
    case 2:
        wrappers = {4};
        instances = {9};
        return true;
    case 3:
        wrappers = {0, 1, 2, 3};
        instances = {1, 2};
        return true;
    case 4:
        wrappers = {0, 1, 2, 3};
        instances = {0};
        return true;
    default:
        return false;
    }
}

}  // namespace pfm::wb2
