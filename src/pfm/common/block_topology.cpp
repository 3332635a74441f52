/*
 * Answers name, count and placement queries for any chip from its BlockTopology tables, which
 * these methods only read. Numbers past a table give an empty name, 0 or false, except that
 * mssInstanceName() still adds its suffix. place() fills the caller's two lists, taking
 * memory-subsystem instances from mssInstanceCount().
 */
#include "src/pfm/common/block_topology.h"

namespace pfm::blocks {

std::string BlockTopology::wrapperName(unsigned int wrapper) const {
    return wrapper < wrapperNames.size() ? wrapperNames[wrapper] : "";
}

std::string BlockTopology::instanceName(unsigned int instance) const {
    return instance < gpuInstances.size() ? gpuInstances[instance].name : "";
}

unsigned int BlockTopology::groupCount(unsigned int type) const {
    return type < enclosures.size() ? enclosures[type].groupCount : 0;
}

unsigned int BlockTopology::mssInstanceCount(unsigned int wrapper) const {
    if (wrapper < firstMssWrapper()) {
        return 0;
    }
    // With 8 wrapper names and 3 memory-subsystem entries, wrapper 5 is entry 0.
    const unsigned int mss = wrapper - firstMssWrapper();
    return mss < mssWrappers.size() ? mssWrappers[mss].instanceCount : 0;
}

std::string BlockTopology::mssInstanceName(unsigned int wrapper, unsigned int instance) const {
    return wrapperName(wrapper) + "_" + std::to_string(instance);
}

bool BlockTopology::place(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
                          std::vector<unsigned int> &instances) const {
    if (region.enclosureType >= enclosures.size()) {
        return false;
    }
    const Enclosure &e = enclosures[region.enclosureType];
    wrappers.assign(e.wrappers.begin(), e.wrappers.end());
    switch (e.pick) {
    case InstancePick::kListed: instances.assign(e.instances.begin(), e.instances.end()); break;
    case InstancePick::kMpeOfGroup: {
        // The counter-buffer parser drops these bits again before it picks the counter list.
        const unsigned int mpe = region.group >> kMpeGroupShift;
        // Group 17 gives MPE 2, so listed firsts 3 and 7 become 5 and 9. From group 32 up, the
        // wrappers are already replaced and the result is still true.
        if (mpe < kMpesPerMp) {
            instances.clear();
            for (unsigned int first : e.instances) {
                instances.push_back(first + mpe);
            }
        }
        break;
    }
    case InstancePick::kNumbered: {
        // Only the first wrapper sets the count; consistent() rejects an empty wrapper list.
        const unsigned int n = mssInstanceCount(*e.wrappers.begin());
        instances.reserve(instances.size() + n);
        for (unsigned int i = 0; i < n; ++i) {
            instances.push_back(i);
        }
        break;
    }
    }
    return true;
}

}  // namespace pfm::blocks
