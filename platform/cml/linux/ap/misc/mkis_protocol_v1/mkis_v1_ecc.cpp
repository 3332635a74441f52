// Protocol-1 commands of the memory's ECC: retired pages, pending pages, mode
// and error counters.
#include <algorithm>
#include <memory>

#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// Both page lists have room for 512 entries.
constexpr uint32_t kPageSlots = 512;
// Retired-page entries start 24 bytes into the data area. With the 32-byte stride used below,
// entry 2 starts at 24 + 2 * 32 = 88.
constexpr size_t kRetiredEntries = 24;
// Pending entries start 4 bytes earlier than retired ones and use a 36-byte stride, so entry 1
// starts at 20 + 36 = 56. The two offsets are not interchangeable.
constexpr size_t kPendingEntries = 20;

}  // namespace

// Shows the order the commands here share: initCommandFrame first, then any request fields, then
// access, and the reply is read from the same data area only once access has returned QZMP_OK. On
// failure the access code is handed on without a decoded value.
Sv<EccPageRetirementCount> MiscKernelAccessorV1::doQueryEccRetiredPagesCntV1() {
    MciGetEccRetiredPagesCntV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ecc retired pages count, access error is " << static_cast<uint32_t>(ret);
        return Sv<EccPageRetirementCount>(ret);
    }
    EccPageRetirementCount c;
    c.pageCount0 = getU32(req.data(), 0);
    c.pageCount1 = getU32(req.data(), 4);
    return Sv<EccPageRetirementCount>(QZMP_OK, c);
}

// The page lists send the whole list area; the frame is taken per call.
Sv<EccPageRetirementInfo> MiscKernelAccessorV1::doQueryEccRetiredPagesInfoV1(
    const QueryEccPageRetirementInfoParam &param) {
    // Stride of the list. Only the first 16 bytes of an entry are decoded, but the step must stay
    // 32 or every entry after the first is read from the wrong place.
    constexpr size_t kRetiredEntryBytes = 32;
    // The list area alone takes 512 * 32 = 16384 bytes, so the frame lives on the heap rather than
    // the stack, and unique_ptr frees it on the error path as well.
    auto req = std::make_unique<MciGetEccRetiredPagesInfoV1>();
    initCommandFrame(*req);
    putU32(req->data(), 0, param.cause);
    putU32(req->data(), 4, param.count);
    const QzmpReturn ret = access(*req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ecc retired pages info, access error is " << static_cast<uint32_t>(ret);
        return Sv<EccPageRetirementInfo>(ret);
    }
    const uint8_t *d = req->data();
    // The count is read back from offset 4, where the request had put param.count, so this must
    // come after access. It is capped because it sizes both the reserve and the loop: a reply of
    // 600 yields 512 entries, the last ending at 24 + 512 * 32 = 16408.
    const uint32_t n = std::min(getU32(d, 4), kPageSlots);
    EccPageRetirementInfo info;
    info.pages.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + kRetiredEntries + kRetiredEntryBytes * i;
        info.pages.push_back(EccRetiredPage{getU64(e, 0), getU64(e, 8)});
    }
    return Sv<EccPageRetirementInfo>(QZMP_OK, std::move(info));
}

Sv<EccPendingErrorInfo> MiscKernelAccessorV1::doQueryEccRetiredPagesPendingInfoV1(
    const QueryEccPendingErrorInfoParam &param) {
    // Pending entries are 4 bytes longer than retired ones because they open with a u32 ahead of
    // their two u64 values.
    constexpr size_t kPendingEntryBytes = 36;
    auto req = std::make_unique<MciGetEccRetiredPagesPendingInfoV1>();
    initCommandFrame(*req);
    putU32(req->data(), 0, param.count);
    const QzmpReturn ret = access(*req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ecc retired pages info, access error is " << static_cast<uint32_t>(ret);
        return Sv<EccPendingErrorInfo>(ret);
    }
    const uint8_t *d = req->data();
    // Here the count shares offset 0 with the requested count, not offset 4 as in the retired
    // list. The same cap of 512 applies, and a count of zero gives an empty list with QZMP_OK.
    const uint32_t n = std::min(getU32(d, 0), kPageSlots);
    EccPendingErrorInfo info;
    info.entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + kPendingEntries + kPendingEntryBytes * i;
        // The u64 values follow the leading u32 without padding, at 4 and 12. For entry 1 at byte
        // 56 they lie at 60 and 68, so they must be read by byte offset and not through an aligned
        // struct. Bytes 20 to 35 of an entry are not decoded.
        info.entries.push_back(EccPendingError{getU32(e, 0), getU64(e, 4), getU64(e, 12)});
    }
    return Sv<EccPendingErrorInfo>(QZMP_OK, std::move(info));
}

Sv<EccModeInfo> MiscKernelAccessorV1::doQueryEccModeV1() {
    MciGetEccModeV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ecc mode info, access error is " << static_cast<uint32_t>(ret);
        return Sv<EccModeInfo>(ret);
    }
    EccModeInfo m;
    m.currentMode = static_cast<EccMode>(getU32(req.data(), 0));
    m.pendingFlag = getU8(req.data(), 4);
    return Sv<EccModeInfo>(QZMP_OK, m);
}

// The command has no result of its own: the payload 0 is a filler, and callers learn the outcome
// from the return code.
Sv<int32_t> MiscKernelAccessorV1::doSetEccModeV1(const EccMode &mode) {
    MciSetEccModeV1 req;
    initCommandFrame(req);
    putU32(req.data(), 0, static_cast<uint32_t>(mode));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to set ecc mode, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

// Three selector words fill bytes 0 to 11 and the 64-bit counter comes back right behind them at
// offset 12, so request and reply fields do not overlap.
Sv<uint64_t> MiscKernelAccessorV1::doQueryEccErrV0(const QueryEccErrorsParam &param) {
    MciGetEccErrorsV0 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.select0);
    putU32(req.data(), 4, param.select1);
    putU32(req.data(), 8, param.select2);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ecc errors, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint64_t>(ret);
    }
    return Sv<uint64_t>(QZMP_OK, getU64(req.data(), 12));
}

Sv<int32_t> MiscKernelAccessorV1::doClearEccErrV0(const EccCounterType &type) {
    MciClearEccErrorsV0 req;
    initCommandFrame(req);
    putU32(req.data(), 0, static_cast<uint32_t>(type));
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to clear ecc errors, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

}  // namespace qzmp::linux_
