#include "src/pfm/common/pfm_type_convertor.h"

namespace pfm::proto {

namespace {

// Driver instance of engine instances 0-16; every other instance is 0.
constexpr uint32_t kGen2GpuInstance[] = {0, 1, 2, 0, 0, 5, 6, 0, 0, 9, 10};
constexpr uint32_t kGen3GpuInstance[] = {0, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10};
constexpr uint32_t kGen4GpuInstance[] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The driver numbers the instances of the MSS wrappers 5, 6, ... one wrapper after
// another, from the first driver instance of each.
constexpr uint32_t kGen3MssFirst[] = {11, 51, 63};
constexpr uint32_t kGen4MssFirst[] = {11, 139, 267, 291};

template <size_t N>
uint32_t toDriverMss(const uint32_t (&first)[N], uint32_t wrapper, uint32_t instance) {
    return wrapper >= 5 && wrapper - 5 < N ? instance + first[wrapper - 5] : 0;
}

// The engine instance of an MSS driver instance (the first of the numbering or above); 0
// past `last`.
template <size_t N>
uint32_t fromDriverMss(const uint32_t (&first)[N], uint32_t last, uint32_t d) {
    if (d > last) {
        return 0;
    }
    size_t w = 0;
    while (w + 1 < N && d >= first[w + 1]) {
        ++w;
    }
    return d - first[w];
}

template <size_t N>
uint32_t lookup(const uint32_t (&table)[N], uint32_t index) {
    return index < N ? table[index] : 0;
}

uint32_t inRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high ? value : 0; }

// The instance numbers of one MP inside an MPX wrapper.
struct MpLayout {
    uint32_t mpeFirst[2];  // first of four MPE instances of MP0 and MP1
    uint32_t smex[2];      // the SMEX instance of MP0 and MP1
};

bool checkMpLayout(const PfmWrapperConfig &config, const MpLayout &layout) {
    PfmTypeConvertor::MPConfig mp[2] = {};
    uint32_t mpeTotal = 0;
    uint32_t smexTotal = 0;
    for (const PfmInstanceConfig &inst : config.instances) {
        for (int m = 0; m < 2; ++m) {
            if (inst.instanceId >= layout.mpeFirst[m] && inst.instanceId < layout.mpeFirst[m] + 4) {
                ++mp[m].mpeCount;
                mp[m].mpeGroup = inst.group;
                ++mpeTotal;
            } else if (inst.instanceId == layout.smex[m]) {
                ++mp[m].smexCount;
                mp[m].smexGroup = inst.group;
                ++smexTotal;
            }
        }
    }
    return PfmTypeConvertor::checkMpeConfigs(mp[0], mp[1], mpeTotal, smexTotal);
}

}  // namespace

PfmTypeConvertor::~PfmTypeConvertor() = default;

uint32_t PfmTypeConvertor::toMpeGroup(uint32_t, uint32_t, uint32_t group) { return group; }

bool PfmTypeConvertor::checkInstancesInMpValid(const PfmWrapperConfig &) { return true; }

bool PfmTypeConvertor::checkMpeConfigs(const MPConfig &mp0, const MPConfig &mp1, uint32_t mpeTotal,
                                       uint32_t smexTotal) {
    if (mp0.mpeCount > 1 || mp1.mpeCount > 1 || mp0.smexCount > 1 || mp1.smexCount > 1) {
        return false;
    }
    if (mpeTotal > 1) {
        if (mp0.mpeCount != mp1.mpeCount) {
            return false;
        }
        if (mp0.mpeCount == 1 && mp0.mpeGroup != mp1.mpeGroup) {
            return false;
        }
    }
    if (smexTotal <= 1) {
        return true;
    }
    if (mp0.smexCount != mp1.smexCount) {
        return false;
    }
    return mp0.smexCount != 1 || mp0.smexGroup == mp1.smexGroup;
}

// Gen2 (wb2).

PfmTypeConvertorGen2::~PfmTypeConvertorGen2() = default;

uint32_t PfmTypeConvertorGen2::toDriverGpuWrapper(uint32_t wrapper) { return inRange(wrapper, 1, 4); }

uint32_t PfmTypeConvertorGen2::toDriverMssWrapper(uint32_t wrapper) { return wrapper; }

uint32_t PfmTypeConvertorGen2::toDriverGpuInstance(uint32_t, uint32_t instance) {
    return lookup(kGen2GpuInstance, instance);
}

uint32_t PfmTypeConvertorGen2::toDriverMssInstance(uint32_t, uint32_t instance) { return instance; }

uint32_t PfmTypeConvertorGen2::fromDriverWrapper(uint32_t driverWrapper) { return inRange(driverWrapper, 1, 4); }

uint32_t PfmTypeConvertorGen2::fromDriverInstance(uint32_t driverInstance, uint32_t) {
    return lookup(kGen2GpuInstance, driverInstance);
}

uint32_t PfmTypeConvertorGen2::toAvailableWrapperMask(uint32_t mask) { return mask | (1u << 4); }

// Gen3 (jd1): instances 3-6 and 7-10 are the MPEs of MP0 and MP1, sharing driver instances
// 3 and 4; the MPE travels in bits 3 and up of the group. MSS instances of ddrc, d2d and llc
// share one driver numbering from 11, 51 and 63.

PfmTypeConvertorGen3::~PfmTypeConvertorGen3() = default;

uint32_t PfmTypeConvertorGen3::toDriverGpuWrapper(uint32_t wrapper) { return inRange(wrapper, 1, 4); }

uint32_t PfmTypeConvertorGen3::toDriverMssWrapper(uint32_t wrapper) { return inRange(wrapper, 5, 7); }

uint32_t PfmTypeConvertorGen3::toDriverGpuInstance(uint32_t, uint32_t instance) {
    return lookup(kGen3GpuInstance, instance);
}

uint32_t PfmTypeConvertorGen3::toDriverMssInstance(uint32_t wrapper, uint32_t instance) {
    return toDriverMss(kGen3MssFirst, wrapper, instance);
}

uint32_t PfmTypeConvertorGen3::fromDriverWrapper(uint32_t driverWrapper) { return inRange(driverWrapper, 1, 7); }

uint32_t PfmTypeConvertorGen3::fromDriverInstance(uint32_t d, uint32_t group) {
    if (d <= 2) {
        return d;
    }
    if (d == 3) {
        return (group >> 3) + 3;
    }
    if (d == 4) {
        return (group >> 3) + 7;
    }
    if (d <= 10) {
        return d + 6;
    }
    return fromDriverMss(kGen3MssFirst, 142, d);
}

uint32_t PfmTypeConvertorGen3::toAvailableWrapperMask(uint32_t mask) { return mask | (1u << 4); }

uint32_t PfmTypeConvertorGen3::toMpeGroup(uint32_t wrapper, uint32_t instance, uint32_t group) {
    if (wrapper <= 3 && instance >= 3 && instance <= 10) {
        return group | (((instance - 3) % 4) << 3);
    }
    return group;
}

bool PfmTypeConvertorGen3::checkInstancesInMpValid(const PfmWrapperConfig &config) {
    if (config.wrapperId > 3) {
        return true;  // only the MPX wrappers have MPs
    }
    return checkMpLayout(config, MpLayout{{3, 7}, {11, 12}});
}

// Gen4 (jd1s): instances 0-3 and 4-7 are the MPEs of MP0 and MP1 (driver instances 0 and 1).
// MSS instances of llc, hbm, qzlink and pcie share one driver numbering from 11, 139, 267
// and 291.

PfmTypeConvertorGen4::~PfmTypeConvertorGen4() = default;

uint32_t PfmTypeConvertorGen4::toDriverGpuWrapper(uint32_t wrapper) { return inRange(wrapper, 1, 4); }

// Wrappers 7 and 8 have no sample layout (their cells have no stride), so they are not
// configured: they convert to 0 like every wrapper without a counterpart.
uint32_t PfmTypeConvertorGen4::toDriverMssWrapper(uint32_t wrapper) { return inRange(wrapper, 5, 6); }

uint32_t PfmTypeConvertorGen4::toDriverGpuInstance(uint32_t, uint32_t instance) {
    return lookup(kGen4GpuInstance, instance);
}

uint32_t PfmTypeConvertorGen4::toDriverMssInstance(uint32_t wrapper, uint32_t instance) {
    return toDriverMss(kGen4MssFirst, wrapper, instance);
}

uint32_t PfmTypeConvertorGen4::fromDriverWrapper(uint32_t driverWrapper) { return inRange(driverWrapper, 1, 8); }

uint32_t PfmTypeConvertorGen4::fromDriverInstance(uint32_t d, uint32_t group) {
    if (d == 0) {
        return group >> 3;
    }
    if (d == 1) {
        return (group >> 3) + 4;
    }
    if (d <= 10) {
        return d + 6;
    }
    // The instances of wrapper 8 do not come back.
    return fromDriverMss(kGen4MssFirst, 290, d);
}

uint32_t PfmTypeConvertorGen4::toAvailableWrapperMask(uint32_t mask) { return mask | (1u << 4); }

uint32_t PfmTypeConvertorGen4::toMpeGroup(uint32_t wrapper, uint32_t instance, uint32_t group) {
    if (wrapper <= 3 && instance <= 7) {
        return group | ((instance % 4) << 3);
    }
    return group;
}

bool PfmTypeConvertorGen4::checkInstancesInMpValid(const PfmWrapperConfig &config) {
    if (config.wrapperId > 3) {
        return false;
    }
    return checkMpLayout(config, MpLayout{{0, 4}, {8, 9}});
}

std::unique_ptr<PfmTypeConvertor> createPfmTypeConvertor(PfmArchType arch) {
    switch (arch) {
    case PFM_ARCH_WB2: return std::make_unique<PfmTypeConvertorGen2>();
    case PFM_ARCH_JD1: return std::make_unique<PfmTypeConvertorGen3>();
    case PFM_ARCH_JD1S: return std::make_unique<PfmTypeConvertorGen4>();
    }
    return nullptr;
}

}  // namespace pfm::proto
