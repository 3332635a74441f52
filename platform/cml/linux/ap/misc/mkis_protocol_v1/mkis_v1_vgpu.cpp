// Protocol-1 commands of the virtual GPUs: utilisation and memory.
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

// The id goes out at offset 0 and the utilisation comes back as an integer at offset 4. The id is
// not checked here; the outcome of the access decides.
Sv<uint32_t> MiscKernelAccessorV1::doQueryVgpuUtilV1(uint32_t vgpuId) {
    MciGetVgpuUtilV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, vgpuId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query vgpu utilization, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 4));
}

// Both sizes come from a single access, so they belong to the same reply.
Sv<GuestMemoryUsage> MiscKernelAccessorV1::doQueryVgpuMemInfoV1(uint32_t vgpuId) {
    MciGetVgpuMemInfoV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, vgpuId);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query vgpu memory usage, access error is " << static_cast<uint32_t>(ret);
        return Sv<GuestMemoryUsage>(ret);
    }
    // The total comes first on the wire.
    GuestMemoryUsage m;
    // The 64-bit total follows the 32-bit id directly, so it starts at offset 4 and is not aligned
    // to eight bytes. Reading it by offset avoids the padding a plain struct would put there.
    m.total = Sv<uint64_t>(QZMP_OK, getU64(req.data(), 4));
    // 4 + 8 = 12: the used size comes right behind the total.
    m.used = Sv<uint64_t>(QZMP_OK, getU64(req.data(), 12));
    return Sv<GuestMemoryUsage>(QZMP_OK, std::move(m));
}

}  // namespace qzmp::linux_
