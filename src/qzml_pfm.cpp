// The C functions of performance monitoring: starting and stopping a device's
// monitor, the library's samples, and metrics from two samples.
#include <memory>
#include <utility>

#include "include/qzml.h"
#include "sdk/log.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/pfm_sample.h"

namespace {

constexpr unsigned int kCounterGroups = 2;

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceStartPfm(QzmlDevice *device, unsigned int group) {
    if (device == nullptr || group >= kCounterGroups) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->startPfm(group, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceStopPfm(QzmlDevice *device) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->stopPfm(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlPfmQueryDeviceSupport(QzmlDevice *device, unsigned int *supported) {
    if (device == nullptr || supported == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    *supported = 0;
    QzmlReturn code = QZML_SUCCESS;
    *supported = object->isPfmSupported(&code) ? 1u : 0u;
    return code;
}

QzmlReturn qzml::capi::qzmlPfmSampleAlloc(QzmlPfmSample **sample) {
    if (sample == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    // A variable that already holds one of the library's samples keeps it.
    if (library->findPfmSample(*sample)) return QZML_SUCCESS;
    return library->allocPfmSample(sample);
}

QzmlReturn qzml::capi::qzmlPfmSampleFree(QzmlPfmSample *sample) {
    if (sample == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    return library->freePfmSample(sample);
}

QzmlReturn qzml::capi::qzmlPfmSampleGet(QzmlDevice *device, QzmlPfmSample *sample) {
    if (device == nullptr || sample == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    // The sample and the device are held for the whole sampling: a free of the
    // sample or an end of the device on another thread lets go of them only
    // when the sampling has returned, and waits for nothing.
    const std::shared_ptr<QzmlPfmSample> held = library->findPfmSample(sample);
    if (!held) {
        QZ_LOGE << "pfmSample has not been alloc";
        return QZML_ERROR_INVALID_ARGUMENT;
    }
    const auto object = qzml::resolve(device);
    if (!object) return object.code;
    // Sampled into a record of this call's own, which a success copies into the
    // sample: another thread's call on the same sample meets only that copy.  A
    // success fills every field.
    qzml::PfmSample record{.counters = nullptr};
    QzmlReturn code = QZML_SUCCESS;
    object->getPfmSample(&record, &code);
    if (code == QZML_SUCCESS) held->write(std::move(record));
    return code;
}

QzmlReturn qzml::capi::qzmlPfmMetricsGet(QzmlPfmMetrics *metrics) {
    if (metrics == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto library = qzml::lockLiveLibrary();
    if (!library) return QZML_ERROR_UNKNOWN;
    if (metrics->sample1 == metrics->sample2) {
        QZ_LOGE << "sample1 equal to sample2";
        return QZML_ERROR_INVALID_ARGUMENT;
    }
    const std::shared_ptr<QzmlPfmSample> firstHeld = library->findPfmSample(metrics->sample1);
    const std::shared_ptr<QzmlPfmSample> secondHeld = library->findPfmSample(metrics->sample2);
    // Computed from copies of the two records, each taken whole.
    const qzml::PfmSample first = firstHeld ? firstHeld->read() : qzml::PfmSample{};
    const qzml::PfmSample second = secondHeld ? secondHeld->read() : qzml::PfmSample{};
    if (!first.valid || !second.valid) {
        QZ_LOGE << "pfm sample invalid";
        return QZML_ERROR_INVALID_ARGUMENT;
    }
    if (first.deviceId != second.deviceId) return QZML_ERROR_INVALID_ARGUMENT;
    if (metrics->count > QZML_PFM_METRICS_MAX) return QZML_ERROR_INSUFFICIENT_SIZE;
    if (metrics->count == 0) return QZML_ERROR_INVALID_ARGUMENT;

    auto device = library->getDeviceByIntId(first.deviceId);
    if (!device) {
        QZ_LOGE << "get device id" << first.deviceId << "handle failed";
        return QZML_ERROR_UNKNOWN;
    }
    QzmlReturn code = QZML_SUCCESS;
    for (uint32_t i = 0; i < metrics->count; ++i) {
        device->getPfmMetrics(&metrics->entries[i], first, second, &code);
        if (code != QZML_SUCCESS) break;
    }
    return code;
}
