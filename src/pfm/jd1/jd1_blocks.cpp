// Block topology of chip jd1: wrappers 0-4 (mpx0-mpx3, dmic) carry the GPU instances
// 0-16, wrappers 5-7 (ddrc, d2d, llc) are memory-subsystem wrappers with numbered instances.
#include <iterator>

#include "src/pfm/counter_tables.h"

namespace pfm::jd1 {

namespace {

constexpr unsigned int kNoType = 10;

constexpr const char *kWrapperNames[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "ddrc", "d2d", "llc"};

constexpr const char *kInstanceNames[] = {
    "gfu",      "txu0",     "txu1",     "mp0_mpe0", "mp0_mpe1", "mp0_mpe2", "mp0_mpe3", "mp1_mpe0", "mp1_mpe1",
    "mp1_mpe2", "mp1_mpe3", "smex0",    "smex1",    "pdsac",    "dmic",     "l2pu0",    "l2pu1"};

constexpr unsigned int kInstanceTypes[] = {0, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 6, 5, 2, 2};

constexpr unsigned int kGroupCounts[] = {8, 6, 15, 8, 7, 8, 11, 4, 7, 6};

// Instances of wrappers 5, 6 and 7.
constexpr unsigned int kMssInstanceCounts[] = {40, 12, 80};

static_assert(std::size(kInstanceNames) == std::size(kInstanceTypes));

}  // namespace

unsigned int getEnclosureType(unsigned int wrapper, unsigned int instance) {
    if (wrapper <= 4) {
        return instance < std::size(kInstanceTypes) ? kInstanceTypes[instance] : kNoType;
    }
    switch (wrapper) {
    case 5:
        return 8;
    case 6:
        return 7;
    case 7:
        return 9;
    default:
        return kNoType;
    }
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

unsigned int getMssInstanceCount(unsigned int wrapper) {
    return wrapper >= 5 && wrapper <= 7 ? kMssInstanceCounts[wrapper - 5] : 0;
}

std::string getMssInstanceStr(unsigned int wrapper, unsigned int instance) {
    return getWrapperStr(wrapper) + "_" + std::to_string(instance);
}

bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
                                   std::vector<unsigned int> &instances) {
    switch (region.enclosureType) {
    case 0:
        // gfu (instance 0) is typed 0 under every GPU wrapper; it is sampled under the four
        // MPX wrappers, like the other per-MPX blocks.
        wrappers = {0, 1, 2, 3};
        instances = {0};
        return true;
    case 1:
        wrappers = {0, 1, 2, 3};
        instances = {1, 2};
        return true;
    case 2:
        wrappers = {4};
        instances = {15, 16};
        return true;
    case 3: {
        // Bits 3 and up of the group pick mpe k of each mp; the parser drops them again.
        wrappers = {0, 1, 2, 3};
        const unsigned int k = region.group >> 3;
        if (k <= 3) {
            instances = {3 + k, 7 + k};
        }
        return true;
    }
    case 4:
        wrappers = {0, 1, 2, 3};
        instances = {11, 12};
        return true;
    case 5:
        wrappers = {4};
        instances = {14};
        return true;
    case 6:
        wrappers = {0, 1, 2, 3};
        instances = {13};
        return true;
    case 7:
    case 8:
    case 9: {
        static constexpr unsigned int kMssWrapper[] = {6, 5, 7};
        wrappers = {kMssWrapper[region.enclosureType - 7]};
        // The instance numbers are appended to what the list already holds.
        const unsigned int n = getMssInstanceCount(wrappers.front());
        instances.reserve(instances.size() + n);
        for (unsigned int i = 0; i < n; ++i) {
            instances.push_back(i);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace pfm::jd1
