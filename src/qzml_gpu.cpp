// The C functions of the Gpu family.  Each checks its arguments, locks the
// handle (999 when the gpu is gone, nothing written), calls one operation of
// the gpu component, writes the value whatever the code and returns the code.
// The 0 of a failed query is written before the query, so a query that ends
// on a throw (a released kernel access, memory running out) leaves it too.
#include <cstdint>

#include "include/qzml.h"
#include "sdk/log.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/gpu.h"
#include "src/handles.h"

QzmlReturn qzml::capi::qzmlGpuGetUtilization(QzmlGpu *gpu, unsigned int *utilization) {
    return qzml::alwaysWritten(gpu, utilization, [](qzml::Gpu &g, QzmlReturn *c) { return g.getUtilization(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetGuestUtilization(QzmlGpu *gpu, unsigned int *utilization) {
    return qzml::alwaysWritten(gpu, utilization, [](qzml::Gpu &g, QzmlReturn *c) { return g.getGuestUtilization(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetEngineUtilization(QzmlGpu *gpu, unsigned int engine, unsigned int *utilization) {
    if (engine >= 4) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::alwaysWritten(gpu, utilization,
                               [engine](qzml::Gpu &g, QzmlReturn *c) { return g.getEngineUtilization(c, engine); });
}

QzmlReturn qzml::capi::qzmlGpuGetTemperature(QzmlGpu *gpu, unsigned int *temperature) {
    return qzml::alwaysWritten(gpu, temperature, [](qzml::Gpu &g, QzmlReturn *c) { return g.getTemperature(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetTemperatureThreshold(QzmlGpu *gpu, unsigned int type, unsigned int *threshold) {
    if (type >= 2) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::alwaysWritten(gpu, threshold,
                               [type](qzml::Gpu &g, QzmlReturn *c) { return g.getTemperatureThreshold(c, type); });
}

QzmlReturn qzml::capi::qzmlGpuGetVoltage(QzmlGpu *gpu, unsigned int *voltage) {
    return qzml::alwaysWritten(gpu, voltage, [](qzml::Gpu &g, QzmlReturn *c) { return g.getVoltage(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetClock(QzmlGpu *gpu, unsigned int *clock) {
    return qzml::alwaysWritten(gpu, clock, [](qzml::Gpu &g, QzmlReturn *c) { return g.getClock(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetMaxClock(QzmlGpu *gpu, unsigned int *clock) {
    // The caller keeps the low 32 bits of the maximum clock.
    return qzml::alwaysWritten(gpu, clock, [](qzml::Gpu &g, QzmlReturn *c) { return g.getMaxClock(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetHWREventCounter(QzmlGpu *gpu, unsigned int *count) {
    return qzml::alwaysWritten(gpu, count, [](qzml::Gpu &g, QzmlReturn *c) { return g.getHwrEventCounter(c); });
}

QzmlReturn qzml::capi::qzmlGpuCoreCountMpx(QzmlGpu *gpu, unsigned long long coreMask, unsigned int *count) {
    return qzml::alwaysWritten(gpu, count,
                               [coreMask](qzml::Gpu &g, QzmlReturn *c) { return g.getMpxCoreCount(c, coreMask); });
}

QzmlReturn qzml::capi::qzmlGpuGetPowerManagementDefaultLimit(QzmlGpu *gpu, unsigned int *limit) {
    return qzml::alwaysWritten(gpu, limit,
                               [](qzml::Gpu &g, QzmlReturn *c) { return g.getPowerManagementDefaultLimit(c); });
}

QzmlReturn qzml::capi::qzmlGpuGetEnforcedPowerLimit(QzmlGpu *gpu, unsigned int *limit) {
    return qzml::alwaysWritten(gpu, limit, [](qzml::Gpu &g, QzmlReturn *c) { return g.getEnforcedPowerLimit(c); });
}

QzmlReturn qzml::capi::qzmlGpuReset(QzmlGpu *gpu) {
    if (gpu == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(gpu);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->reset(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlGpuResetHwErrorCounts(QzmlGpu *gpu, unsigned long long counterType) {
    if (gpu == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // Counter types 1 to 255; the subtraction wraps 0 around to the top.
    if (counterType - 1 > 254) {
        QZ_LOGE << "input counter type " << static_cast<uint64_t>(counterType) << " is invalid";
        return QZML_ERROR_INVALID_ARGUMENT;
    }
    auto object = qzml::resolve(gpu);
    if (!object) {
        if (object.code == QZML_ERROR_UNKNOWN) QZ_LOGE << "gpu pointer is nullptr";
        return object.code;
    }
    QzmlReturn code = QZML_SUCCESS;
    object->resetHwErrorCounts(&code, counterType);
    return code;
}
