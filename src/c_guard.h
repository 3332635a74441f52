// The one guard around every exported C function: whatever the body throws
// becomes a return code, so a caller of the C interface never meets a C++
// exception; and the one place that holds thread cancellation off for the
// interface (sdk/cancel_deferral.h): every function but the cancellation point
// runs its body and its failure handling with cancellation disabled, and the
// caller's state is put back before it returns.  The cancellation point
// (qzmlEventSetWait) holds it off itself, all but around its poll
// (src/event_set.cpp); its guard holds it off for the failure handling.
//
//   - the device's kernel access released by a reset, re-initialisation or
//     partitioning change (qzmp::AccessReleased): 2;
//   - memory ran out (std::bad_alloc): 8 and an error log line;
//   - anything else: 999 and an error log line;
//   - the unwind of a thread cancelled at the cancellation point
//     (qzmlEventSetWait): passed on, never caught.
//
// Every body is written so that a throw leaves nothing half built: what it
// would have kept (handles, caches, kept maps) is built again by a later call.
// The caller's outputs after a throw are what the body's query leaves when it
// fails: once its checks have passed and its handle is locked, a body writes
// that (0, the zero record, a cleared record or array, entries of 0xFFFFFFFF)
// before it asks, and its answer overwrites it; outputs written only on
// success are not touched.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string_view>

#include "include/qzml.h"
#include "platform/cml/common/access_released.h"
#include "sdk/cancel_deferral.h"

namespace qzml {

// Logs at error level that `function` ended on an exception; never throws.
void logEscapedException(const char *function, const char *what) noexcept;

template <typename R>
R failureResult(QzmlReturn code) noexcept;
template <>
inline QzmlReturn failureResult<QzmlReturn>(QzmlReturn code) noexcept {
    return code;
}
// qzmlErrorString: the text of every code it does not know.
template <>
inline const char *failureResult<const char *>(QzmlReturn) noexcept {
    return "Unknown Error";
}

// The exported functions that are cancellation points (see the header):
// their definitions are not noexcept, so the C library's cancellation unwind
// can leave them.  Every other function runs with cancellation held off.
constexpr bool isCancellationPoint(std::string_view function) { return function == "qzmlEventSetWait"; }

// The code of the exception being handled (called inside a handler).
template <typename R>
R failureOfCurrentException(const char *function) noexcept {
    try {
        throw;
    } catch (const qzmp::AccessReleased &) {
        return failureResult<R>(QZML_ERROR_DRIVER_ACCESS);
    } catch (const std::bad_alloc &) {
        logEscapedException(function, "out of memory");
        return failureResult<R>(QZML_ERROR_INSUFFICIENT_MEMORY);
    } catch (const std::exception &ex) {
        logEscapedException(function, ex.what());
        return failureResult<R>(QZML_ERROR_UNKNOWN);
    } catch (...) {
        logEscapedException(function, "unknown exception");
        return failureResult<R>(QZML_ERROR_UNKNOWN);
    }
}

// The guard of a cancellation point: the cancellation unwind of the thread
// (abi::__forced_unwind) passes on before any other handler sees it.  That
// unwind carries no object, so its handler binds a null reference: the
// sanitizer's null check is off here.
template <typename R, typename... Params, typename... Args>
__attribute__((no_sanitize("null"))) R cancellableGuardedCall(const char *function, R (*body)(Params...),
                                                              Args... args) {
    try {
        return body(args...);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        const qzsdk::CancelDeferral held;  // the error log line's write
        return failureOfCurrentException<R>(function);
    }
}

// Runs body(args...) inside the guard.  The arguments are scalars and
// pointers, passed on by value as the caller gave them.  Only a cancellation
// point lets the cancellation unwind out; nowhere else can one start: every
// other body runs inside `held`, which ends after the failure's code is made.
template <bool CancellationPoint, typename R, typename... Params, typename... Args>
R guardedCall(const char *function, R (*body)(Params...), Args... args) noexcept(!CancellationPoint) {
    if constexpr (CancellationPoint) {
        return cancellableGuardedCall(function, body, args...);
    } else {
        const qzsdk::CancelDeferral held;
        try {
            return body(args...);
        } catch (...) {
            return failureOfCurrentException<R>(function);
        }
    }
}

}  // namespace qzml
