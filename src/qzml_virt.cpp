// The C functions of the virtual GPUs: the mediated-device types of a GPU, its
// active virtual GPUs, the device handle of one of them, and the type and vGPU
// id of a virtual GPU's own handle.  A number or record written whatever the
// code gets the 0 of a failed query before the query, so a query that ends on
// a throw (a released kernel access, memory running out) leaves the same.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/handles.h"
#include "src/text_args.h"

using qzml::Device;

// The UUID must end within boundedText's bound before the handle is resolved, so a text of 256 or
// more characters is an invalid argument whatever the state of the handle.
QzmlReturn qzml::capi::qzmlDeviceInitVirtDevice(QzmlDevice *device, const char *uuid, QzmlDevice **virtDevice) {
    if (device == nullptr || uuid == nullptr || virtDevice == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (!qzml::boundedText(uuid)) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto virtualGpu = object->initializeVirtualDevice(uuid, &code);
    // A null result carries no reason of its own. The caller gets whatever initializeVirtualDevice
    // stored in code, which starts as success, so that call has to set it whenever it returns
    // nothing.
    if (!virtualGpu) return code;
    // virtDevice is first used here, so each earlier return leaves the caller's pointer as it was.
    // The new handle is given the era that resolve reported for the parent's handle.
    return qzml::getOrCreateDeviceHandle(virtDevice, virtualGpu, object.era);
}

QzmlReturn qzml::capi::qzmlDeviceCountSupportedVirtTypes(QzmlDevice *device, unsigned int *count) {
    return qzml::alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.countSupportedVirtualTypes(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetSupportedVirtTypes(QzmlDevice *device, QzmlVirtType *types, unsigned int count) {
    return qzml::fillList(device, count, types, [](Device &d, QzmlReturn *c) { return d.getSupportedVirtualTypes(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountAvailVirtTypes(QzmlDevice *device, unsigned int *count) {
    return qzml::alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.countAvailableVirtualTypes(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetAvailVirtTypes(QzmlDevice *device, QzmlVirtType *types, unsigned int count) {
    return qzml::fillList(device, count, types, [](Device &d, QzmlReturn *c) { return d.getAvailableVirtualTypes(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountAvailVirtDevices(QzmlDevice *device, const char *typeId, unsigned int *count) {
    // This test must come before the std::string is built, because constructing one from a null or
    // unterminated pointer is undefined. A refused typeId also returns before alwaysWritten is
    // reached, so *count keeps its old value.
    if (!qzml::boundedText(typeId)) return QZML_ERROR_INVALID_ARGUMENT;
    const std::string id(typeId);
    // The lambda borrows id by reference, so it must not be kept beyond this call.
    return qzml::alwaysWritten(device, count,
                               [&id](Device &d, QzmlReturn *c) { return d.countAvailableVirtualDevices(id, c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountMaxVirtDevices(QzmlDevice *device, const char *typeId, unsigned int *count) {
    // As in qzmlDeviceCountAvailVirtDevices, the text is checked before the handle and the count
    // pointer are looked at.
    if (!qzml::boundedText(typeId)) return QZML_ERROR_INVALID_ARGUMENT;
    const std::string id(typeId);
    return qzml::alwaysWritten(device, count,
                               [&id](Device &d, QzmlReturn *c) { return d.countMaxVirtualDevices(id, c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountActiveVirtDevices(QzmlDevice *device, unsigned int *count) {
    return qzml::alwaysWritten(device, count, [](Device &d, QzmlReturn *c) { return d.countActiveVirtualDevices(c); });
}

// uuids is one flat block of count slots, each entryLength bytes wide. If either number is 0
// nothing is cleared; an empty list still succeeds and any other list gives the insufficient-size
// code.
QzmlReturn qzml::capi::qzmlDeviceGetActiveVirtDeviceUuids(QzmlDevice *device, char *uuids, unsigned int entryLength,
                                                          unsigned int count) {
    if (device == nullptr || uuids == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    // Cleared before the query, whatever it answers: the caller finds no
    // stale entry.
    std::memset(uuids, 0, static_cast<size_t>(entryLength) * count);
    QzmlReturn code = QZML_SUCCESS;
    const std::vector<std::string> list = object->getActiveVirtualDeviceUuids(&code);
    // A failed query leaves the block cleared, not as the caller passed it.
    if (code != QZML_SUCCESS) return code;
    if (list.empty()) return QZML_SUCCESS;
    // Each text needs room for its NUL, so a UUID of 36 characters needs an entryLength of at
    // least 37. All sizes are tested before the first copy, so a refusal never leaves a partly
    // filled list.
    for (const auto &text : list)
        if (text.size() + 1 > entryLength) return QZML_ERROR_INSUFFICIENT_SIZE;
    if (count < list.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    // Only the characters are copied; the terminating NULs come from the earlier clearing, and
    // slots past the list stay empty strings. With an entryLength of 40, entry 2 starts at byte
    // 80. The size_t cast keeps that product from wrapping at 32 bits.
    for (size_t k = 0; k < list.size(); ++k)
        std::memcpy(uuids + k * static_cast<size_t>(entryLength), list[k].data(), list[k].size());
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceGetVirtType(QzmlDevice *device, QzmlVirtType *type) {
    if (device == nullptr || type == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    // Cleared only once the handle has resolved, so a refused argument or an unresolved handle
    // leaves the caller's record untouched.
    std::memset(type, 0, sizeof *type);
    QzmlReturn code = QZML_SUCCESS;
    *type = object->getVirtType(&code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetVgpuId(QzmlDevice *device, unsigned int *vgpuId) {
    if (device == nullptr || vgpuId == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    *vgpuId = 0;
    QzmlReturn code = QZML_SUCCESS;
    *vgpuId = object->getVgpuId(&code);
    // The value is stored without looking at the code, so after a failure *vgpuId holds what
    // getVgpuId returned with it.
    return code;
}
