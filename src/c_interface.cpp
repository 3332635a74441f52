// The exported definitions of the C interface, one per row of
// qzml_functions.def: each runs its body (qzml::capi, capi.h) inside the
// guard, so every failure is a return code; each is noexcept but the
// cancellation point (c_guard.h).
#include "include/qzml.h"
#include "sdk/log.h"
#include "src/c_guard.h"
#include "src/capi.h"

namespace qzml {

void logEscapedException(const char *function, const char *what) noexcept {
    try {
        QZ_LOG_AT(__FILE_NAME__, __LINE__, function, qzsdk::LOG_ERROR) << "failed on an exception: " << what;
    } catch (...) {
        // Nothing is left to report it with.
    }
}

}  // namespace qzml

// (a, b) -> , a, b
#define QZ_FORWARD(...) __VA_OPT__(, ) __VA_ARGS__
// The header's prototypes are not seen here (QZML_NO_FUNCTION_PROTOTYPES):
// tests/include/header_test.cpp checks each row against its prototype.
#define QZML_FUNCTION(RET, NAME, PARAMS, ARGS) \
    extern "C" QZML_API RET NAME PARAMS noexcept(!::qzml::isCancellationPoint(#NAME)) { \
        return ::qzml::guardedCall<::qzml::isCancellationPoint(#NAME)>(#NAME, &::qzml::capi::NAME QZ_FORWARD ARGS); \
    }
#include "src/qzml_functions.def"
#undef QZML_FUNCTION
#undef QZ_FORWARD
