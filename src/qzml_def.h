// Helpers shared by the API layer: the one state mapping and consumeMv.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "include/qzml.h"
#include "platform/cml/common/state.h"
#include "sdk/log.h"

namespace qzml {

// The one mapping from platform states to C return codes.
inline constexpr QzmlReturn kStateCodes[17] = {
    QZML_SUCCESS,                    // 0 ok
    QZML_ERROR_UNKNOWN,              // 1 failure
    QZML_ERROR_DRIVER_NOT_LOADED,    // 2
    QZML_ERROR_DRIVER_TOO_NEW,       // 3
    QZML_ERROR_DRIVER_TOO_OLD,       // 4
    QZML_ERROR_DRIVER_ACCESS,        // 5 not initialised
    QZML_ERROR_NOT_SUPPORTED,        // 6
    QZML_ERROR_NOT_FOUND,            // 7
    QZML_ERROR_DRIVER_ACCESS,        // 8 file read failed
    QZML_ERROR_INVALID_ARGUMENT,     // 9
    QZML_ERROR_DRIVER_ACCESS,        // 10
    QZML_ERROR_DRIVER_ACCESS,        // 11
    QZML_ERROR_INSUFFICIENT_SIZE,    // 12
    QZML_ERROR_INSUFFICIENT_MEMORY,  // 13
    QZML_ERROR_TIMEOUT,              // 14
    QZML_ERROR_NO_PERMISSION,        // 15
    QZML_ERROR_IN_USE,               // 16
};
constexpr QzmlReturn toQzmlReturn(uint32_t state) { return state < 17 ? kStateCodes[state] : QZML_ERROR_UNKNOWN; }

// Logs the failed state of a consumed value on behalf of consumeMv.
void logConsumeError(uint32_t state, const char *file, int32_t line);

// Takes the value out of a platform result, writes the mapped return code to
// *ret and logs a failure.  The value is returned whatever the state.
template <typename T>
inline T consumeMv(const qzmp::Sv<T> &sv, QzmlReturn *ret, const char *file, int32_t line) {
    if (sv.state == qzmp::QZMP_OK) {
        *ret = QZML_SUCCESS;
    } else {
        logConsumeError(sv.state, file, line);
        *ret = toQzmlReturn(sv.state);
    }
    return sv.value;
}

// A float cut toward zero.  A value outside the 64-bit range saturates and
// NaN gives 0, so no driver reading can make the conversion undefined.
inline int64_t truncateTowardZero(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720e18f) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720e18f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// A signed reading as the 32 bits a C caller receives: saturated to the
// 32-bit signed range, two's complement for negative values.
inline uint32_t toSigned32Bits(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
    return static_cast<uint32_t>(static_cast<int32_t>(value));
}

// An error line of `source` under the name of the operation it is logged for,
// which need not be the function that writes it.
inline qzsdk::LogRecord errorLogUnder(const char *source, const char *operation, int line) {
    return qzsdk::LogRecord(source, static_cast<uint32_t>(line), operation, qzsdk::LOG_ERROR);
}

// The float instance that hands back an integer: the fraction is cut toward zero.
inline int64_t consumeMvTruncated(const qzmp::Sv<float> &sv, QzmlReturn *ret, const char *file, int32_t line) {
    return truncateTowardZero(consumeMv(sv, ret, file, line));
}

}  // namespace qzml

#define QZ_CONSUME_MV(sv, ret) ::qzml::consumeMv((sv), (ret), __FILE_NAME__, __LINE__)
#define QZ_CONSUME_MV_TRUNC(sv, ret) ::qzml::consumeMvTruncated((sv), (ret), __FILE_NAME__, __LINE__)
// An error line of this source under `operation`.
#define QZ_LOGE_UNDER(operation) QZ_LOG_AT(__FILE_NAME__, __LINE__, (operation), ::qzsdk::LOG_ERROR)
