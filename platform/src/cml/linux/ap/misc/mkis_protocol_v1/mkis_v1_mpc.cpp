// Protocol-1 MPC commands.
#include "platform/src/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "sdk/log.h"

namespace qzmp::linux_ {

// The id is checked before any request is built, so a rejected one returns QZMP_INVALID_ARGUMENT
// without reaching access().
Sv<int32_t> MiscKernelAccessorV1::doSetMpcConfV1(const SetMpcConfParam &param) {
    // The wire holds 16 bits: a larger id would apply another configuration.
    if (param.configurationId > 0xFFFFu) {
        QZ_LOGE << "failed to set mpc configuration, invalid configuration id " << param.configurationId;
        return Sv<int32_t>(QZMP_INVALID_ARGUMENT);
    }
    MciSetMgtMpcConfV1 req;
    initCommandFrame(req);
    // The range check above makes this cast lossless; without it an id of 0x10001 would go out as
    // 1.
    putU16(req.data(), 0, static_cast<uint16_t>(param.configurationId));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to set mpc configuration, access error is " << static_cast<uint32_t>(ret);
        // The code from access() is handed on unchanged, so the caller can tell it from the range
        // error only by its value.
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<int32_t> MiscKernelAccessorV1::doSetMpcSwitchV1(const SetMpcSwitchParam &param) {
    MciSetMgtMpcSwitchV1 req;
    initCommandFrame(req);
    // The mode travels as a single byte at offset 0, passed on as the caller gave it.
    putU8(req.data(), 0, param.mpcMode);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        QZ_LOGE << "failed to switch mpc mode, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

}  // namespace qzmp::linux_
