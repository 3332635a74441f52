// Block tables of chip jd1s: wrappers 0-4 (mpx0-mpx3, dmic) carry the GPU instances 0-16,
// wrappers 5-8 (llc, hbm, qzlink, pcie) are memory-subsystem wrappers with numbered
// instances; only llc and hbm have a sample layout.
#include <iterator>

#include "src/pfm/counter_tables.h"

namespace pfm::jd1s {

namespace {

constexpr unsigned int kNoType = 7;

constexpr const char *kWrapperNames[] = {"mpx0", "mpx1", "mpx2", "mpx3", "dmic", "llc", "hbm", "qzlink", "pcie"};

constexpr const char *kInstanceNames[] = {"mp0_mpe0", "mp0_mpe1", "mp0_mpe2", "mp0_mpe3", "mp1_mpe0", "mp1_mpe1",
                                          "mp1_mpe2", "mp1_mpe3", "smex0",    "smex1",    "pdsac",    "dmic",
                                          "l2pu0",    "l2pu1",    "l2pu2",    "l2pu3",    "txu"};

constexpr unsigned int kInstanceTypes[] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 5, 4, 1, 1, 1, 1, 0};

constexpr unsigned int kGroupCounts[] = {6, 14, 6, 7, 4, 7, 7};

// Instances of wrappers 5, 6, 7 and 8.
constexpr unsigned int kMssInstanceCounts[] = {128, 128, 24, 1};

static_assert(std::size(kInstanceNames) == std::size(kInstanceTypes));

}  // namespace

unsigned int getEnclosureType(unsigned int wrapper, unsigned int instance) {
    if (wrapper <= 4) {
        return instance < std::size(kInstanceTypes) ? kInstanceTypes[instance] : kNoType;
    }
    return wrapper <= 6 ? 6 : kNoType;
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
    return wrapper >= 5 && wrapper <= 8 ? kMssInstanceCounts[wrapper - 5] : 0;
}

std::string getMssInstanceStr(unsigned int wrapper, unsigned int instance) {
    return getWrapperStr(wrapper) + "_" + std::to_string(instance);
}

bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
                                   std::vector<unsigned int> &instances) {
    switch (region.enclosureType) {
    case 0:
        wrappers = {0, 1, 2, 3};
        instances = {16};
        return true;
    case 1:
        wrappers = {4};
        instances = {12, 13, 14, 15};
        return true;
    case 2: {
        // Bits 3 and up of the group pick mpe k of each mp; the parser drops them again.
        wrappers = {0, 1, 2, 3};
        const unsigned int k = region.group >> 3;
        if (k <= 3) {
            instances = {k, k + 4};
        }
        return true;
    }
    case 3:
        wrappers = {0, 1, 2, 3};
        instances = {8, 9};
        return true;
    case 4:
        wrappers = {4};
        instances = {11};
        return true;
    case 5:
        wrappers = {0, 1, 2, 3};
        instances = {10};
        return true;
    case 6: {
        wrappers = {6, 5};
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

}  // namespace pfm::jd1s
