// The gpu component of an API device: utilisation, temperature, clocks,
// voltage, thresholds, power limits and the GPU resets.  It holds no
// measurement; every operation asks the device's GPU feature once, behind a
// device-type gate, and writes its return code to the first argument on
// every path.
#pragma once

#include <cstdint>
#include <memory>

#include "include/qzml.h"
#include "src/device_component.h"

namespace qzml {

class Gpu : public FeatureComponent<qzmp::GpuFeatObj> {
public:
    Gpu(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType);
    ~Gpu() override;

    virtual uint32_t getUtilization(QzmlReturn *code);
    virtual uint32_t getGuestUtilization(QzmlReturn *code);
    virtual uint32_t getEngineUtilization(QzmlReturn *code, uint32_t engine);
    // The signed temperature in its 32-bit two's-complement form.
    virtual uint32_t getTemperature(QzmlReturn *code);
    virtual uint32_t getClock(QzmlReturn *code);     // MHz
    virtual uint64_t getMaxClock(QzmlReturn *code);  // MHz
    virtual uint32_t getVoltage(QzmlReturn *code);
    virtual uint32_t getHwrEventCounter(QzmlReturn *code);
    virtual void reset(QzmlReturn *code);
    virtual uint32_t getTemperatureThreshold(QzmlReturn *code, uint32_t type);
    virtual uint32_t getMpxCoreCount(QzmlReturn *code, uint64_t coreMask);
    virtual void resetHwErrorCounts(QzmlReturn *code, uint64_t counterType);
    virtual uint32_t getPowerManagementDefaultLimit(QzmlReturn *code);
    virtual uint32_t getEnforcedPowerLimit(QzmlReturn *code);

private:
    uint32_t powerLimit(QzmlReturn *code, uint32_t limitType, const char *operation);
};

}  // namespace qzml
