// Protocol-1 commands of the board's power: fans, power draw, power limits and
// voltage.
#include <cstring>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

// Two input words are followed by the answer at offset 8, where the single-input queries of power,
// power limit and voltage find theirs at offset 4.
Sv<uint32_t> MiscKernelAccessorV1::doQueryFanSpeedV1(const QueryFanSpeedParam &param) {
    MciGetFanSpeedV1 req;
    initCommandFrame(req);
    // The kind goes first on the wire.
    putU32(req.data(), 0, param.kind);
    putU32(req.data(), 4, param.fanIndex);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query fan speed, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 8));
}

// The architecture is tested before a frame is built, so an unsupported board costs no call to the
// driver.
Sv<uint32_t> MiscKernelAccessorV1::doQueryPowerV1(const QueryPowerUsageParam &param) {
    // LORM boards do not report their power.
    if (devArch == DEV_ARCH_LORM) return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    MciGetPowerV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.domain);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query power, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 4));
}

Sv<uint32_t> MiscKernelAccessorV1::doQueryPowerLimitV0(const PowerLimitType &param) {
    MciQueryPowerLimitV0 req;
    initCommandFrame(req);
    // The enumerator's number is sent unchanged, so the values of PowerLimitType are part of the
    // wire format and must not be renumbered.
    putU32(req.data(), 0, static_cast<uint32_t>(param));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query power limit, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 4));
}

// Reads one raw 32-bit word and lets the architecture decide whether it is an integer or the bits
// of a float.
Sv<float> MiscKernelAccessorV1::doQueryVoltageV1(const QueryVoltageParam &param) {
    MciGetGpuVoltageV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.domain);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query voltage, access error is " << static_cast<uint32_t>(ret);
        return Sv<float>(ret);
    }
    const uint32_t raw = getU32(req.data(), 4);
    switch (devArch) {
    case DEV_ARCH_LORM:
    case DEV_ARCH_JD1: return Sv<float>(QZMP_OK, static_cast<float>(raw));
    case DEV_ARCH_WB1:
    case DEV_ARCH_WB2: {
        float v = 0;
        // The bits are copied, not converted: 0x3F800000 becomes 1.0, while a cast would give
        // 1065353216. The copy also avoids reading an integer through a float pointer, which the
        // language does not allow.
        std::memcpy(&v, &raw, sizeof v);
        return Sv<float>(QZMP_OK, v);
    }
    // An unlisted architecture is turned down only here, after the command has been sent, so a
    // failed access is reported first.
    default: return Sv<float>(QZMP_NOT_SUPPORTED, 0.0f);
    }
}

}  // namespace qzmp::linux_
