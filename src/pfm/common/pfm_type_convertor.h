// Translation between the engine's wrapper and instance numbers and the driver's, per chip
// generation: Gen2 wb2, Gen3 jd1, Gen4 jd1s. Numbers without a counterpart convert to 0.
// The convertors keep no state.
#pragma once

#include <cstdint>
#include <memory>

#include "src/pfm/common/pfm_types.h"

namespace pfm::proto {

class PFM_API PfmTypeConvertor {
public:
    // How one MP of a GPU core is used by a wrapper configuration.
    struct MPConfig {
        uint32_t mpeCount;
        uint32_t mpeGroup;  // group of the last MPE instance counted
        uint32_t smexCount;
        uint32_t smexGroup;  // group of the last SMEX instance counted
    };

    virtual ~PfmTypeConvertor();
    virtual uint32_t toDriverGpuWrapper(uint32_t wrapper) = 0;
    virtual uint32_t toDriverMssWrapper(uint32_t wrapper) = 0;
    virtual uint32_t toDriverGpuInstance(uint32_t wrapper, uint32_t instance) = 0;
    virtual uint32_t toDriverMssInstance(uint32_t wrapper, uint32_t instance) = 0;
    virtual uint32_t fromDriverWrapper(uint32_t driverWrapper) = 0;
    virtual uint32_t fromDriverInstance(uint32_t driverInstance, uint32_t group) = 0;
    virtual uint32_t toAvailableWrapperMask(uint32_t mask) = 0;
    // Folds the MPE choice of an instance into the counter group; the base keeps the group.
    virtual uint32_t toMpeGroup(uint32_t wrapper, uint32_t instance, uint32_t group);
    // Whether the hardware can take the wrapper's instances; the base accepts everything.
    virtual bool checkInstancesInMpValid(const PfmWrapperConfig &config);

    // At most one MPE and one SMEX per MP; when both MPs select one, both count one group.
    static bool checkMpeConfigs(const MPConfig &mp0, const MPConfig &mp1, uint32_t mpeTotal, uint32_t smexTotal);
};

class PFM_API PfmTypeConvertorGen2 : public PfmTypeConvertor {
public:
    ~PfmTypeConvertorGen2() override;
    uint32_t toDriverGpuWrapper(uint32_t wrapper) override;
    uint32_t toDriverMssWrapper(uint32_t wrapper) override;
    uint32_t toDriverGpuInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t toDriverMssInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t fromDriverWrapper(uint32_t driverWrapper) override;
    uint32_t fromDriverInstance(uint32_t driverInstance, uint32_t group) override;
    uint32_t toAvailableWrapperMask(uint32_t mask) override;
};

class PFM_API PfmTypeConvertorGen3 : public PfmTypeConvertor {
public:
    ~PfmTypeConvertorGen3() override;
    uint32_t toDriverGpuWrapper(uint32_t wrapper) override;
    uint32_t toDriverMssWrapper(uint32_t wrapper) override;
    uint32_t toDriverGpuInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t toDriverMssInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t fromDriverWrapper(uint32_t driverWrapper) override;
    uint32_t fromDriverInstance(uint32_t driverInstance, uint32_t group) override;
    uint32_t toAvailableWrapperMask(uint32_t mask) override;
    uint32_t toMpeGroup(uint32_t wrapper, uint32_t instance, uint32_t group) override;
    bool checkInstancesInMpValid(const PfmWrapperConfig &config) override;
};

class PFM_API PfmTypeConvertorGen4 : public PfmTypeConvertor {
public:
    ~PfmTypeConvertorGen4() override;
    uint32_t toDriverGpuWrapper(uint32_t wrapper) override;
    uint32_t toDriverMssWrapper(uint32_t wrapper) override;
    uint32_t toDriverGpuInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t toDriverMssInstance(uint32_t wrapper, uint32_t instance) override;
    uint32_t fromDriverWrapper(uint32_t driverWrapper) override;
    uint32_t fromDriverInstance(uint32_t driverInstance, uint32_t group) override;
    uint32_t toAvailableWrapperMask(uint32_t mask) override;
    uint32_t toMpeGroup(uint32_t wrapper, uint32_t instance, uint32_t group) override;
    bool checkInstancesInMpValid(const PfmWrapperConfig &config) override;
};

// The convertor of the chip, owned by the caller alone; empty for an unsupported chip.
PFM_API std::unique_ptr<PfmTypeConvertor> createPfmTypeConvertor(PfmArchType arch);

}  // namespace pfm::proto
