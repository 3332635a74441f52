/*
 * Writes the one error line for a platform result that failed, under consumeMv's name and with its
 * caller's position.
 */
#include "src/qzml_def.h"

#include "sdk/log.h"

namespace qzml {

void logConsumeError(uint32_t state, const char *file, int32_t line) {
    QZ_LOG_AT("qzml_def.cpp", __LINE__, "consumeMv", qzsdk::LOG_ERROR)
        << "Consuming mv with error, state = " << static_cast<int32_t>(state) << " (" << (file ? file : "") << ":"
        << static_cast<uint32_t>(line) << ")";
}

}  // namespace qzml
