// Protocol-1 commands of the device memory: usage, per-process usage,
// organisation, temperature and EDC counters.
#include <algorithm>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/reply_decoders.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v0/in_container.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/misc_kernel_accessor_v1.h"
#include "platform/cml/linux/ap/misc/mkis_protocol_v1/mkis_v1_log.h"

namespace qzmp::linux_ {

namespace {

// Per-process memory: 92-byte entries from offset 24.
constexpr size_t kProcMemEntries = 24;
// Entry i starts at 24 + 92 * i. The code decodes only the first 44 bytes of an entry, but the
// stride must cover all 92.
constexpr size_t kProcMemEntryBytes = 92;
// Upper bound for the entry count taken from the reply; 80 entries end at 24 + 80 * 92 = 7384.
constexpr uint32_t kProcMemSlots = 80;

// Memory temperature version 1: entries of four temperatures from offset 20.
constexpr size_t kMemTempEntries = 20;
// Four u32 values of 4 bytes each, which is why the inner loop of the version 1 query runs to 4.
constexpr size_t kMemTempEntryBytes = 16;

// Memory EDC version 1: 24 entries from offset 20, four u8 counts at 4..7.
constexpr size_t kEdcEntries = 20;
constexpr size_t kEdcEntryBytes = 16;
// With 16-byte entries from offset 20 the table ends at 20 + 24 * 16 = 404.
constexpr size_t kEdcEntryCount = 24;

}  // namespace

// The total is taken from the reply as its own field and is not computed from the four kinds, so
// code here does not guarantee that they add up to it.
Sv<MemoryUsage> MiscKernelAccessorV1::doQueryMemUsageV1() {
    MciGetDeviceMemUsageV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query memory usage, access error is " << static_cast<uint32_t>(ret);
        return Sv<MemoryUsage>(ret);
    }
    const uint8_t *d = req.data();
    MemoryUsage m;
    // Each field carries its own status next to that of the whole result, so a field can be marked
    // unsupported on its own, as doQueryDdrCapV1 does with the clock.
    m.usedTotal = Sv<uint64_t>(QZMP_OK, getU64(d, 0));
    m.usedKind1 = Sv<uint64_t>(QZMP_OK, getU64(d, 8));
    m.usedKind2 = Sv<uint64_t>(QZMP_OK, getU64(d, 16));
    m.usedKind3 = Sv<uint64_t>(QZMP_OK, getU64(d, 24));
    m.usedKind4 = Sv<uint64_t>(QZMP_OK, getU64(d, 32));
    return Sv<MemoryUsage>(QZMP_OK, std::move(m));
}

Sv<ProcMemUsageMap> MiscKernelAccessorV1::doQueryProcMemStateV3() {
    MciGetProcessLevelMemV3 req;
    initCommandFrame(req);
    // The container flag goes to offset 4, not 0 as in the reset command, because offset 0 is
    // where the reply's entry count is read.
    putU32(req.data(), 4, isInContainer() ? 1u : 0u);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query process memory usage, access error is " << static_cast<uint32_t>(ret);
        return Sv<ProcMemUsageMap>(ret);
    }
    const uint8_t *d = req.data();
    const uint32_t n = std::min(getU32(d, 0), kProcMemSlots);
    ProcMemUsageMap out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *e = d + kProcMemEntries + kProcMemEntryBytes * i;
        const uint32_t pid = getU32(e, 0);
        // Slots with pid 0 are skipped, and for a repeated pid the first entry wins without
        // summing. Pids 7, 0, 7 therefore give one record, so the map can be smaller than the
        // reported count.
        if (pid == 0 || out.count(pid)) continue;
        ProcessMemoryUsage p;
        p.pid = Sv<uint32_t>(QZMP_OK, pid);
        p.usedTotal = Sv<uint64_t>(QZMP_OK, getU64(e, 4));
        p.usedKind1 = Sv<uint64_t>(QZMP_OK, getU64(e, 12));
        p.usedKind2 = Sv<uint64_t>(QZMP_OK, getU64(e, 20));
        p.usedKind3 = Sv<uint64_t>(QZMP_OK, getU64(e, 28));
        p.usedKind4 = Sv<uint64_t>(QZMP_OK, getU64(e, 36));
        out.emplace(pid, std::move(p));
    }
    return Sv<ProcMemUsageMap>(QZMP_OK, std::move(out));
}

Sv<MemorySpec> MiscKernelAccessorV1::doQueryDdrCapV1() {
    // The range test relies on the numeric order of the DEV_ARCH constants. A new constant placed
    // between the two ends would be accepted without further change.
    if (devArch < DEV_ARCH_LORM || devArch > DEV_ARCH_JD1) return Sv<MemorySpec>(QZMP_NOT_SUPPORTED);
    MciGetDdrConfInfoV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query ddr cap, access error is " << static_cast<uint32_t>(ret);
        return Sv<MemorySpec>(ret);
    }
    const uint8_t *d = req.data();
    MemorySpec m;
    m.channelCount = Sv<uint8_t>(QZMP_OK, getU8(d, 9));
    // The width is not read from the reply; it follows from the architecture alone, 64 for LORM
    // and 32 for the others the range test lets through.
    m.channelWidth = Sv<uint32_t>(QZMP_OK, devArch == DEV_ARCH_LORM ? 64u : 32u);
    m.size = Sv<uint64_t>(QZMP_OK, getU64(d, 0));
    // Only LORM gets a clock, a u16 scaled by one million: 1600 becomes 1600000000. The product
    // needs 64 bits, as the largest input, 65535, gives 65535000000. For the other architectures
    // the field says QZMP_NOT_SUPPORTED while the whole result is still QZMP_OK, so callers must
    // check the field's own status.
    if (devArch == DEV_ARCH_LORM)
        m.clock = Sv<uint64_t>(QZMP_OK, static_cast<uint64_t>(getU16(d, 14)) * 1000000ull);
    else
        m.clock = Sv<uint64_t>(QZMP_NOT_SUPPORTED, 0);
    return Sv<MemorySpec>(QZMP_OK, std::move(m));
}

// Returns one number, the highest of all readings in the entries the architecture uses: 8 entries
// or 32 readings on WB1, 12 entries or 48 readings on WB2. Other architectures are refused before
// a command is sent.
Sv<uint32_t> MiscKernelAccessorV1::doQueryMemoryTemperatureV1() {
    size_t used = 0;
    if (devArch == DEV_ARCH_WB1)
        used = 8;
    else if (devArch == DEV_ARCH_WB2)
        used = 12;
    else {
        MKIS_V1_LOGE << "device arch " << devArch << " not support query memory temperature";
        return Sv<uint32_t>(QZMP_NOT_SUPPORTED, 0);
    }
    MciGetMemTemperV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query memory temperature, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    // Starting from 0 is enough since the readings are unsigned; if they are all 0, the result is
    // 0 with QZMP_OK.
    uint32_t hottest = 0;
    for (size_t i = 0; i < used; ++i)
        for (size_t k = 0; k < 4; ++k)
            hottest = std::max(hottest, getU32(req.data(), kMemTempEntries + kMemTempEntryBytes * i + 4 * k));
    return Sv<uint32_t>(QZMP_OK, hottest);
}

// Unlike version 1 it has no architecture check and expects a single value at offset 0, so no
// maximum has to be formed here.
Sv<uint32_t> MiscKernelAccessorV1::doQueryMemoryTemperatureV2() {
    MciGetMemTemperV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query memory temperature, access error is " << static_cast<uint32_t>(ret);
        return Sv<uint32_t>(ret);
    }
    // The raw value cannot be returned before its unit is settled. The integer division below
    // drops the fraction, so on JD1 a raw 45999 gives 45.
    const uint32_t raw = getU32(req.data(), 0);
    // JD1 reports thousandths of a degree.
    return Sv<uint32_t>(QZMP_OK, devArch >= DEV_ARCH_JD1 ? raw / 1000 : raw);
}

// Version 1 replies with a table of small counts that decodeMemoryEdc turns into a MemoryEdc. The
// last argument, 4, is the offset of the count bytes inside an entry, so it must change together
// with the entry layout.
Sv<MemoryEdc> MiscKernelAccessorV1::doQueryMemEdcV1() {
    if (devArch <= DEV_ARCH_WB1) return Sv<MemoryEdc>(QZMP_NOT_SUPPORTED);
    MciGetMemEdcV1 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query memory edc counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<MemoryEdc>(ret);
    }
    return Sv<MemoryEdc>(QZMP_OK, decodeMemoryEdc(req.data(), kEdcEntries, kEdcEntryCount, kEdcEntryBytes, 4));
}

Sv<MemoryEdc> MiscKernelAccessorV1::doQueryMemEdcV2() {
    // Same gate as in version 1: WB1 and the architectures ordered before it are refused without
    // sending a command.
    if (devArch <= DEV_ARCH_WB1) return Sv<MemoryEdc>(QZMP_NOT_SUPPORTED);
    MciGetMemEdcV2 req;
    initCommandFrame(req);
    const QzmpReturn ret = access(req);
    if (ret != QZMP_OK) {
        MKIS_V1_LOGE << "failed to query memory edc counter, access error is " << static_cast<uint32_t>(ret);
        return Sv<MemoryEdc>(ret);
    }
    const uint8_t *d = req.data();
    MemoryEdc e;
    // Version 2 delivers four ready u32 counters in a row at 0, 4, 8 and 12, so no table has to be
    // decoded.
    e.edcCounter0 = Sv<uint32_t>(QZMP_OK, getU32(d, 0));
    e.edcCounter1 = Sv<uint32_t>(QZMP_OK, getU32(d, 4));
    e.edcCounter2 = Sv<uint32_t>(QZMP_OK, getU32(d, 8));
    e.edcCounter3 = Sv<uint32_t>(QZMP_OK, getU32(d, 12));
    return Sv<MemoryEdc>(QZMP_OK, std::move(e));
}

}  // namespace qzmp::linux_
