/*
 * Answers fan, clock, voltage, temperature, utilisation and limit queries by sending small
 * parameter records to the core model. Several generic GPU methods first refuse device types that
 * they do not serve; clock and voltage then take the maximum over a domain list that the chip
 * classes may override. The chip classes also decide how sensor readings become one temperature:
 * the maximum, a rounded mean or a single sensor. The core model must be bound before any call,
 * since the pointer is not tested here.
 */
#include "platform/fol/objects/gpu_feat_obj.h"

#include <algorithm>
#include <cmath>

namespace qzmp {

// ---- fan ---------------------------------------------------------------------

Sv<uint32_t> FanFeatObj::getFanCount() const { return model()->queryFanCount(); }

Sv<uint32_t> FanFeatObj::getFanRpm(uint32_t fan) const { return getFanSpeedByKind(fan, 1); }

Sv<uint32_t> FanFeatObj::getFanSpeed(uint32_t fan) const { return getFanSpeedByKind(fan, 0); }

Sv<uint32_t> FanFeatObj::getFanSpeedByKind(uint32_t fan, uint32_t kind) const {
    const QueryFanSpeedParam param{fan, kind};
    return model()->queryFanSpeed(param);
}

// ---- GPU ---------------------------------------------------------------------

namespace {

bool isMpc(DevType type) { return type == DEV_TYPE_MPCP || type == DEV_TYPE_MPCI; }

// The largest reading over `domains`; the first failing domain ends the walk
// with its own answer.
template <typename T, typename Query>
Sv<T> maxOver(const std::vector<uint32_t> &domains, Query query) {
    // Starting from zero means that an empty domain list answers OK with 0, and that a negative
    // reading cannot win.
    T best{};
    for (uint32_t domain : domains) {
        const Sv<T> reading = query(domain);
        if (reading.state != QZMP_OK) return reading;
        if (reading.value > best) best = reading.value;
    }
    return Sv<T>::ok(best);
}

}  // namespace

Sv<GpuStatus> GpuFeatObj::getGpuStatus() const {
    // A failed query is reported as such, with the fields it left behind.
    auto status = model()->queryGpuStatus();
    // A reference, so that the limit below is applied inside the record being returned; a reading
    // of 103.5 becomes 100, while a field whose state is not OK is left alone.
    Sv<float> &gpu = status.value.gpuUtil;
    if (gpu.state == QZMP_OK && gpu.value > 100.0f) gpu.value = 100.0f;
    return status;
}

Sv<float> GpuFeatObj::getEngineUtilization(uint32_t engine) const {
    // The bound also protects the four-entry array below, whose last index is 3.
    if (isMpc(deviceType()) || engine > 3) return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    const auto status = getGpuStatus();
    const GpuStatus &u = status.value;
    // The pointers refer to the local status record, so the chosen field is copied out, with its
    // own state, before that record goes away.
    const Sv<float> *fields[] = {&u.engineUtil0, &u.engineUtil1, &u.engineUtil2, &u.engineUtil3};
    return *fields[engine];
}

Sv<float> GpuFeatObj::getVoltage() const {
    const DevType type = deviceType();
    if (type != DEV_TYPE_PHY && type != DEV_TYPE_MPCP) return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    // The domain list comes from a virtual call: two domains on lorm, four on Wb1 and Wb2, and
    // domain 0 alone where nothing overrides it.
    return maxOver<float>(getVoltageDomains(), [this](uint32_t domain) {
        const QueryVoltageParam param{domain};
        return model()->queryVoltage(param);
    });
}

Sv<uint64_t> GpuFeatObj::getClock() const {
    // Unlike the voltage, the clock is asked for on every device type.
    return maxOver<uint64_t>(getClockDomains(), [this](uint32_t domain) {
        const QueryClockParam param{domain};
        return model()->queryClock(param);
    });
}

Sv<uint64_t> GpuFeatObj::getGpuSpec() const { return model()->queryGpuSpec().value.maxClock; }

Sv<ProcGpuUtilMap> GpuFeatObj::getProcessUtilization(uint64_t lastSeen) const {
    const DevType type = deviceType();
    // Whole GPUs and MPC instances qualify here, whereas the voltage and the hwr counter take
    // whole GPUs and MPC parents.
    if (type != DEV_TYPE_PHY && type != DEV_TYPE_MPCI) return Sv<ProcGpuUtilMap>(QZMP_NOT_SUPPORTED, {});
    const QueryProcGpuUtilParam param{lastSeen};
    return model()->queryProcessGpuUtil(param);
}

Sv<uint32_t> GpuFeatObj::getHwrEventCounter() const {
    const DevType type = deviceType();
    if (type != DEV_TYPE_PHY && type != DEV_TYPE_MPCP) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    return model()->queryGpuStatus().value.hwrEventCounter;
}

// The limit lookup is virtual, so on lorm and Wb1, whose overrides refuse, both limit types answer
// "not supported" without a query.
Sv<float> GpuFeatObj::getTemperatureLimitType0() const { return getTemperatureLimit(0); }

Sv<float> GpuFeatObj::getTemperatureLimitType1() const { return getTemperatureLimit(1); }

Sv<int> GpuFeatObj::resetGpu() const {
    // Any other device type is refused before the reset command is sent.
    if (deviceType() != DEV_TYPE_PHY) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    return model()->resetGpu();
}

Sv<int> GpuFeatObj::resetHwErrorCounts(uint64_t kind) const {
    if (deviceType() != DEV_TYPE_PHY) return Sv<int>(QZMP_NOT_SUPPORTED, 0);
    const ResetGpuHwErrorCountsParam param{kind};
    return model()->resetGpuHwErrorCounts(param);
}

Sv<float> GpuFeatObj::getTemperatureLimit(const uint32_t &type) const {
    // With larger types refused here, the choice below can take everything but 0 as type 1.
    if (type > 1) return Sv<float>(QZMP_INVALID_ARGUMENT, 0.0f);
    const auto limits = model()->queryTemperatureLimit();
    // A failed query or an unfilled field is reported, not read as a limit of 0.
    if (limits.state != QZMP_OK) return Sv<float>(limits.state, 0.0f);
    const Sv<uint32_t> &field = type == 0 ? limits.value.thresholdType0 : limits.value.thresholdType1;
    if (field.state != QZMP_OK) return Sv<float>(field.state, 0.0f);
    return Sv<float>::ok(static_cast<float>(field.value));
}

// ---- chip families -----------------------------------------------------------

Sv<float> LormGpuFeatObj::getTemperature() const {
    // Readings of 41, 55, 48, 50 and 44 give 55; if all were below zero the answer would be 0.
    float hottest = 0.0f;
    for (uint32_t sensor : getTemperatureSensors()) {
        const QueryTemperParam param{sensor};
        const auto reading = model()->queryTemperature(param);
        if (reading.state != QZMP_OK) return reading;
        hottest = std::max(hottest, reading.value);
    }
    return Sv<float>::ok(hottest);
}

Sv<float> Wb1GpuFeatObj::getTemperature() const {
    const auto sensors = getTemperatureSensors();
    float sum = 0.0f;
    for (uint32_t sensor : sensors) {
        const QueryTemperParam param{sensor};
        const auto reading = model()->queryTemperature(param);
        // One failed sensor ends the call with its state, because a sum that lacks a reading would
        // skew the mean.
        if (reading.state != QZMP_OK) return reading;
        sum += reading.value;
    }
    // Six readings that sum to 303 give 50.5, and std::round takes halves away from zero, so the
    // answer is 51. The divisor cannot be 0 because the sensor list is a fixed, non-empty array.
    return Sv<float>::ok(std::round(sum / static_cast<float>(sensors.size())));
}

Sv<float> Wb2GpuFeatObj::getTemperature() const {
    // front() needs a non-empty list, which the fixed one-entry array provides; a sensor added
    // behind it would not be read.
    const QueryTemperParam param{getTemperatureSensors().front()};
    return model()->queryTemperature(param);
}

Sv<float> Jd1GpuFeatObj::getTemperature() const {
    const QueryTemperParam param{1000};
    return model()->queryTemperature(param);
}

Sv<uint32_t> Jd1GpuFeatObj::getMpxCoreCount(uint64_t mask) const {
    if (deviceType() != DEV_TYPE_PHY) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    const auto spec = model()->queryGpuSpec();
    if (spec.state != QZMP_OK) return Sv<uint32_t>(spec.state, 0);
    const auto &units = spec.value.coreSpecs;
    // The unit list has a state of its own beside the query's, and both must be OK before its
    // entries count.
    if (units.state != QZMP_OK) return Sv<uint32_t>(units.state, 0);
    // The driver's unit count is bounded by the list it sent and the mask width.
    const size_t n = std::min<size_t>({spec.value.mpxCount.value, units.value.size(), 64});
    // Bit i of the mask selects unit i: mask 5 over three units of 4 cores each adds units 0 and 2
    // and gives 8. Mask bits from n upwards are ignored, and the limit of 64 keeps the shift
    // defined.
    uint32_t cores = 0;
    for (size_t i = 0; i < n; ++i)
        if (mask & (uint64_t{1} << i)) cores += units.value[i].coreCount;
    return Sv<uint32_t>::ok(cores);
}

Sv<uint32_t> Jd1GpuFeatObj::getPowerLimit(const PowerLimitType &type) const {
    // A failed command keeps its state, so it never reads as a limit of 0.
    const auto limit = model()->queryPowerLimit(type);
    if (limit.state != QZMP_OK) return Sv<uint32_t>(limit.state, 0);
    return limit;
}

// Reads the one domain that the caller names, without checking it here, where the GPU feature
// gives the maximum over its own list.
Sv<uint64_t> Jd1InternalFeatObj::getClock(uint32_t domain) const {
    const QueryClockParam param{domain};
    return model()->queryClock(param);
}

}  // namespace qzmp
