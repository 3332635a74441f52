// Protocol-1 commands of the GPU's status: utilisation, per-process
// utilisation, hardware error counters, performance state and capabilities.
#include <algorithm>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// Shared by both versions, whose common fields lie at the same offsets. The engine values are not
// in numeric order on the wire: number 1 comes at offset 20, behind 2 and 3 at 12 and 16.
GpuStatus decodeGpuStatus(const uint8_t *d, bool withExtra) {
    auto util = [d](size_t off) { return Sv<float>(QZMP_OK, static_cast<float>(getU32(d, off))); };
    GpuStatus s;
    s.gpuUtil = util(0);
    s.engineUtil0 = util(4);
    s.engineUtil2 = util(12);
    s.engineUtil3 = util(16);
    s.engineUtil1 = util(20);
    s.engineUtil1Copy = s.engineUtil1;
    // Without the extra value the field keeps its default state, so a caller can tell "not
    // reported" from a utilisation of zero only by that state.
    if (withExtra) s.extraUtil = util(24);
    s.hwrEventCounter = Sv<uint32_t>(QZMP_OK, getU32(d, 40));
    return s;
}

// Either version of the GPU's status; version 3 adds one more utilisation.
// `fn` is the do-function the log line names.
template <typename R>
Sv<GpuStatus> queryGpuStatus(MiscKernelAccessorV1 &acc, bool withExtra, const char *fn) {
    // The frame type carries the version: the two instances differ in R and in the flag handed to
    // the decoder.
    R req;
    initCommandFrame(req);
    const QzmpReturn ret = acc.access(req);
    if (ret != QZMP_OK) {
        // The name is passed in because __func__ would give this helper's name for both versions.
        MKIS_V1_LOGE_FOR(fn) << "failed to query gpu status, access error is " << static_cast<uint32_t>(ret);
        return Sv<GpuStatus>(ret);
    }
    return Sv<GpuStatus>(QZMP_OK, decodeGpuStatus(req.data(), withExtra));
}

// Per-process utilisation: process entries of 60 bytes from offset 56.
constexpr size_t kProcUtilCount = 36;
// The connect status at offset 32 and the process count at offset 36 belong to the same frame; the
// first is read after phase 0, the second after phase 2.
constexpr size_t kProcUtilConnect = 32;
constexpr size_t kProcUtilEntries = 56;
// This is the distance between entries, not the amount read: the decoder uses at most the first 32
// bytes of each.
constexpr size_t kProcUtilEntryBytes = 60;
// The upper bound for the driver's count. The entries then end at 56 + 80 * 60 = 4856, so the data
// of both frame versions must hold at least that many bytes.
constexpr uint32_t kProcUtilSlots = 80;
constexpr int kProcUtilAttempts = 5;

// Phase 0, repeated until the driver is ready: the state of the last attempt
// and the connect status it left.
template <typename R>
QzmpReturn connectProcUtil(MiscKernelAccessorV1 &acc, R &req, const QueryProcGpuUtilParam &param, uint32_t &connect) {
    // The frame is set up once, before the loop. Each further attempt sends it again as the
    // previous access left it.
    initCommandFrame(req);
    putU32(req.data(), 0, 0);
    // Tells the driver whether the caller runs inside a container.
    putU32(req.data(), 4, isInContainer() ? 1u : 0u);
    putU64(req.data(), 24, param.selector);
    QzmpReturn ret = QZMP_FAILURE;
    for (int i = 0; i < kProcUtilAttempts; ++i) {
        ret = acc.access(req);
        // Read even when the access failed, so that the caller can log the status together with
        // the error.
        connect = getU32(req.data(), kProcUtilConnect);
        // Both conditions are needed to stop early, so a failed access is retried just like a
        // driver that is not ready. The attempts follow each other without a pause. Leaving the
        // loop does not show which case ended it, so the caller tests both again.
        if (ret == QZMP_OK && connect == 1) break;
    }
    return ret;
}

// Builds the map from the table of entries, keyed by process id. The result may hold fewer entries
// than the driver counted.
ProcGpuUtilMap decodeProcUtil(const uint8_t *d, bool withUtil7) {
    // The count comes from the reply and is limited before it steers any read. A count of 100 is
    // handled as 80, and the last entry then starts at 56 + 79 * 60 = 4796.
    const uint32_t n = std::min(getU32(d, kProcUtilCount), kProcUtilSlots);
    ProcGpuUtilMap out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + kProcUtilEntries + kProcUtilEntryBytes * i;
        const uint32_t pid = getU32(e, 0);
        // An entry with process id 0 is skipped, and for a repeated id the first entry wins. Ids
        // 12, 0, 12 give one entry with the values of the first 12.
        if (pid == 0 || out.count(pid)) continue;
        auto util = [e](size_t off) { return Sv<float>(QZMP_OK, static_cast<float>(getU32(e, off))); };
        ProcessGpuUtil u;
        u.pid = Sv<uint32_t>(QZMP_OK, pid);
        u.util1 = util(4);
        u.util2 = util(8);
        u.util3 = util(12);
        u.util4 = util(16);
        u.util5 = util(20);
        u.util6 = util(24);
        // Version 1 leaves util7 in its default state, since its entries are not read beyond
        // offset 27.
        if (withUtil7) u.util7 = util(28);
        out.emplace(pid, std::move(u));
    }
    return out;
}

// Either version of the per-process utilisation: connect, then read (phase 2)
// with the same frame; version 2 adds a seventh value.  A driver that never
// reports ready gives a failure: an empty map would read as "no process uses
// the GPU".  `fn` is the do-function the log lines name.
template <typename R>
Sv<ProcGpuUtilMap> queryProcUtil(MiscKernelAccessorV1 &acc, const QueryProcGpuUtilParam &param, bool withUtil7,
                                 const char *fn) {
    R req;
    uint32_t connect = 0;
    QzmpReturn ret = connectProcUtil(acc, req, param, connect);
    if (ret != QZMP_OK || connect != 1) {
        MKIS_V1_LOGE_FOR(fn) << "accRet value is " << static_cast<uint32_t>(ret) << " connect status is " << connect;
        // An access can succeed while the connect status is still 0. Passing its QZMP_OK on would
        // look like a result, so QZMP_FAILURE takes its place.
        return Sv<ProcGpuUtilMap>(ret != QZMP_OK ? ret : QZMP_FAILURE);
    }
    // Only the phase word changes. The frame must not be initialised again here, as the read goes
    // out with what the connect phase left in it.
    putU32(req.data(), 0, 2);
    ret = acc.access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE_FOR(fn) << "failed to query process gpu utilization, access error is "
                             << static_cast<uint32_t>(ret);
        return Sv<ProcGpuUtilMap>(ret);
    }
    return Sv<ProcGpuUtilMap>(QZMP_OK, decodeProcUtil(req.data(), withUtil7));
}

// GPU capability version 2 holds per-unit bytes from offset 5 to its end.
constexpr size_t kGpuCapV2Units = 5;

}  // namespace

Sv<GpuStatus> MiscKernelAccessorV1::doQueryGpuStatusV2() {
    return queryGpuStatus<MciGetDeviceStatusV2>(*this, false, __func__);
}

Sv<GpuStatus> MiscKernelAccessorV1::doQueryGpuStatusV3() {
    return queryGpuStatus<MciGetDeviceStatusV3>(*this, true, __func__);
}

Sv<ProcGpuUtilMap> MiscKernelAccessorV1::doQueryProcGpuUtilV1(const QueryProcGpuUtilParam &param) {
    return queryProcUtil<MciGetProcessGpuUtilV1>(*this, param, false, __func__);
}

Sv<ProcGpuUtilMap> MiscKernelAccessorV1::doQueryProcGpuUtilV2(const QueryProcGpuUtilParam &param) {
    return queryProcUtil<MciGetProcessGpuUtilV2>(*this, param, true, __func__);
}

// The counter type is sent as a 64-bit value. The returned 0 carries no information; the state
// alone tells whether the reset was accepted.
Sv<int32_t> MiscKernelAccessorV1::doResetGpuHwErrorCountsV1(const ResetGpuHwErrorCountsParam &param) {
    MciResetGpuHwErrorCountsV1 req;
    initCommandFrame(req);
    putU64(req.data(), 0, param.counterType);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to reset hwr error counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<uint32_t> MiscKernelAccessorV1::doQueryPstateV0() {
    MciGetPstateV0 req;
    initCommandFrame(req);
    // The word at offset 0 is both request and answer. It goes out with all bits set, and a reply
    // that did not write it would come back as 0xFFFFFFFF with state QZMP_OK.
    putU32(req.data(), 0, 0xFFFFFFFFu);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query perf state, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    return Sv<uint32_t>(QZMP_OK, getU32(req.data(), 0));
}

// Sends the wanted state as given, with no range check here; a refusal shows up as the state of
// the access.
Sv<int32_t> MiscKernelAccessorV1::doSetPstateV0(const SetPerfStateParam &param) {
    MciSetPstateV0 req;
    initCommandFrame(req);
    putU32(req.data(), 0, param.perfState);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to set perf state, access error is " << static_cast<uint32_t>(ret);
        return Sv<int32_t>(ret);
    }
    return Sv<int32_t>(QZMP_OK, 0);
}

Sv<GpuSpec> MiscKernelAccessorV1::doQueryGpuCapV1() {
    // A range test on the enumerators: it depends on LORM being the lowest and JD1 the highest
    // supported value, so a new architecture's place in the enum matters.
    if (devArch < DEV_ARCH_LORM || devArch > DEV_ARCH_JD1) return Sv<GpuSpec>(QZMP_NOT_SUPPORTED);
    MciGetGpuConfInfoV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query gpu cap, access error is " << static_cast<uint32_t>(ret);
        return Sv<GpuSpec>(ret);
    }
    const uint8_t *d = req.data();
    GpuSpec s;
    s.capByte = Sv<uint8_t>(QZMP_OK, getU8(d, 0));
    // A single byte on the wire, widened to the field's 16 bits; the same holds for mpxCount
    // below.
    s.capWord = Sv<uint16_t>(QZMP_OK, getU8(d, 1));
    s.mpxCount = Sv<uint16_t>(QZMP_OK, getU8(d, 2));
    // The 16-bit number is scaled by a million in 64 bits: 1800 gives 1800000000, and 65535 gives
    // 65535000000, which would not fit into 32 bits.
    s.maxClock = Sv<uint64_t>(QZMP_OK, static_cast<uint64_t>(getU16(d, 3)) * 1000000ull);
    return Sv<GpuSpec>(QZMP_OK, std::move(s));
}

// Unlike version 1 it does not fill capByte and capWord, which keep their default state. The count
// and the clock are at the same offsets as there.
Sv<GpuSpec> MiscKernelAccessorV1::doQueryGpuCapV2() {
    MciGetGpuConfInfoV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query gpu cap, access error is " << static_cast<uint32_t>(ret);
        return Sv<GpuSpec>(ret);
    }
    const uint8_t *d = req.data();
    const uint8_t units = getU8(d, 2);
    GpuSpec s;
    s.mpxCount = Sv<uint16_t>(QZMP_OK, units);
    s.maxClock = Sv<uint64_t>(QZMP_OK, static_cast<uint64_t>(getU16(d, 3)) * 1000000ull);
    // On WB2 and the architectures before it in the enum, coreSpecs stays in its default state and
    // is not an empty list marked as good.
    if (devArch > DEV_ARCH_WB2) {
        // The data holds 39 per-unit bytes; a larger count is cut to them.
        const size_t n = std::min<size_t>(units, MciGetGpuConfInfoV2::kDataBytes - kGpuCapV2Units);
        // mpxCount above keeps the uncut number. With 64 units it says 64 while this list has 39
        // entries, so code walking the list must use the list's own size.
        std::vector<GpuCoreSpec> cores;
        cores.reserve(n);
        for (size_t i = 0; i < n; ++i) cores.push_back(GpuCoreSpec{getU8(d, kGpuCapV2Units + i)});
        s.coreSpecs = Sv<std::vector<GpuCoreSpec>>(QZMP_OK, std::move(cores));
    }
    return Sv<GpuSpec>(QZMP_OK, std::move(s));
}

}  // namespace qzmp::linux_
