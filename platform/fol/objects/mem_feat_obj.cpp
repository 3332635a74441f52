/*
 * Serves a device's memory figures, partly from records cached by the constructor and partly by
 * asking the core model at each call. The derived figures form a chain of virtual calls:
 * getBandwidth needs getDataRate and getBusWidth, and getDataRate needs getMemoryClock. A chip
 * family that overrides the clock therefore changes its data rate and bandwidth as well. Both
 * steps check the state of what they read and pass a failure on with a zero value instead of
 * computing from it.
 */
#include "platform/fol/objects/mem_feat_obj.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qzmp {

namespace {

bool servesType12(DevType type) { return type == DEV_TYPE_PHY || type == DEV_TYPE_MPCP; }

Sv<uint64_t> clockOf(const CoreModel &model, uint32_t domain) {
    const QueryClockParam param{domain};
    return model.queryClock(param);
}

}  // namespace

// A null model leaves both cached members as default-constructed. The vendor keeps the state of
// its own field; the state of the ROM record around it is not kept.
MemoryFeatObj::MemoryFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {
    if (!model) return;
    memorySpec_ = model->queryMemorySpec();
    vendor_ = model->queryDeviceInfoRom().value.memoryVendor;
}

Sv<uint64_t> MemoryFeatObj::getMemoryInfo() const { return model()->getDevDesc()->memorySize; }

Sv<uint64_t> MemoryFeatObj::getMemoryUsage() const {
    const auto usage = model()->queryMemoryUsage();
    if (usage.state != QZMP_OK) return Sv<uint64_t>(QZMP_FAILURE, 0);
    const MemoryUsage &u = usage.value;
    uint64_t sum = 0;
    // Regions that are not supported count as nothing, while any other failure ends the sum. With
    // 100, not supported, 50 and 0 the sum is 150; a reported total of 120 then gives 150, and a
    // total of 400 gives 400.
    for (const Sv<uint64_t> *region : {&u.usedKind1, &u.usedKind2, &u.usedKind3, &u.usedKind4}) {
        if (region->state == QZMP_NOT_SUPPORTED) continue;
        if (region->state != QZMP_OK) return Sv<uint64_t>(QZMP_FAILURE, sum);
        sum += region->value;
    }
    return Sv<uint64_t>::ok(std::max(u.usedTotal.value, sum));
}

Sv<uint64_t> MemoryFeatObj::getSharedMemoryUsage() const {
    // The record's one member is never filled on this platform, so it keeps
    // its default state.
    (void)model()->querySystemSharedMemoryUsage();
    return Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0);
}

Sv<uint32_t> MemoryFeatObj::getMemoryTemperature() const {
    if (!servesType12(deviceType())) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryMemoryTemperature();
}

Sv<uint32_t> MemoryFeatObj::getBusWidth() const {
    const auto &count = memorySpec_.value.channelCount;
    const auto &width = memorySpec_.value.channelWidth;
    // An unread memory spec record is reported, so the bandwidth fails with it.
    if (count.state != QZMP_OK) return Sv<uint32_t>(count.state, count.value);
    if (width.state != QZMP_OK) return Sv<uint32_t>(width.state, width.value);
    // The plain product of the two fields: 8 channels of width 64 give 512.
    return Sv<uint32_t>::ok(static_cast<uint32_t>(count.value * width.value));
}

Sv<uint32_t> MemoryFeatObj::getBandwidth() const {
    const auto rate = getDataRate();
    if (rate.state != QZMP_OK) return Sv<uint32_t>(rate.state, 0);
    const auto width = getBusWidth();
    if (width.state != QZMP_OK) return Sv<uint32_t>(width.state, 0);
    // The product is cut to 32 bits first and then divided, rounding down. A rate of 16000 on a
    // width of 512 gives 8192000 / 8000 = 1024.
    return Sv<uint32_t>::ok(static_cast<uint32_t>(rate.value * width.value) / 8000u);
}

Sv<uint32_t> MemoryFeatObj::getDataRate() const {
    const auto clock = getMemoryClock();
    if (clock.state != QZMP_OK) return Sv<uint32_t>(clock.state, 0);
    switch (model()->getCuid().arch) {
    case DEV_ARCH_LORM: {
        const uint64_t mhz = clock.value / 1000000u;
        // The division above drops the fraction, so doubling 1866 would give 3732; the extra 1
        // makes it 3733. Other clocks are simply doubled, such as 2133 to 4266.
        return Sv<uint32_t>::ok(static_cast<uint32_t>(2 * mhz + (mhz == 1866 ? 1 : 0)));
    }
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2:
    case DEV_ARCH_JD1: {
        const float mhz = static_cast<float>(clock.value) / 1000000.0f;
        // Eight times the clock, rounded to the nearest hundred: 2619 MHz gives 20952, then
        // 209.52, then 210, and so 21000.
        const float rate = std::round(mhz * 8.0f / 100.0f) * 100.0f;
        // A clock whose rate does not fit the answer is not converted.
        if (!(rate < 4294967296.0f)) return Sv<uint32_t>(QZMP_FAILURE, 0);
        // Converting a float outside the range of uint32_t is undefined behaviour, so the range
        // check must stay ahead of this cast.
        return Sv<uint32_t>::ok(static_cast<uint32_t>(rate));
    }
    default: return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
}

Sv<MemoryType> MemoryFeatObj::getMemoryType() const {
    // Lists the same four architectures as the switch in getDataRate; a new chip family needs an
    // entry in both.
    static const std::map<uint32_t, MemoryType> types = {
        {DEV_ARCH_LORM, MEMORY_TYPE_0},
        {DEV_ARCH_WB1, MEMORY_TYPE_1},
        {DEV_ARCH_WB2, MEMORY_TYPE_1},
        {DEV_ARCH_JD1, MEMORY_TYPE_1},
    };
    const auto it = types.find(model()->getCuid().arch);
    // The value here equals a real memory type, so callers must look at the state to tell a miss
    // from a hit.
    if (it == types.end()) return Sv<MemoryType>(QZMP_NOT_FOUND, MEMORY_TYPE_0);
    return Sv<MemoryType>::ok(it->second);
}

Sv<MemoryEdc> MemoryFeatObj::getMemoryEdc() const {
    if (!servesType12(deviceType())) return Sv<MemoryEdc>(QZMP_NOT_SUPPORTED, MemoryEdc{});
    return model()->queryMemoryEdc();
}

Sv<ProcMemUsageMap> MemoryFeatObj::getProcessMemoryUsage() const {
    const DevType type = deviceType();
    // Differs from servesType12: an MPC instance is served here and an MPC parent is refused.
    if (type != DEV_TYPE_PHY && type != DEV_TYPE_MPCI) return Sv<ProcMemUsageMap>(QZMP_NOT_SUPPORTED, {});
    return model()->queryProcessMemoryUsage();
}

// ---- chip families -----------------------------------------------------------

Sv<uint64_t> Wb1MemoryFeatObj::getMemoryClock() const {
    // Both clock domains must be readable; one failure fails the whole answer even when the other
    // domain would have been enough.
    const auto first = clockOf(*model(), 85);
    if (first.state != QZMP_OK) return Sv<uint64_t>(first.state, 0);
    const auto second = clockOf(*model(), 89);
    if (second.state != QZMP_OK) return Sv<uint64_t>(second.state, 0);
    // Twice the faster domain: 900 MHz and 1000 MHz give 2000 MHz.
    return Sv<uint64_t>::ok(2 * std::max(first.value, second.value));
}

Sv<uint64_t> Wb2MemoryFeatObj::getMemoryClock() const {
    const auto clock = clockOf(*model(), 90);
    if (clock.state != QZMP_OK) return clock;
    return Sv<uint64_t>::ok(4 * clock.value);
}

Sv<uint64_t> Jd1MemoryFeatObj::getMemoryClock() const { return clockOf(*model(), 1001); }

}  // namespace qzmp
