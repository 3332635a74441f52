/*
 * Turns readings of a device's GPU feature into the plain integers and return codes of the C API.
 * A typical operation looks the feature up, returns 0 at once when there is none, asks it for a
 * value paired with a state, and converts both. Guest utilisation goes to the virtual feature
 * instead, and some operations first test the device type, model, driver mode or arguments. Since
 * 0 is also a valid reading, only the return code tells a failure from a true zero.
 */
#include "src/gpu.h"

#include <cstring>

#include "platform/cml/common/device_model_table.h"
#include "platform/fol/device_object.h"
#include "platform/fol/objects/feat_objs.h"
#include "sdk/log.h"
#include "src/device.h"
#include "src/qzml_def.h"

namespace qzml {

// The pointer to member gpuFeat tells the shared base which feature of the device object this
// component works on.
Gpu::Gpu(unsigned int index, const std::shared_ptr<Device> &owner, uint32_t deviceType)
    : FeatureComponent(index, owner, deviceType, &qzmp::DeviceObj::gpuFeat, __FILE_NAME__) {}

Gpu::~Gpu() = default;

uint32_t Gpu::getUtilization(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    const auto status = feat->getGpuStatus();
    // The state is tested before the value is used, so a failed reading is logged and its
    // translated state becomes the return code.
    if (status.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<int32_t>(status.state);
        *code = toQzmlReturn(status.state);
        return 0;
    }
    return static_cast<uint32_t>(QZ_CONSUME_MV_TRUNC(status.value.gpuUtil, code));
}

uint32_t Gpu::getGuestUtilization(QzmlReturn *code) {
    const auto virtualFeat = deviceFeature(&qzmp::DeviceObj::virtualFeat, code, __func__);
    if (!virtualFeat) return 0;
    return QZ_CONSUME_MV(virtualFeat->getVgpuUtil(), code);
}

uint32_t Gpu::getEngineUtilization(QzmlReturn *code, uint32_t engine) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    // The driver mode belongs to the device object and not to the GPU feature, so the owner is
    // needed here as well. A missing owner ends the call, while a missing device object only skips
    // the mode test.
    const auto device = getOwner();
    if (!device) {
        *code = QZML_ERROR_UNKNOWN;
        return 0;
    }
    // With the driver-mode parameter reading "0" the engines are not counted.
    if (const auto object = device->getDeviceObj(); object && object->getDriverMode().value == qzmp::DRIVER_MODE_ZERO) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    const auto util = feat->getEngineUtilization(engine);
    if (util.state != qzmp::QZMP_OK) {
        QZ_LOGE << "Mv error, state = " << static_cast<int32_t>(util.state);
        *code = toQzmlReturn(util.state);
        return 0;
    }
    *code = QZML_SUCCESS;
    // Any fraction is dropped, not rounded: 99.9 gives 99.
    return static_cast<uint32_t>(truncateTowardZero(util.value));
}

uint32_t Gpu::getTemperature(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    // The sign survives in the bits: -5 is returned as 4294967291, which the caller must read back
    // as signed.
    return toSigned32Bits(QZ_CONSUME_MV_TRUNC(feat->getTemperature(), code));
}

uint32_t Gpu::getClock(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    const auto hz = feat->getClock();
    // The state travels with the converted value, so a failed reading stays a failure. The integer
    // division drops the remainder: 1999999 Hz becomes 1 MHz.
    const qzmp::Sv<uint64_t> mhz(hz.state, hz.value / 1000000u);
    return static_cast<uint32_t>(QZ_CONSUME_MV(mhz, code));
}

uint64_t Gpu::getMaxClock(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    const auto hz = feat->getGpuSpec();
    // For this model the answer is "not supported" whatever state the reading above came back
    // with.
    if (modelName() == qzmp::kMaxClockUnsupportedModel) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    const qzmp::Sv<uint64_t> mhz(hz.state, hz.value / 1000000u);
    return QZ_CONSUME_MV(mhz, code);
}

uint32_t Gpu::getVoltage(QzmlReturn *code) {
    // Only physical GPUs and MPC parents report a voltage.
    if (deviceType_ != qzmp::DEV_TYPE_PHY && deviceType_ != qzmp::DEV_TYPE_MPCP) {
        *code = QZML_ERROR_NOT_SUPPORTED;
        return 0;
    }
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    return static_cast<uint32_t>(QZ_CONSUME_MV_TRUNC(feat->getVoltage(), code));
}

uint32_t Gpu::getHwrEventCounter(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    return QZ_CONSUME_MV(feat->getHwrEventCounter(), code);
}

void Gpu::reset(QzmlReturn *code) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return;
    QZ_CONSUME_MV(feat->resetGpu(), code);
}

uint32_t Gpu::getTemperatureThreshold(QzmlReturn *code, uint32_t type) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    qzmp::Sv<float> limit;
    if (type == 0) {
        limit = feat->getTemperatureLimitType0();
    } else if (type == 1) {
        // Types 0 and 1 are the only ones accepted. The feature look-up comes first, so its
        // failure is reported ahead of a bad type.
        limit = feat->getTemperatureLimitType1();
    } else {
        *code = QZML_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    return static_cast<uint32_t>(QZ_CONSUME_MV_TRUNC(limit, code));
}

uint32_t Gpu::getMpxCoreCount(QzmlReturn *code, uint64_t coreMask) {
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return 0;
    const auto device = getOwner();
    const auto object = device ? device->getDeviceObj() : nullptr;
    if (!object) {
        *code = QZML_ERROR_UNKNOWN;
        return 0;
    }
    // Every set bit must name a core that the description counts.
    const int highest = coreMask == 0 ? -1 : 63 - __builtin_clzll(coreMask);
    // Testing the highest bit covers the lower ones too. Mask 0xA gives 63 - 60 = 3, which passes
    // with 4 cores, while 0x10 gives 4 and is refused. An empty mask is kept from __builtin_clzll,
    // whose result for 0 is undefined, and its -1 is refused below.
    const auto cores = object->getDevDesc()->coreCount;
    if (cores.state != qzmp::QZMP_OK) {
        *code = toQzmlReturn(cores.state);
        return 0;
    }
    if (highest < 0 || static_cast<uint32_t>(highest) >= cores.value) {
        *code = QZML_ERROR_INVALID_ARGUMENT;
        return 0;
    }
    return QZ_CONSUME_MV(feat->getMpxCoreCount(coreMask), code);
}

void Gpu::resetHwErrorCounts(QzmlReturn *code, uint64_t counterType) {
    // Narrower than the voltage gate: MPC parents are turned away here too.
    if (deviceType_ != qzmp::DEV_TYPE_PHY) {
        QZ_LOGE << "current device type " << static_cast<int32_t>(deviceType_) << " not support reset hw error counts";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return;
    }
    const auto *feat = feature(code, __func__);
    if (feat == nullptr) return;
    QZ_CONSUME_MV(feat->resetHwErrorCounts(counterType), code);
}

// Shared by both power limit getters. `operation` carries the public method's name, as __func__ in
// here would give this helper's own.
uint32_t Gpu::powerLimit(QzmlReturn *code, uint32_t limitType, const char *operation) {
    const auto *feat = feature(code, operation);
    if (feat == nullptr) return 0;
    return QZ_CONSUME_MV(feat->getPowerLimit(static_cast<qzmp::PowerLimitType>(limitType)), code);
}

uint32_t Gpu::getPowerManagementDefaultLimit(QzmlReturn *code) {
    return powerLimit(code, qzmp::POWER_LIMIT_DEFAULT_MANAGEMENT, __func__);
}

uint32_t Gpu::getEnforcedPowerLimit(QzmlReturn *code) { return powerLimit(code, qzmp::POWER_LIMIT_ENFORCED, __func__); }

}  // namespace qzml
