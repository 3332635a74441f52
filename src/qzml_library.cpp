// The C functions of the Library family and the deprecated free functions.
#include <new>
#include <string>

#include "sdk/log.h"
#include "src/capi.h"
#include "src/handles.h"
#include "src/library.h"
#include "src/pci_text.h"
#include "src/system.h"
#include "src/text_args.h"
#include "src/text_result.h"

using qzml::Library;

QzmlReturn qzml::capi::qzmlLibraryInit(QzmlLibrary **library) {
    if (library == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    // Null on every failure, the allocations before the handle's included.
    *library = nullptr;
    const qzml::LifetimeLock lifetime;
    if (!lifetime.owns()) return QZML_ERROR_IN_USE;

    // A new library when none lives: the last shut-down ended the one before,
    // whatever calls still hold it.
    std::shared_ptr<Library> object = qzml::lockLiveLibrary();
    if (!object) object = std::make_shared<Library>();
    QzmlLibrary *handle = qzml::openLibraryHandle(object);
    if (handle == nullptr) return QZML_ERROR_INSUFFICIENT_MEMORY;
    *library = handle;

    // A start-up that fails, or throws, takes its handle back: no handle
    // keeps a library that the caller was told did not start.
    auto takeBack = [&] {
        object.reset();
        qzml::closeLibraryHandle(handle);
        *library = nullptr;
    };
    QzmlReturn code = QZML_SUCCESS;
    try {
        object->initialize(&code);
    } catch (...) {
        takeBack();
        throw;
    }
    if (code != QZML_SUCCESS) takeBack();
    return code;
}

QzmlReturn qzml::capi::qzmlLibraryShutDown(QzmlLibrary *library) {
    if (library == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    const qzml::LifetimeLock lifetime;
    if (!lifetime.owns()) return QZML_ERROR_IN_USE;
    // The last handle's shut-down ends the library here.
    return qzml::closeLibraryHandle(library) ? QZML_SUCCESS : QZML_ERROR_INVALID_ARGUMENT;
}

QzmlReturn qzml::capi::qzmlLibraryGetVersion(QzmlLibrary *library, char *version, unsigned int length) {
    if (library == nullptr || version == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::copyTextSigned(QZML_SUCCESS, object->getVersion(), version, static_cast<int32_t>(length));
}

QzmlReturn qzml::capi::qzmlLibraryCountDevice(QzmlLibrary *library, unsigned int *count) {
    if (library == nullptr || count == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    *count = object->countDevice();
    return QZML_SUCCESS;
}

QzmlReturn qzml::capi::qzmlLibraryInitSystem(QzmlLibrary *library, QzmlSystem **system) {
    if (library == nullptr || system == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    uint64_t era = 0;
    auto sys = object->getSystem(&era);
    if (!sys) return QZML_ERROR_UNKNOWN;
    return qzml::systemHandleRegistry().getOrCreate(sys, era, system);
}

QzmlReturn qzml::capi::qzmlLibraryInitDeviceByIndex(QzmlLibrary *library, unsigned int index, QzmlDevice **device) {
    if (library == nullptr || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::getDeviceHandleByIndex(*object, index, device);
}

QzmlReturn qzml::capi::qzmlLibraryInitDeviceByUuid(QzmlLibrary *library, const char *uuid, QzmlDevice **device) {
    if (library == nullptr || uuid == nullptr || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (!qzml::boundedText(uuid)) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::getDeviceHandleByUuid(*object, uuid, device);
}

QzmlReturn qzml::capi::qzmlLibraryInitDeviceByPciSbdf(QzmlLibrary *library, const char *pciSbdf, QzmlDevice **device) {
    if (library == nullptr || pciSbdf == nullptr || device == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    if (!qzml::boundedText(pciSbdf) || !qzml::checkSbdfFormat(pciSbdf)) return QZML_ERROR_INVALID_ARGUMENT;
    auto object = qzml::resolveLibrary(library);
    if (!object) return QZML_ERROR_INVALID_ARGUMENT;
    return qzml::getDeviceHandleByBusId(*object, qzml::pciSbdfToUint64(pciSbdf), device);
}

// The free functions free nothing: handles live until the registries are
// cleared.  A value that was never a handle of the kind is refused all the
// same; a handle whose object is gone or that is stale is accepted.
#define QZ_DEPRECATED_FREE(function, Handle) \
    QzmlReturn qzml::capi::function(Handle *handle) { \
        if (handle == nullptr) return QZML_ERROR_INVALID_ARGUMENT; \
        if (qzml::checkHandle(handle) == QZML_ERROR_INVALID_ARGUMENT) return QZML_ERROR_INVALID_ARGUMENT; \
        QZ_LOGW << #function "() API is deprecated and will be removed in future."; \
        return QZML_SUCCESS; \
    }

QZ_DEPRECATED_FREE(qzmlLibraryFreeSystem, QzmlSystem)
QZ_DEPRECATED_FREE(qzmlLibraryFreeDevice, QzmlDevice)
QZ_DEPRECATED_FREE(qzmlDeviceFreeGpu, QzmlGpu)
QZ_DEPRECATED_FREE(qzmlDeviceFreeMemory, QzmlMemory)
QZ_DEPRECATED_FREE(qzmlDeviceFreeVpu, QzmlVpu)
QZ_DEPRECATED_FREE(qzmlDeviceFreeVirtDevice, QzmlDevice)
