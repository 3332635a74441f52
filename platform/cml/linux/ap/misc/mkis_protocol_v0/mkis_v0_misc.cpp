// Protocol-0 requests of the resets, the virtual GPUs' utilisation and memory,
// the ECC page lists and mode, and the peer-to-peer capability.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do.
#define P0_LOGE QZ_LOG_AT("misc_kernel_accessor_v0.cpp", __LINE__, __func__, ::qzsdk::LOG_ERROR)

namespace qzmp::linux_ {

namespace {

// Page lists: the driver writes the entries into a buffer of ours and the
// number it filled back into the count.
constexpr size_t kRetiredCause = 0;
// The count is an in/out word: the request puts the buffer's capacity here and the reply is read
// from the same offset, so the two uses cannot be separated.
constexpr size_t kRetiredCount = 4;
constexpr size_t kRetiredBuffer = 8;
constexpr size_t kPendingCount = 0;
constexpr size_t kPendingBuffer = 8;

// Peer-to-peer request: the two devices, the capability, the status.
constexpr size_t kP2pFirst = 0;
// The ids are written as 4 bytes each but sit 20 bytes apart; bytes 4 to 19 and 24 to 39 keep the
// zero fill of the record.
constexpr size_t kP2pSecond = 20;
constexpr size_t kP2pCapability = 40;
constexpr size_t kP2pStatus = 44;

// Driver status to library status. The numbers do not match one to one: 2 and 3 both give
// P2P_CAP_STATUS_2, so 4 gives P2P_CAP_STATUS_3, and a plain cast would be wrong from 3 on. The
// map is built on first use and shared by later calls.
const std::map<uint32_t, P2pCapStatus> &p2pStatusMap() {
    static const std::map<uint32_t, P2pCapStatus> m{
        {0, P2P_CAP_STATUS_0}, {1, P2P_CAP_STATUS_1}, {2, P2P_CAP_STATUS_2},
        {3, P2P_CAP_STATUS_2}, {4, P2P_CAP_STATUS_3},
    };
    return m;
}

// Memory from calloc has to go back through free; the default deleter of unique_ptr would call
// delete on it, which is undefined behaviour.
struct FreeBuffer {
    void operator()(uint8_t *p) const { std::free(p); }
};
using EntryBuffer = std::unique_ptr<uint8_t, FreeBuffer>;

// A zeroed entry buffer of `count` entries (never a null address, also for
// none), or null when memory runs out.
EntryBuffer entryBuffer(uint32_t count, size_t entryBytes) {
    // A count of 0 is raised to one entry because calloc may return null for an empty request, and
    // the callers read null as out of memory.
    return EntryBuffer(static_cast<uint8_t *>(std::calloc(count == 0 ? 1 : count, entryBytes)));
}

// The record carries the address as a 64-bit number whatever the pointer width, hence the step
// through uintptr_t.
uint64_t addressOf(const uint8_t *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

Sv<int32_t> MiscKernelAccessorV0::doResetGpuV0() {
    MkiResetGpuV0 req;
    // The one input of this request is whether the library runs inside a container, sent as 1 or
    // 0.
    putU32(req.data(), 0, isInContainer() ? 1u : 0u);
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<int32_t> MiscKernelAccessorV0::doResetGpuHwErrorCountsV0(const ResetGpuHwErrorCountsParam &param) {
    MkiResetGpuHwErrorCountsV0 req;
    // The counter type takes a full 64-bit field here, unlike the 32-bit selectors of most
    // neighbouring requests.
    putU64(req.data(), 0, param.counterType);
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<int32_t> MiscKernelAccessorV0::doResetDeviceEventMsgsV0() {
    MkiResetDeviceEventMsgsV0 req;
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<int32_t> MiscKernelAccessorV0::doResetDeviceV0() {
    MkiResetDeviceV0 req;
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<uint32_t> MiscKernelAccessorV0::doQueryVgpuUtilV0(uint32_t vgpuId) {
    MkiGetVgpuUtilV0 req;
    putU32(req.data(), 0, vgpuId);
    const int r = access(req);
    if (r != 0) return Sv<uint32_t>(static_cast<QzmpReturn>(r), 0);
    // The reply comes back in the record that carried the request: the id stays at offset 0 and
    // the utilisation follows it at 4.
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 4));
}

Sv<GuestMemoryUsage> MiscKernelAccessorV0::doQueryVgpuMemInfoV0(uint32_t vgpuId) {
    MkiGetVgpuMemInfoV0 req;
    putU32(req.data(), 0, vgpuId);
    const int r = access(req);
    if (r != 0) return Sv<GuestMemoryUsage>(static_cast<QzmpReturn>(r));
    GuestMemoryUsage m;
    // The record holds the total at 8 before the used amount at 16, the reverse of the order in
    // which they are set here.
    m.used.set(getU64(req.data(), 16));
    m.total.set(getU64(req.data(), 8));
    return Sv<GuestMemoryUsage>(QZMP_OK, std::move(m));
}

Sv<EccPageRetirementCount> MiscKernelAccessorV0::doQueryEccRetiredPagesCountV0() {
    MkiGetEccRetiredPagesCntV0 req;
    const int r = access(req);
    if (r != 0) return Sv<EccPageRetirementCount>(static_cast<QzmpReturn>(r));
    EccPageRetirementCount c;
    c.pageCount0 = getU32(req.data(), 0);
    c.pageCount1 = getU32(req.data(), 4);
    return Sv<EccPageRetirementCount>(QZMP_OK, c);
}

// The buffer holds the entries asked for: a larger count written back would
// reach beyond it and is cut to that number.
Sv<EccPageRetirementInfo> MiscKernelAccessorV0::doQueryEccRetiredPagesInfoV0(
    const QueryEccPageRetirementInfoParam &param) {
    // Entries are 32 bytes apart although just the first 16 are decoded: entry 2 starts at byte 64
    // and its two words are read at 64 and 72. The stride has to stay at the full size or later
    // entries are misread.
    constexpr size_t kRetiredEntryBytes = 32;
    auto buf = entryBuffer(param.count, kRetiredEntryBytes);
    if (!buf) return Sv<EccPageRetirementInfo>(QZMP_FAILURE);
    MkiGetEccRetiredPagesInfoV0 req;
    putU32(req.data(), kRetiredCause, param.cause);
    putU32(req.data(), kRetiredCount, param.count);
    // The driver receives a bare address, so the buffer must stay alive until access() returns.
    // Its owner is a local of this function, which also frees it on the error return below.
    putU64(req.data(), kRetiredBuffer, addressOf(buf.get()));
    const int r = access(req);
    if (r != 0) return Sv<EccPageRetirementInfo>(static_cast<QzmpReturn>(r));
    // With 8 entries asked for, a count of 3 written back yields 3 pages and a count of 12 yields
    // 8.
    const uint32_t n = std::min(getU32(req.data(), kRetiredCount), param.count);
    EccPageRetirementInfo info;
    info.pages.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = buf.get() + kRetiredEntryBytes * i;
        info.pages.push_back(EccRetiredPage{getU64(e, 0), getU64(e, 8)});
    }
    return Sv<EccPageRetirementInfo>(QZMP_OK, std::move(info));
}

Sv<EccPendingErrorInfo> MiscKernelAccessorV0::doQueryEccRetiredPagesPendingInfoV0(
    const QueryEccPendingErrorInfoParam &param) {
    // Of the 40 bytes of an entry, a 32-bit word at 0 and 64-bit words at 8 and 16 are used; bytes
    // 4 to 7 and 24 to 39 are skipped.
    constexpr size_t kPendingEntryBytes = 40;
    auto buf = entryBuffer(param.count, kPendingEntryBytes);
    if (!buf) return Sv<EccPendingErrorInfo>(QZMP_FAILURE);
    MkiGetEccRetiredPagesPendingInfoV0 req;
    // This request has no cause word, so the count sits at offset 0, not at 4 as in the retired
    // list.
    putU32(req.data(), kPendingCount, param.count);
    putU64(req.data(), kPendingBuffer, addressOf(buf.get()));
    const int r = access(req);
    if (r != 0) return Sv<EccPendingErrorInfo>(static_cast<QzmpReturn>(r));
    // The same cut as for the retired pages: the loop must not pass the number of entries
    // allocated above.
    const uint32_t n = std::min(getU32(req.data(), kPendingCount), param.count);
    EccPendingErrorInfo info;
    info.entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = buf.get() + kPendingEntryBytes * i;
        info.entries.push_back(EccPendingError{getU32(e, 0), getU64(e, 8), getU64(e, 16)});
    }
    return Sv<EccPendingErrorInfo>(QZMP_OK, std::move(info));
}

Sv<EccModeInfo> MiscKernelAccessorV0::doQueryEccModeV0() {
    MkiGetEccModeV0 req;
    const int r = access(req);
    if (r != 0) return Sv<EccModeInfo>(static_cast<QzmpReturn>(r));
    EccModeInfo m;
    // The reply packs both values into single bytes, while the request that sets the mode sends a
    // 32-bit word; the two layouts are not interchangeable.
    m.currentMode = static_cast<EccMode>(getU8(req.data(), 0));
    m.pendingFlag = getU8(req.data(), 1);
    return Sv<EccModeInfo>(QZMP_OK, m);
}

Sv<int32_t> MiscKernelAccessorV0::doSetEccModeV0(const EccMode &mode) {
    MkiSetEccModeV0 req;
    putU32(req.data(), 0, static_cast<uint32_t>(mode));
    return Sv<int32_t>(static_cast<QzmpReturn>(access(req)), 0);
}

Sv<P2pCapStatus> MiscKernelAccessorV0::doQueryP2pStatusV0(const QueryP2pStatusParam &param) {
    MkiGetP2pStatusV0 req;
    putU32(req.data(), kP2pFirst, static_cast<uint32_t>(param.localIntId));
    putU32(req.data(), kP2pSecond, static_cast<uint32_t>(param.peerIntId));
    putU32(req.data(), kP2pCapability, param.capability);
    const int r = access(req);
    // P2P_CAP_STATUS_0 is a filler on the failure paths and also a genuine answer for driver
    // status 0, so callers have to look at the return code first.
    if (r != 0) return Sv<P2pCapStatus>(static_cast<QzmpReturn>(r), P2P_CAP_STATUS_0);
    const uint32_t status = getU32(req.data(), kP2pStatus);
    const auto &m = p2pStatusMap();
    const auto it = m.find(status);
    // A status outside the table, such as 5, becomes a failure instead of being passed on as a
    // number the enum does not list.
    if (it == m.end()) {
        P0_LOGE << "unsupported status type " << static_cast<int32_t>(status);
        return Sv<P2pCapStatus>(QZMP_FAILURE, P2P_CAP_STATUS_0);
    }
    return Sv<P2pCapStatus>(QZMP_OK, it->second);
}

}  // namespace qzmp::linux_

#undef P0_LOGE
