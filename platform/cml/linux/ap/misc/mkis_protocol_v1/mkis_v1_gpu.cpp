// Protocol-1 commands of the GPU and its board.
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

// The single request word tells the receiver whether the caller runs inside a container, as 1 or
// 0. It has to be written before access sends the frame.
Sv<int32_t> MiscKernelAccessorV1::doResetGpuV1() {
    MciResetGpuV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, isInContainer() ? 1u : 0u);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to reset gpu, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

// The domain word stays in bytes 0 to 3 and the 64-bit clock value follows at offset 4, so reading
// at 0 would mix the request into the result. The value is returned in the unit the reply uses,
// without scaling.
Sv<uint64_t> MiscKernelAccessorV1::doQueryClockV1(const QueryClockParam &param) {
    MciGetClockV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.domain);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query clock, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret);
    }
    return Sv<uint64_t>(QZMP_OK, getU64(req.data(), 4));
}

// Sends no request fields, which is why the count can sit at offset 0.
Sv<uint32_t> MiscKernelAccessorV1::doQueryFanChnlCountV1() {
    MciGetFanCountV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query fan count, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 0));
}

}  // namespace qzmp::linux_
