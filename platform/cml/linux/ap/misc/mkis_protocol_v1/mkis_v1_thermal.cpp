// Protocol-1 commands of the GPU's temperatures and their limits.
#include <cstring>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

// One raw word comes back at offset 4, and the architecture decides its type and unit; the result
// is in whole degrees with a fraction where the chip gives one.
Sv<float> MiscKernelAccessorV1::doQueryTemperV1(const QueryTemperParam &param) {
    MciGetTemperV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.sensor);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query gpu temperature, access error is " << static_cast<uint32_t>(ret);
        return Sv<float>(ret);
    }
    const uint32_t raw = getU32(req.data(), 4);
    switch (devArch) {
    case DEV_ARCH_LORM: return Sv<float>(QZMP_OK, static_cast<float>(raw));
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2: {
        // A float in thousandths of a degree.
        float milli = 0;
        // Copies the bits into a float, since the word is not an integer here. A stored 45500.0
        // ends up as 45.5.
        std::memcpy(&milli, &raw, sizeof milli);
        return Sv<float>(QZMP_OK, static_cast<float>(milli / 1000.0));
    }
    // JD1 sends thousandths too, but as an integer, so the word is converted and not copied: 45500
    // also gives 45.5.
    case DEV_ARCH_JD1: return Sv<float>(QZMP_OK, static_cast<float>(static_cast<float>(raw) / 1000.0));
    default: return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    }
}

Sv<TemperatureLimitInfo> MiscKernelAccessorV1::doQueryTemperatureLimitInfoV1() {
    MciGetTemperLimitInfoV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query temperature limit, access error is " << static_cast<uint32_t>(ret);
        return Sv<TemperatureLimitInfo>(ret);
    }
    // The order on the wire is the reverse of the type numbers: offset 8 holds thresholdType1 and
    // offset 12 thresholdType0.
    uint32_t first = getU32(req.data(), 8);
    uint32_t second = getU32(req.data(), 12);
    // The division is on integers and drops the fraction, so 95500 becomes 95. Other
    // architectures' values pass through unchanged.
    if (devArch > DEV_ARCH_WB2) {
        // JD1 reports thousandths of a degree.
        first /= 1000;
        second /= 1000;
    }
    TemperatureLimitInfo t;
    t.thresholdType1 = Sv<uint32_t>(QZMP_OK, first);
    t.thresholdType0 = Sv<uint32_t>(QZMP_OK, second);
    return Sv<TemperatureLimitInfo>(QZMP_OK, std::move(t));
}

}  // namespace qzmp::linux_
