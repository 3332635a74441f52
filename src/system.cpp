// The System object and its two C functions.
#include "src/system.h"
#include "src/capi.h"

#include "src/handles.h"
#include "src/library_backend.h"
#include "src/qzml_def.h"
#include "src/text_result.h"

namespace qzml {

System::System(const std::shared_ptr<LibraryBackend> &deviceManager) : deviceManager_(deviceManager) {}

// The backend is reached through a weak reference, which is locked on each call. The local shared
// pointer then keeps the backend alive until the answer has been taken out; if the backend is
// already gone, the result is an empty text and QZML_ERROR_UNKNOWN.
std::string System::getDriverVersion(QzmlReturn *code) const {
    auto dm = deviceManager_.lock();
    if (!dm) {
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
    return QZ_CONSUME_MV(dm->getDriverVersion(), code);
}

// Follows the same locking pattern as getDriverVersion. The pid is handed to the backend
// unchecked, so an unknown process is the backend's to report.
std::string System::getProcessName(uint32_t pid, QzmlReturn *code) const {
    auto dm = deviceManager_.lock();
    if (!dm) {
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
    return QZ_CONSUME_MV(dm->getProcessName(pid), code);
}

}  // namespace qzml

QzmlReturn qzml::capi::qzmlSystemGetDriverVersion(QzmlSystem *system, char *version, unsigned int length) {
    if (system == nullptr || version == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto sys = qzml::resolve(system);
    if (!sys) return sys.code;
    QzmlReturn code = QZML_SUCCESS;
    std::string text = sys->getDriverVersion(&code);
    // The length is judged only here, after the query has run. A version of 5 characters needs a
    // length of at least 6.
    return qzml::copyTextUnsigned(code, text, version, length);
}

QzmlReturn qzml::capi::qzmlSystemGetProcessName(QzmlSystem *system, unsigned int pid, char *name, unsigned int length) {
    if (system == nullptr || name == nullptr) return QZML_ERROR_INVALID_ARGUMENT;
    auto sys = qzml::resolve(system);
    if (!sys) return sys.code;
    QzmlReturn code = QZML_SUCCESS;
    std::string text = sys->getProcessName(pid, &code);
    // An empty name returned with a success code is not an error: the buffer is zeroed and the
    // call succeeds, provided length is at least 1.
    return qzml::copyTextUnsigned(code, text, name, length);
}
