/*
 * Translates link codes into lane count, generation and transfer rate, logging an error and
 * returning 0 for a code it does not accept, so callers must treat 0 as no answer.
 */
#include "platform/src/cml/common/pcie_config_space.h"

#include "sdk/log.h"

namespace qzmp {

int32_t bitValueToWidth(uint32_t code) {
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16: return static_cast<int32_t>(code);
    default:
        QZ_LOGE << "PcieConfigSpace paser width, not support case: " << code;
        return 0;
    }
}

// The code is signed here, so the lower bound also rejects negative values.
int32_t bitValueToGen(int32_t code) {
    if (code >= 1 && code <= 7) return code;
    QZ_LOGE << "PcieConfigSpace paser gen bit Value err: " << code;
    return 0;
}

float bitValueToSpeed(uint32_t code) {
    switch (code) {
    case 1: return 2.5f;
    case 2: return 5.0f;
    case 3: return 8.0f;
    case 4: return 16.0f;
    case 5: return 32.0f;
    case 6: return 64.0f;
    // Code 7 is a valid generation in bitValueToGen but has no rate here, so it gets its own log
    // message.
    case 7:
        QZ_LOGE << "PcieConfigSpace paser speed, not support case: " << code;
        return 0.0f;
    default:
        QZ_LOGE << "PcieConfigSpace paser speed, paser bit Value err: " << code;
        return 0.0f;
    }
}

}  // namespace qzmp
