// The C functions of partitioning: mode, configurations and profiles of a
// device, the instances of an MPC parent and back, and the configuration of
// several GPUs in one call.  A number or record written whatever the code
// gets the 0 of a failed query before the query, so a query that ends on a
// throw (a released kernel access, memory running out) leaves the same.
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cml/common/dev_cuid.h"
#include "src/c_outputs.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/text_args.h"

using qzml::Device;

namespace {

// The count of a list, 0 after a failure.
template <typename Query>
QzmlReturn countOf(QzmlDevice *device, unsigned int *count, Query query) {
    return qzml::alwaysWritten(device, count, [&query](Device &d, QzmlReturn *c) { return query(d, c).size(); });
}

// Handles of `devices`, found in era `era`, into `out` in order, all of them
// or none: the registry's code (or a throw) ends the walk before anything is
// written.
QzmlReturn storeHandles(const std::vector<std::shared_ptr<Device>> &devices, uint64_t era, QzmlDevice **out) {
    std::vector<QzmlDevice *> handles(devices.size(), nullptr);
    for (size_t i = 0; i < devices.size(); ++i) {
        const QzmlReturn code = qzml::getOrCreateDeviceHandle(&handles[i], devices[i], era);
        if (code != QZML_SUCCESS) return code;
    }
    std::copy(handles.begin(), handles.end(), out);
    return QZML_SUCCESS;
}

// The instances of an MPC parent; 4 for any other device.
QzmlReturn parentInstances(Device &device, std::vector<std::shared_ptr<Device>> *instances) {
    QzmlReturn code = QZML_SUCCESS;
    if (device.getType(&code) != qzmp::DEV_TYPE_MPCP) return QZML_ERROR_NOT_SUPPORTED;
    *instances = device.getMpcInstances(&code);
    return code;
}

// The instances of `object` whose profile has the id `profileId`; 3 when no
// supported profile has it.  An instance whose profile cannot be read counts
// as profile 0.
QzmlReturn instancesByProfile(const std::shared_ptr<Device> &object, unsigned int profileId,
                              std::vector<std::shared_ptr<Device>> *kept) {
    QzmlReturn code = QZML_SUCCESS;
    const auto profiles = object->getSupportedMpcProfiles(&code);
    if (code != QZML_SUCCESS) return code;
    bool supported = false;
    for (const auto &p : profiles) supported = supported || p.id == profileId;
    if (!supported) return QZML_ERROR_INVALID_ARGUMENT;
    QzmlReturn ignored = QZML_SUCCESS;
    for (const auto &instance : object->getMpcInstances(&ignored)) {
        const QzmlMpcProfile profile = instance->getMpcInstanceProfileInfo(&ignored);
        if (profile.id == profileId) kept->push_back(instance);
    }
    return QZML_SUCCESS;
}

}  // namespace

QzmlReturn qzml::capi::qzmlDeviceGetMpcMode(QzmlDevice *device, QzmlMpcMode *mode) {
    return qzml::alwaysWritten(
        device, mode, [](Device &d, QzmlReturn *c) { return d.getMpcMode(c) ? QZML_MPC_MODE_ON : QZML_MPC_MODE_OFF; });
}

QzmlReturn qzml::capi::qzmlDeviceSetMpcMode(QzmlDevice *device, unsigned int mode) {
    if (device == nullptr || mode > QZML_MPC_MODE_ON) return QZML_ERROR_INVALID_ARGUMENT;
    QzmlDeviceProperty property;
    property.value = 0;
    const QzmlReturn read = capi::qzmlDeviceGetProperty(device, &property);
    if (read != QZML_SUCCESS) return read;
    if (property.bits.mpcCapable == 0) return QZML_ERROR_NOT_SUPPORTED;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    object->setMpcMode(mode, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcConfiguration(QzmlDevice *device, QzmlMpcConfiguration *configuration) {
    return qzml::alwaysWritten(device, configuration,
                               [](Device &d, QzmlReturn *c) { return d.getMpcConfiguration(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcConfigurationByName(QzmlDevice *device, const char *name,
                                                           QzmlMpcConfiguration *configuration) {
    if (!qzml::boundedText(name)) return QZML_ERROR_INVALID_ARGUMENT;
    const std::string text(name);
    return qzml::alwaysWritten(device, configuration,
                               [&text](Device &d, QzmlReturn *c) { return d.getMpcConfigurationByName(text, c); });
}

QzmlReturn qzml::capi::qzmlDeviceSetMpcConfiguration(QzmlDevice *device, unsigned int id) {
    if (device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const auto supported = object->getSupportedMpcConfigurations(&code);
    if (code != QZML_SUCCESS) return code;
    bool known = false;
    for (const auto &c : supported) known = known || c.id == id;
    if (!known) return QZML_ERROR_INVALID_ARGUMENT;
    object->setMpcConfiguration(id, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcProfileInfo(QzmlDevice *device, QzmlMpcProfile *profile) {
    return qzml::alwaysWritten(device, profile,
                               [](Device &d, QzmlReturn *c) { return d.getMpcInstanceProfileInfo(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcInstanceIndex(QzmlDevice *device, unsigned int *index) {
    return qzml::alwaysWritten(device, index, [](Device &d, QzmlReturn *c) { return d.getMpcInstanceIndex(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountSupportedMpcProfiles(QzmlDevice *device, unsigned int *count) {
    return countOf(device, count, [](Device &d, QzmlReturn *c) { return d.getSupportedMpcProfiles(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetSupportedMpcProfiles(QzmlDevice *device, unsigned int count,
                                                         QzmlMpcProfile *profiles) {
    return qzml::fillList(device, count, profiles,
                          [](Device &d, QzmlReturn *c) { return d.getSupportedMpcProfiles(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountSupportedMpcConfigurations(QzmlDevice *device, unsigned int *count) {
    return countOf(device, count, [](Device &d, QzmlReturn *c) { return d.getSupportedMpcConfigurations(c); });
}

QzmlReturn qzml::capi::qzmlDeviceGetSupportedMpcConfigurations(QzmlDevice *device, unsigned int count,
                                                               QzmlMpcConfiguration *configurations) {
    return qzml::fillList(device, count, configurations,
                          [](Device &d, QzmlReturn *c) { return d.getSupportedMpcConfigurations(c); });
}

QzmlReturn qzml::capi::qzmlDeviceCountMpcInstances(QzmlDevice *device, unsigned int *count) {
    if (device == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    std::vector<std::shared_ptr<Device>> instances;
    const QzmlReturn code = parentInstances(*object, &instances);
    if (code != QZML_SUCCESS) return code;
    *count = static_cast<unsigned int>(instances.size());
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcInstances(QzmlDevice *device, unsigned int count, QzmlDevice **instances) {
    if (device == nullptr || instances == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    std::vector<std::shared_ptr<Device>> list;
    const QzmlReturn code = parentInstances(*object, &list);
    if (code != QZML_SUCCESS) return code;
    if (count < list.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    return storeHandles(list, object.era, instances);
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcInstanceByIndex(QzmlDevice *device, unsigned int index, QzmlDevice **instance) {
    if (device == nullptr || instance == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    std::vector<std::shared_ptr<Device>> list;
    // The list's own code is not looked at: an empty list has no index.
    if (parentInstances(*object, &list) == QZML_ERROR_NOT_SUPPORTED) return QZML_ERROR_NOT_SUPPORTED;
    if (index >= list.size()) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::getOrCreateDeviceHandle(instance, list[index], object.era);
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcParentDevice(QzmlDevice *device, QzmlDevice **parent) {
    if (device == nullptr || parent == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    if (object->getType(&code) != qzmp::DEV_TYPE_MPCI) return QZML_ERROR_NOT_SUPPORTED;
    const auto up = object->getParent(&code);
    if (code != QZML_SUCCESS) return code;
    return qzml::getOrCreateDeviceHandle(parent, up, object.era);
}

QzmlReturn qzml::capi::qzmlDeviceCountMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId,
                                                              unsigned int *count) {
    if (device == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // A device that is gone has nothing to count: the caller's count stays.
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    *count = 0;
    std::vector<std::shared_ptr<Device>> kept;
    const QzmlReturn code = instancesByProfile(object, profileId, &kept);
    *count = static_cast<unsigned int>(kept.size());
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetMpcInstancesByProfileId(QzmlDevice *device, unsigned int profileId,
                                                            unsigned int count, QzmlDevice **instances) {
    if (device == nullptr || instances == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    std::vector<std::shared_ptr<Device>> kept;
    const QzmlReturn code = instancesByProfile(object, profileId, &kept);
    if (code != QZML_SUCCESS) return code;
    if (count < kept.size()) return QZML_ERROR_INSUFFICIENT_SIZE;
    return storeHandles(kept, object.era, instances);
}

// ---- several GPUs in one call ------------------------------------------------

namespace {

constexpr size_t kUuidBuffer = 48;

// The MPC fields of a device's property word.  The reserved bit above the
// role is read with it: a word that sets it is in no MPC state.
bool mpcModeOff(const QzmlDeviceProperty &property) { return property.bits.mpcRole == 0 && property.bits.rsvd1 == 0; }
bool isMpcParentProperty(const QzmlDeviceProperty &property) {
    return property.bits.mpcRole == 1 && property.bits.rsvd1 == 0;
}
bool mpcCapableModeOff(const QzmlDeviceProperty &property) {
    return property.bits.mpcCapable == 1 && mpcModeOff(property);
}

// Every handle and device of the library is dropped: the next device is found
// anew in a fresh enumeration.  The devices' era ends as the library's does at
// its last shut-down (src/handles.h), so a call that found a device, or
// reached one through its handle, before the drop makes no handle for it
// after the clear.
void dropEverything(qzml::Library &library) {
    library.shutdown();
    qzml::endDeviceHandleEra();
}

void ensureInitialized(qzml::Library &library) {
    if (library.isInitialized()) return;
    QzmlReturn ignored = QZML_SUCCESS;
    library.initialize(&ignored);
}

}  // namespace

QzmlReturn qzml::capi::qzmlLibrarySetMpcConfigurationInBatch(QzmlLibrary *library, unsigned int count,
                                                             QzmlDevice *const *devices,
                                                             const unsigned int *configurationIds) {
    if (devices == nullptr || configurationIds == nullptr || library == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // Its shut-downs and start-ups of the library run under the start-up lock,
    // as those of qzmlLibraryShutDown and qzmlLibraryInit do; the library is
    // found under it, so that no last shut-down ends it in between.
    const qzml::LifetimeLock lifetime;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    if (!lifetime.owns()) return QZML_ERROR_IN_USE;

    std::map<std::string, unsigned int> configurationByUuid;
    std::map<std::string, QzmlDeviceProperty> propertyByUuid;
    for (unsigned int i = 0; i < count; ++i) {
        QzmlDeviceProperty property;
        property.value = 0;
        QzmlReturn code = capi::qzmlDeviceGetProperty(devices[i], &property);
        if (code != QZML_SUCCESS) return code;
        if (!mpcCapableModeOff(property) && !isMpcParentProperty(property)) return QZML_ERROR_NOT_SUPPORTED;
        char uuid[kUuidBuffer] = {};
        code = capi::qzmlDeviceGetUUID(devices[i], uuid, static_cast<int>(sizeof uuid));
        if (code != QZML_SUCCESS) return code;
        configurationByUuid.emplace(uuid, configurationIds[i]);
        propertyByUuid.emplace(uuid, property);
    }
    if (configurationByUuid.empty()) return QZML_SUCCESS;

    std::vector<std::string> processed;
    // Undo what this call changed: MPC mode goes off again on the devices it
    // switched on; a device that was in MPC mode before keeps it.  A device
    // whose undo throws does not stop the others': the first exception is
    // given back, to travel on once every device had its undo.
    auto rollBack = [&]() -> std::exception_ptr {
        std::exception_ptr first;
        for (const std::string &uuid : processed) {
            if (!mpcModeOff(propertyByUuid[uuid])) continue;
            try {
                ensureInitialized(*object);
                QzmlDevice *device = nullptr;
                if (capi::qzmlLibraryInitDeviceByUuid(library, uuid.c_str(), &device) != QZML_SUCCESS) continue;
                capi::qzmlDeviceSetMpcMode(device, QZML_MPC_MODE_OFF);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        return first;
    };
    QzmlReturn failure = QZML_SUCCESS;
    try {
        for (const auto &[uuid, configurationId] : configurationByUuid) {
            processed.push_back(uuid);
            QzmlDevice *current = nullptr;
            ensureInitialized(*object);
            failure = capi::qzmlLibraryInitDeviceByUuid(library, uuid.c_str(), &current);
            if (failure != QZML_SUCCESS) break;
            if (mpcModeOff(propertyByUuid[uuid])) {
                failure = capi::qzmlDeviceSetMpcMode(current, QZML_MPC_MODE_ON);
                if (failure != QZML_SUCCESS) break;
                current = nullptr;
                dropEverything(*object);
            }
            ensureInitialized(*object);
            if (current == nullptr) {
                failure = capi::qzmlLibraryInitDeviceByUuid(library, uuid.c_str(), &current);
                if (failure != QZML_SUCCESS) break;
            }
            failure = capi::qzmlDeviceSetMpcConfiguration(current, configurationId);
            if (failure != QZML_SUCCESS) break;
            dropEverything(*object);
        }
    } catch (...) {
        // A step that throws (a released access, memory running out) gets its
        // undo too; its own exception travels on to the guard.
        rollBack();
        throw;
    }
    if (failure == QZML_SUCCESS) return QZML_SUCCESS;
    if (const std::exception_ptr thrown = rollBack()) std::rethrow_exception(thrown);
    return failure;
}
