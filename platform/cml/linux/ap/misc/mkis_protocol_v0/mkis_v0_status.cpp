// Protocol-0 requests of the GPU's status, its memory usage and the per-process
// use of memory and GPU time.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/misc_kernel_accessor_v0.h"
#include "sdk/log.h"

// Its lines name the accessor's source, as all of its requests do, and the
// do-function that asked (`FN`, where a helper logs for it).
#define P0_LOGE_FOR(FN) QZ_LOG_AT("misc_kernel_accessor_v0.cpp", __LINE__, (FN), ::qzsdk::LOG_ERROR)
#define P0_LOGE P0_LOGE_FOR(__func__)

namespace qzmp::linux_ {

namespace {

// Device status: the reply counts only when the health word is 1.
constexpr size_t kStatusHealth = 12;
constexpr size_t kStatusHwrEvents = 40;
constexpr size_t kStatusGpuUtil = 68;
constexpr size_t kStatusEngine0 = 72;
constexpr size_t kStatusEngine2 = 76;
constexpr size_t kStatusEngine3 = 80;
constexpr size_t kStatusEngine1 = 84;
constexpr uint32_t kHealthy = 1;
static_assert(kStatusGpuUtil + 4 <= MkiGetDeviceStatusV0::kSize);
static_assert(kStatusEngine1 + 4 <= MkiGetDeviceStatusV1::kSize);

// Both per-process replies hold 80 entries.
constexpr uint32_t kProcSlots = 80;

// Per-process memory, per record version.
struct ProcMemLayout {
    size_t countAt;
    size_t entriesAt;
    size_t entryBytes;
    bool wideCounters;
    size_t counters[4];  // counters 1 to 4, in record order
};
constexpr size_t kProcMemPid = 8;
constexpr ProcMemLayout kProcMemV0{4, 8, 184, false, {124, 132, 108, 92}};
constexpr ProcMemLayout kProcMemV1{4, 8, 192, false, {124, 132, 108, 92}};
constexpr ProcMemLayout kProcMemV2{8, 16, 112, true, {48, 64, 32, 16}};

// Per-process GPU time: connect (phase 0) until the driver reports 1, then read
// (phase 2) with the same record.
constexpr size_t kUtilPhase = 0;
constexpr size_t kUtilContainer = 4;
constexpr size_t kUtilLastSeen = 24;
constexpr size_t kUtilConnect = 32;
constexpr size_t kUtilCount = 44;
constexpr size_t kUtilEntries = 48;
constexpr size_t kUtilEntryBytes = 40;
constexpr uint32_t kPhaseConnect = 0;
constexpr uint32_t kPhaseRead = 2;
constexpr uint32_t kConnected = 1;
constexpr int kConnectAttempts = 5;
// Utilisation values 1 to 6, by entry byte.
constexpr size_t kUtilBytes[6] = {32, 26, 25, 27, 28, 31};

Sv<float> utilOf(uint32_t word) { return Sv<float>(QZMP_OK, static_cast<float>(word)); }

// Device status of either record version; version 1 adds the engines'
// utilisation.  `fn` is the do-function the log line names.
template <typename R>
Sv<GpuStatus> queryGpuStatus(MiscKernelAccessorV0 &acc, bool withEngines, const char *fn) {
    R req;
    const int r = acc.access(req);
    if (r != 0) return Sv<GpuStatus>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req.data();
    const uint32_t health = getU32(d, kStatusHealth);
    if (health != kHealthy) {
        P0_LOGE_FOR(fn) << "health status value is " << static_cast<int32_t>(health);
        return Sv<GpuStatus>(QZMP_FAILURE);
    }
    GpuStatus s;
    s.gpuUtil = utilOf(getU32(d, kStatusGpuUtil));
    if (withEngines) {
        s.engineUtil0 = utilOf(getU32(d, kStatusEngine0));
        s.engineUtil1 = utilOf(getU32(d, kStatusEngine1));
        s.engineUtil2 = utilOf(getU32(d, kStatusEngine2));
        s.engineUtil3 = utilOf(getU32(d, kStatusEngine3));
        s.engineUtil1Copy = s.engineUtil1;
    }
    s.hwrEventCounter.set(getU32(d, kStatusHwrEvents));
    return Sv<GpuStatus>(QZMP_OK, std::move(s));
}

template <typename R>
ProcMemUsageMap decodeProcMem(R &req, const ProcMemLayout &lay) {
    uint8_t *d = req.data();
    if (getU32(d, lay.countAt) > kProcSlots) putU32(d, lay.countAt, kProcSlots);
    const uint32_t n = getU32(d, lay.countAt);
    ProcMemUsageMap out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + lay.entriesAt + lay.entryBytes * i;
        const uint32_t pid = getU32(e, kProcMemPid);
        if (pid == 0 || out.count(pid) != 0) continue;
        uint64_t c[4];
        for (size_t k = 0; k < 4; ++k)
            c[k] = lay.wideCounters ? getU64(e, lay.counters[k]) : getU32(e, lay.counters[k]);
        ProcessMemoryUsage u;
        u.pid.set(pid);
        u.usedKind1.set(c[0]);
        u.usedKind2.set(c[1]);
        u.usedKind3.set(c[2]);
        u.usedKind4.set(c[3]);
        u.usedTotal.set(c[0] + c[1] + c[2] + c[3]);
        out.emplace(pid, std::move(u));
    }
    return out;
}

// The per-process records are large: each call takes its own, zeroed, from the
// heap, and tells the driver in bits 0-1 of byte 0 whether it runs in a container.
template <typename R>
Sv<ProcMemUsageMap> queryProcMem(MiscKernelAccessorV0 &acc, const ProcMemLayout &lay) {
    auto req = std::make_unique<R>();
    uint8_t *d = req->data();
    d[0] = static_cast<uint8_t>((d[0] & ~0x3u) | (isInContainer() ? 1u : 0u));
    const int r = acc.access(*req);
    if (r != 0) return Sv<ProcMemUsageMap>(static_cast<QzmpReturn>(r));
    return Sv<ProcMemUsageMap>(QZMP_OK, decodeProcMem(*req, lay));
}

}  // namespace

Sv<GpuStatus> MiscKernelAccessorV0::doQueryGpuStatusV0() {
    return queryGpuStatus<MkiGetDeviceStatusV0>(*this, false, __func__);
}

Sv<GpuStatus> MiscKernelAccessorV0::doQueryGpuStatusV1() {
    return queryGpuStatus<MkiGetDeviceStatusV1>(*this, true, __func__);
}

Sv<MemoryUsage> MiscKernelAccessorV0::doQueryMemoryUsageV0() {
    MkiGetDeviceMemUsageV0 req;
    const int r = access(req);
    if (r != 0) return Sv<MemoryUsage>(static_cast<QzmpReturn>(r));
    const uint8_t *d = req.data();
    MemoryUsage m;
    m.usedKind1.set(getU64(d, 64));
    m.usedKind2.set(getU64(d, 80));
    m.usedKind3.set(getU64(d, 32));
    m.usedKind4.set(getU64(d, 0));
    m.usedTotal.set(m.usedKind1.value + m.usedKind2.value + m.usedKind3.value + m.usedKind4.value);
    return Sv<MemoryUsage>(QZMP_OK, std::move(m));
}

Sv<ProcMemUsageMap> MiscKernelAccessorV0::doQueryProcessMemoryV0() {
    return queryProcMem<MkiGetProcessLevelMemV0>(*this, kProcMemV0);
}

Sv<ProcMemUsageMap> MiscKernelAccessorV0::doQueryProcessMemoryV1() {
    return queryProcMem<MkiGetProcessLevelMemV1>(*this, kProcMemV1);
}

Sv<ProcMemUsageMap> MiscKernelAccessorV0::doQueryProcessMemoryV2() {
    return queryProcMem<MkiGetProcessLevelMemV2>(*this, kProcMemV2);
}

// A driver that answers every connect request but never reports itself
// connected gives a failure: an empty map would read as "no process uses the GPU".
Sv<ProcGpuUtilMap> MiscKernelAccessorV0::doQueryProcGpuUtilV0(const QueryProcGpuUtilParam &param) {
    auto req = std::make_unique<MkiGetProcessGpuUtilV0>();
    uint8_t *d = req->data();
    putU32(d, kUtilPhase, kPhaseConnect);
    putU32(d, kUtilContainer, isInContainer() ? 1u : 0u);
    putU64(d, kUtilLastSeen, param.selector);
    int r = 1;
    bool connected = false;
    for (int i = 0; i < kConnectAttempts && !connected; ++i) {
        r = access(*req);
        connected = r == 0 && getU32(d, kUtilConnect) == kConnected;
    }
    if (!connected) {
        P0_LOGE << "accessError value is " << r << " connect status is "
                << static_cast<int32_t>(getU32(d, kUtilConnect));
        return Sv<ProcGpuUtilMap>(r != 0 ? static_cast<QzmpReturn>(r) : QZMP_FAILURE);
    }
    putU32(d, kUtilPhase, kPhaseRead);
    r = access(*req);
    if (r != 0) {
        P0_LOGE << "failed to query process gpu utilization, access error is " << r;
        return Sv<ProcGpuUtilMap>(static_cast<QzmpReturn>(r));
    }
    const uint32_t n = std::min(getU32(d, kUtilCount), kProcSlots);
    ProcGpuUtilMap out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + kUtilEntries + kUtilEntryBytes * i;
        const uint32_t pid = getU32(e, 0);
        if (pid == 0 || out.count(pid) != 0) continue;
        ProcessGpuUtil u;
        u.pid.set(pid);
        Sv<float> *vals[6] = {&u.util1, &u.util2, &u.util3, &u.util4, &u.util5, &u.util6};
        for (size_t k = 0; k < 6; ++k) *vals[k] = utilOf(e[kUtilBytes[k]]);
        out.emplace(pid, std::move(u));
    }
    return Sv<ProcGpuUtilMap>(QZMP_OK, std::move(out));
}

}  // namespace qzmp::linux_

#undef P0_LOGE
#undef P0_LOGE_FOR
