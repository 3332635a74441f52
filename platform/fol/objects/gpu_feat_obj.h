// The fan, GPU and internal-clock features of a device, with the chip
// families' GPU variants.  The generic GPU feature answers what every chip
// shares; the variants supply their sensors, domains and limits, and the
// generic maxima pick the variants' domain lists up through the virtual table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/fol/objects/feat_obj.h"

namespace qzmp {

class FanFeatObj : public FeatObj<FanFeatObj> {
public:
    explicit FanFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~FanFeatObj() = default;
    virtual Sv<uint32_t> getFanCount() const;
    // The fan-speed command asks for kind 0 (speed, percent) or kind 1
    // (revolutions per minute), as the record and the driver number them.
    virtual Sv<uint32_t> getFanRpm(uint32_t fan) const;
    virtual Sv<uint32_t> getFanSpeed(uint32_t fan) const;

    Sv<uint32_t> getFanSpeedByKind(uint32_t fan, uint32_t kind) const;
};

class GpuFeatObj : public FeatObj<GpuFeatObj> {
public:
    explicit GpuFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~GpuFeatObj() = default;
    // The GPU's status as the model answers it, the GPU utilisation held to
    // at most 100.  Built in the caller's record: the layers below write it
    // in place, and a query that wants one value reads only that one.
    virtual Sv<GpuStatus> getGpuStatus() const;
    virtual Sv<float> getEngineUtilization(uint32_t engine) const;
    virtual Sv<float> getTemperature() const { return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f); }
    virtual Sv<float> getVoltage() const;
    virtual Sv<uint64_t> getClock() const;
    virtual Sv<uint64_t> getGpuSpec() const;
    virtual Sv<ProcGpuUtilMap> getProcessUtilization(uint64_t lastSeen) const;
    virtual Sv<uint32_t> getHwrEventCounter() const;
    virtual Sv<float> getTemperatureLimitType0() const;
    virtual Sv<float> getTemperatureLimitType1() const;
    virtual Sv<uint32_t> getMpxCoreCount(uint64_t) const { return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0); }
    virtual Sv<int> resetGpu() const;
    virtual Sv<int> resetHwErrorCounts(uint64_t kind) const;
    virtual Sv<uint32_t> getPowerLimit(const PowerLimitType &) const { return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0); }
    virtual std::vector<uint32_t> getClockDomains() const { return {0}; }
    virtual std::vector<uint32_t> getVoltageDomains() const { return {0}; }
    virtual Sv<float> getTemperatureLimit(const uint32_t &type) const;

protected:
    DevType deviceType() const { return model()->getCuid().type; }
};

class LormGpuFeatObj : public GpuFeatObj {
public:
    explicit LormGpuFeatObj(const std::shared_ptr<CoreModel> &model) : GpuFeatObj(model) {}
    ~LormGpuFeatObj() override = default;
    Sv<float> getTemperature() const override;
    std::vector<uint32_t> getVoltageDomains() const override { return {0, 1}; }
    Sv<float> getTemperatureLimit(const uint32_t &) const override { return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f); }
    // The chip's temperature sensors, in the order they are read.
    std::span<const uint32_t> getTemperatureSensors() const {
        static constexpr uint32_t kSensors[] = {0, 1, 2, 3, 4};
        return kSensors;
    }
};

class Wb1GpuFeatObj : public GpuFeatObj {
public:
    explicit Wb1GpuFeatObj(const std::shared_ptr<CoreModel> &model) : GpuFeatObj(model) {}
    ~Wb1GpuFeatObj() override = default;
    Sv<float> getTemperature() const override;
    std::vector<uint32_t> getClockDomains() const override { return {72, 79}; }
    std::vector<uint32_t> getVoltageDomains() const override { return {9, 18, 27, 36}; }
    Sv<float> getTemperatureLimit(const uint32_t &) const override { return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f); }
    // The chip's temperature sensors, in the order they are read.
    std::span<const uint32_t> getTemperatureSensors() const {
        static constexpr uint32_t kSensors[] = {65, 66, 67, 68, 69, 71};
        return kSensors;
    }
};

class Wb2GpuFeatObj : public GpuFeatObj {
public:
    explicit Wb2GpuFeatObj(const std::shared_ptr<CoreModel> &model) : GpuFeatObj(model) {}
    ~Wb2GpuFeatObj() override = default;
    Sv<float> getTemperature() const override;
    std::vector<uint32_t> getClockDomains() const override { return {73, 77, 81, 85}; }
    std::vector<uint32_t> getVoltageDomains() const override { return {11, 19, 27, 35}; }
    // The chip's temperature sensors, in the order they are read.
    std::span<const uint32_t> getTemperatureSensors() const {
        static constexpr uint32_t kSensors[] = {3};
        return kSensors;
    }
};

class Jd1GpuFeatObj : public GpuFeatObj {
public:
    explicit Jd1GpuFeatObj(const std::shared_ptr<CoreModel> &model) : GpuFeatObj(model) {}
    ~Jd1GpuFeatObj() override = default;
    Sv<float> getTemperature() const override;
    Sv<uint64_t> getGpuSpec() const override { return Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0); }
    Sv<uint32_t> getMpxCoreCount(uint64_t mask) const override;
    Sv<uint32_t> getPowerLimit(const PowerLimitType &type) const override;
    std::vector<uint32_t> getClockDomains() const override { return {1000}; }
};

// Per-domain clocks that only some chips serve.
class InternalFeatObj : public FeatObj<InternalFeatObj> {
public:
    explicit InternalFeatObj(const std::shared_ptr<CoreModel> &model) : FeatObj(model) {}
    virtual ~InternalFeatObj() = default;
    virtual Sv<uint64_t> getClock(uint32_t) const { return Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0); }
};

class Jd1InternalFeatObj : public InternalFeatObj {
public:
    explicit Jd1InternalFeatObj(const std::shared_ptr<CoreModel> &model) : InternalFeatObj(model) {}
    ~Jd1InternalFeatObj() override = default;
    Sv<uint64_t> getClock(uint32_t domain) const override;
};

}  // namespace qzmp
