// The C functions of event sets and device events.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "include/qzml.h"
#include "platform/cml/common/dev_cuid.h"
#include "sdk/cancel_deferral.h"
#include "sdk/log.h"
#include "src/capi.h"
#include "src/device.h"
#include "src/event_set.h"
#include "src/handles.h"
#include "src/library.h"

namespace {

// A set of the live library, held for the caller; null when the value is no
// handle of a set (stale ones, of sets freed or of an ended library,
// included), or when no live library owns its set (freed while a wait holds
// it, or its library ending now).
std::shared_ptr<qzml::Event> liveSet(QzmlEventSet *set) {
    auto event = qzml::resolve(set);
    if (!event) return nullptr;
    auto library = qzml::lockLiveLibrary();
    return library ? library->findEventSet(event.get()) : nullptr;
}

}  // namespace

QzmlReturn qzml::capi::qzmlEventSetCreate(QzmlLibrary *library, QzmlEventSet **set) {
    if (library == nullptr || set == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    std::shared_ptr<qzml::Event> made;
    QzmlEventSet *handle = nullptr;
    try {
        // Made before the lock, since it logs.
        made = std::make_shared<qzml::Event>();
        // A library that ended meanwhile (its last shut-down on another
        // thread) keeps no set, and its era gives no handle: its handle is
        // no longer live.
        if (!object->addEventSet(made)) return QZML_ERROR_INVALID_ARGUMENT;
        const QzmlReturn code = qzml::eventSetHandleRegistry().getOrCreate(made, object->era(), &handle);
        if (code != QZML_SUCCESS) {
            object->takeEventSet(made.get());
            if (code != QZML_ERROR_INSUFFICIENT_MEMORY) return QZML_ERROR_INVALID_ARGUMENT;
            *set = nullptr;
            return code;
        }
    } catch (const std::bad_alloc &) {
        object->takeEventSet(made.get());
        *set = nullptr;
        return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    *set = handle;
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlEventSetFree(QzmlLibrary *library, QzmlEventSet *set) {
    if (library == nullptr || set == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    // Found by its handle (a stale one finds nothing), then taken out.
    std::shared_ptr<qzml::Event> removed = object->takeEventSet(qzml::resolve(set).get());
    if (!removed) return QZML_ERROR_NOT_FOUND;
    // The set closes its files here, after the lock, unless a wait on it still
    // runs.
    removed.reset();
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlEventSetWait(QzmlEventSet *set, QzmlEventData *data, unsigned int timeoutMs) {
    // The interface's cancellation point runs outside the guard's hold of
    // cancellation: it holds it off itself, all but around its polls, and
    // `held` is made first, so the set's reference goes inside it too.
    const qzsdk::CancelDeferral held;
    if (set == nullptr || data == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // The set is checked against the live library's sets before it is used,
    // and held for as long as the wait runs.
    auto event = liveSet(set);
    if (!event) return QZML_ERROR_NOT_FOUND;
    QzmlReturn code = QZML_SUCCESS;
    event->setEventWait(timeoutMs, data, &code, held);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetSupportedEventTypes(QzmlDevice *device, unsigned long long *eventTypes) {
    if (device == nullptr || eventTypes == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    const uint32_t type = object->getType(&code);
    if (code == QZML_SUCCESS) *eventTypes = type == qzmp::DEV_TYPE_PHY ? QZML_EVENT_TYPE_XID : 0;
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceRegisterEvents(QzmlDevice *device, unsigned long long eventTypes, QzmlEventSet *set) {
    if (set == nullptr || eventTypes != QZML_EVENT_TYPE_XID || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    if (object->getType(&code) != qzmp::DEV_TYPE_PHY) return QZML_ERROR_NOT_SUPPORTED;
    unsigned int index = 0;
    const QzmlReturn indexCode = capi::qzmlDeviceGetIndex(device, &index);
    if (indexCode != QZML_SUCCESS) return indexCode;
    auto event = liveSet(set);
    if (!event) return QZML_ERROR_NOT_FOUND;
    event->registerDevEvent(index, QZML_EVENT_TYPE_XID, &code);
    return code;
}

QzmlReturn qzml::capi::qzmlDeviceGetEventDataByEventType(QzmlDevice *device, unsigned long long eventType,
                                                         unsigned int *count, QzmlEventData *data) {
    if (device == nullptr || count == nullptr || data == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const unsigned int wanted = *count;
    if (eventType != QZML_EVENT_TYPE_XID || wanted == 0) {
        QZ_LOGE << "event type" << static_cast<uint64_t>(eventType) << " wanted count" << wanted;
        return QZML_ERROR_INVALID_ARGUMENT;
    }
    auto object = qzml::resolve(device);
    if (!object) return object.code;
    QzmlReturn code = QZML_SUCCESS;
    if (object->getType(&code) != qzmp::DEV_TYPE_PHY) return QZML_ERROR_NOT_SUPPORTED;
    const std::string uuid = object->getKey();
    unsigned int index = 0;
    const QzmlReturn indexCode = capi::qzmlDeviceGetIndex(device, &index);
    if (indexCode != QZML_SUCCESS) return indexCode;
    // From here the count is the number of records read: none until the
    // reader has answered.
    *count = 0;
    const auto records = qzml::getEventDataByEventType(index, uuid, eventType, wanted, &code);
    // The reader never returns more than wanted; the caller's array holds that many.
    const size_t n = std::min<size_t>(records.size(), wanted);
    *count = static_cast<unsigned int>(n);
    if (n > 0) std::memcpy(data, records.data(), n * sizeof(QzmlEventData));
    return code;
}
