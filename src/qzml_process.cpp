// The C functions of the per-process queries: which processes use a device,
// how much device memory each holds and how much of the GPU each uses.  Each
// comes as a count and a fill; the list may change between the two, and a
// fill that finds more processes than the caller made room for gives 6.
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "src/capi.h"
#include "src/device.h"
#include "src/handles.h"

namespace {

// Clears the caller's `count` records and copies `records` to their front;
// 6 with the array untouched when there are more records than room.
template <typename Record, typename List>
QzmlReturn fill(const List &records, unsigned int count, Record *out) {
    if (records.size() > count) return QZML_ERROR_INSUFFICIENT_SIZE;
    std::memset(out, 0, sizeof(Record) * count);
    size_t i = 0;
    for (const auto &record : records) {
        if constexpr (std::is_same_v<typename List::value_type, Record>)
            out[i++] = record;
        else
            out[i++] = record.second;
    }
    return QZML_SUCCESS;
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceCountProcessMemoryUsages(QzmlDevice *device, unsigned int *count) {
    if (device == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto list = object->getProcessLevelMemoryInfo(&code);
    if (code == QZML_SUCCESS) *count = static_cast<unsigned int>(list.size());
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetProcessMemoryUsages(QzmlDevice *device, unsigned int count,
                                                        QzmlProcessMemoryUsage *usages) {
    if (device == nullptr || usages == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto list = object->getProcessLevelMemoryInfo(&code);
    if (code != QZML_SUCCESS) return code;
    return fill(list, count, usages);
}

QzmlReturn qzml::capi::qzmlDeviceCountProcessGpuUtilizations(QzmlDevice *device, unsigned long long lastSeenTimeStamp,
                                                             unsigned int *count) {
    if (device == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto map = object->getProcessGpuUtilizations(lastSeenTimeStamp, &code);
    if (code == QZML_SUCCESS) *count = static_cast<unsigned int>(map.size());
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetProcessGpuUtilizations(QzmlDevice *device, unsigned int count,
                                                           unsigned long long lastSeenTimeStamp,
                                                           QzmlProcessGpuUtilization *utilizations) {
    if (device == nullptr || utilizations == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto map = object->getProcessGpuUtilizations(lastSeenTimeStamp, &code);
    if (code != QZML_SUCCESS) return code;
    return fill(map, count, utilizations);
}
