/*
 * Turns video-engine queries into DRM ioctls on a render node and decodes the raw replies into
 * state-carrying results. A versioned getter picks a request tag and a shared template; the
 * template fills a payload, infoRequest wraps it in a record or a descriptor, and access sends it
 * through the retrying ioctl. mkisList learns the interfaces and may set the spec version, which
 * postInit then uses to load the core table, so that is the order to call them in. The per-core
 * queries size their answers from that table and give no cores while it is empty.
 */
#include "platform/cml/linux/ap/render/render_kernel_accessor.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "sdk/log.h"
#include "sdk/wire_bytes.h"

namespace qzmp::linux_ {

namespace {

// Takes the function name as an argument, so a template shared by several versions logs under the
// name of the getter that called it.
#define QZ_RENDER_LOG(func, level) QZ_LOG_AT(__FILE_NAME__, __LINE__, (func), (level))

// Gives no 0x prefix; the caller writes it. 24 characters hold the 16 digits of a 64-bit value and
// the terminator.
std::string hexLower(unsigned long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

// Payload layout, the same in the 160-byte record (from its offset 8) and in
// the reply buffer of the request descriptor.
constexpr size_t kRecordPayloadAt = 8;
// 160 - 8 = 152 bytes of payload.
constexpr size_t kRecordPayloadBytes = kVpuInfoRecordBytes - kRecordPayloadAt;
// Byte 0 of a spec reply holds the core count; the entries start at the next 4-byte boundary.
constexpr size_t kSpecEntriesAt = 4;
constexpr size_t kSpecEntryBytes = 8;
constexpr size_t kMetricsCoreAt = 0;
constexpr size_t kMetricsInstanceAt = 4;
constexpr size_t kMetricsOwnerAt = 8;
// Five 32-bit words at 12, 16, 20, 24 and 28, which end where the codec word begins.
constexpr size_t kMetricsWordsAt = 12;
constexpr size_t kMetricsCodecAt = 32;
constexpr size_t kStatesVgpuFlagAt = 0;
constexpr size_t kStatesVgpuIdAt = 4;
constexpr size_t kStatesCoreAt = 8;
// One 64-bit mask per core in the all-cores form, or up to 16 masks of a single core in the
// per-core form.
constexpr size_t kStatesMasksAt = 24;
// 16 words of 64 bits cover 1024 instances of a core.
constexpr uint32_t kMaskWordsPerCore = 16;

// Reply buffer sizes of the descriptor form.
constexpr size_t kUtilBufferBytes = 64;
// Room for 32 clock values of 4 bytes; the utilization buffer above holds 16.
constexpr size_t kClockBufferBytes = 128;
// 4 + 16 * 8: the count and 16 core entries.
constexpr size_t kSpecBufferBytes = 132;
// Ends right after the codec word: 32 + 4.
constexpr size_t kMetricsBufferBytes = 36;
// 24 + 16 * 8, the same size as the payload of the 160-byte record.
constexpr size_t kStatesBufferBytes = 152;

// Descriptor fields.
constexpr size_t kDescStatusAt = 4;
// Carries the buffer size to the driver and the reply length back.
constexpr size_t kDescSizeAt = 8;
constexpr size_t kDescAddressAt = 32;

// List page fields.
constexpr size_t kPageStartAt = 0;
// Carries the number of slots offered to the driver and the number of entries filled back.
constexpr size_t kPageCountAt = 4;
constexpr size_t kPageEntriesAt = 8;
// Id at 0 and version at 4 of each entry. A full page is 8 + 20 * 16 = 328 bytes, which is
// kMkisListPageBytes.
constexpr size_t kPageEntryBytes = 16;

// Owner words from here up mark the sessions of virtual GPUs.
constexpr uint32_t kVgpuOwnerBase = 0xFF000000u;

// Request results of infoRequest.
constexpr int kInfoOk = 0;
// Stands for a refused ioctl and also for a reply length above the buffer size.
constexpr int kInfoAccessFailed = 1;
constexpr int kInfoStatusFailed = 2;

// Builds an entry from a driver reply as well as from the fixed tables of version 0, so both kinds
// of core table have every field set.
VpuCoreSpecData specOf(uint32_t type, uint32_t threads, uint32_t instances, uint32_t maxClock) {
    VpuCoreSpecData c;
    c.type.set(static_cast<VpuCoreType>(type));
    c.threadCount.set(threads);
    c.maxInstanceCount.set(instances);
    c.maxClock.set(maxClock);
    return c;
}

// Decides between the two wire forms at compile time. A new tag that passes its payload by address
// has to be named here, or it is sent as a 160-byte record.
template <typename T>
constexpr bool kDescriptorForm = std::is_same_v<T, RkiGetVpuInfoV2>;

}  // namespace

// A null `io` falls back to the host's kernel interface. The core table stays empty until postInit
// succeeds.
RenderKernelAccessor::RenderKernelAccessor(int fd, uint32_t vgpuId, uint32_t arch, std::shared_ptr<KernelIo> io)
    : fd_(fd), arch_(arch), vgpuId_(vgpuId), io_(io ? std::move(io) : Host::kernelIo()) {}

RenderKernelAccessor::~RenderKernelAccessor() = default;

int drmIoctlRetry(KernelIo &io, int fd, unsigned long request, void *arg) {
    unsigned eagains = 0;
    for (;;) {
        const int ret = io.ioctl(fd, request, arg);
        if (ret != -1) return ret;
        const int err = errno;
        // An interrupted call is repeated without counting towards the EAGAIN limit.
        if (err == EINTR) continue;
        // With a limit of 100 the request goes out at most 101 times, leaving aside repeats after
        // EINTR.
        if (err != EAGAIN || eagains >= kDrmEagainRetries) return ret;
        // A kernel that keeps asking for a retry is given a short pause, and
        // after a bounded number of attempts the request counts as failed.
        ++eagains;
        // One millisecond per pause, so about 0.1 s in all before giving up. A pause cut short by
        // a signal only brings the next attempt forward, hence the ignored result.
        const timespec pause{0, kDrmEagainPauseNs};
        (void)io.nanosleep(&pause, nullptr);
        // The pause can overwrite errno, so the value the ioctl left is put back.
        errno = err;
    }
}

// The namespace qualifier is needed: inside the class the plain name finds this member, which
// hides the free function.
int RenderKernelAccessor::drmIoctlRetry(int fd, unsigned long request, void *arg) {
    return linux_::drmIoctlRetry(*io_, fd, request, arg);
}

template <typename T>
int RenderKernelAccessor::access(uint8_t *record) {
    if (fd_ < 0) {
        QZ_LOGE << "access<" << T::kName << "fd is invalid !";
        return 1;
    }
    // Any result other than 0 counts as a failure, a positive one too.
    const int ret = drmIoctlRetry(fd_, T::kRequest, record);
    if (ret == 0) return 0;
    // Copied before logging, which may itself change errno.
    const int err = errno;
    QZ_LOGE << "access<" << T::kName << "> ioctl return error = " << static_cast<int32_t>(ret)
            << ", errno = " << static_cast<int32_t>(err) << ", ioctl:0x" << hexLower(T::kRequest);
    return 1;
}

// The template's body is in this source file, so other sources can link against access only for
// the tags instantiated here.
template int RenderKernelAccessor::access<RkiGetVpuInfoV0>(uint8_t *);
template int RenderKernelAccessor::access<RkiGetVpuInfoV1>(uint8_t *);
template int RenderKernelAccessor::access<RkiGetVpuInfoV2>(uint8_t *);
template int RenderKernelAccessor::access<RkiMkisList>(uint8_t *);

// `payload` goes both ways: it holds the request's input on entry and the reply on success. The
// descriptor form hands its address to the driver, while the record form copies it in and out.
template <typename T>
int RenderKernelAccessor::infoRequest(uint32_t infoType, std::vector<uint8_t> &payload, size_t bufferBytes,
                                      uint32_t okStatus, const char *func) {
    if constexpr (kDescriptorForm<T>) {
        // Keeps input the caller has already written and zeroes only added bytes. It must come
        // before the address is taken below, since resizing can move the buffer.
        payload.resize(bufferBytes, 0);
        uint8_t desc[kVpuRequestDescBytes] = {};
        qzsdk::putU32(desc, 0, infoType);
        qzsdk::putU32(desc, kDescSizeAt, static_cast<uint32_t>(bufferBytes));
        qzsdk::putU64(desc, kDescAddressAt, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload.data())));
        if (access<T>(desc) != 0) return kInfoAccessFailed;
        // With okStatus 1, statuses 0 and 1 pass and 2 fails.
        if (qzsdk::getU32(desc, kDescStatusAt) > okStatus) return kInfoStatusFailed;
        // The size field now holds the reply length. It is only checked against the buffer:
        // `payload` keeps its full size when the reply is shorter.
        const uint32_t length = qzsdk::getU32(desc, kDescSizeAt);
        if (length > bufferBytes) {
            // Never taken beyond the buffer: the reply counts as failed.
            QZ_RENDER_LOG(func, qzsdk::LOG_ERROR)
                << "vpu reply length " << length << " is above the buffer size " << static_cast<uint32_t>(bufferBytes);
            return kInfoAccessFailed;
        }
        return kInfoOk;
    } else {
        (void)bufferBytes;
        (void)func;
        // The record has a fixed size, so the payload is 152 bytes whatever buffer size the caller
        // named.
        payload.resize(kRecordPayloadBytes, 0);
        uint8_t rec[kVpuInfoRecordBytes] = {};
        qzsdk::putU32(rec, 0, infoType);
        // Carries the request's input along: a core index at payload offset 0 lands at record
        // offset 8.
        std::memcpy(rec + kRecordPayloadAt, payload.data(), kRecordPayloadBytes);
        if (access<T>(rec) != 0) return kInfoAccessFailed;
        if (qzsdk::getU32(rec, 4) > okStatus) return kInfoStatusFailed;
        // Reached only on success, so after a failure `payload` still holds the request's input.
        std::memcpy(payload.data(), rec + kRecordPayloadAt, kRecordPayloadBytes);
        return kInfoOk;
    }
}

// Fetches the list page by page until as many distinct ids are known as the probe announced. For
// 45 interfaces and full pages, the requests start at 0, 20 and 40. An announced count of 0 sends
// no request and gives an empty list.
Sv<RenderIntfList> RenderKernelAccessor::mkisList(const MkisProbe &probe) {
    QZ_LOGD << "Fetching mkis list from kmd !";
    RenderIntfList map;
    // Ids as the driver gave them, with their first version.
    std::unordered_map<uint32_t, VersionRange> got;
    uint8_t page[kMkisListPageBytes] = {};
    const uint32_t count = probe.intfCount;
    uint32_t remaining = count - static_cast<uint32_t>(got.size());
    while (got.size() < count) {
        // Both header words are written again for every page, because the driver's answer replaces
        // the count in the same buffer.
        qzsdk::putU32(page, kPageStartAt, static_cast<uint32_t>(got.size()));
        qzsdk::putU32(page, kPageCountAt, kMkisListPageSlots);
        if (access<RkiMkisList>(page) != 0) return Sv<RenderIntfList>(QZMP_FAILURE, {});
        const uint32_t returned = qzsdk::getU32(page, kPageCountAt);
        // Checked before the entries are read: a larger count would lead the loop below past the
        // end of the page.
        if (returned > kMkisListPageSlots) {
            QZ_LOGE << "mkis list entry number overflow !";
            return Sv<RenderIntfList>(QZMP_FAILURE, {});
        }
        for (uint32_t k = 0; k < returned; ++k) {
            const uint8_t *e = page + kPageEntriesAt + kPageEntryBytes * k;
            const uint32_t version = qzsdk::getU32(e, 4);
            // emplace keeps the version seen first when an id comes again, and a repeated id adds
            // nothing to the progress measured below.
            got.emplace(qzsdk::getU32(e, 0), VersionRange{version, version});
        }
        const uint32_t newRemaining = count - static_cast<uint32_t>(got.size());
        // Each page has to bring at least one new id, or the loop would never end. The subtraction
        // is unsigned, so ids beyond the announced count wrap it (5 - 8 gives 4294967293) and end
        // here as well.
        if (remaining <= newRemaining) {
            QZ_LOGE << "Dead lock detected !!!";
            return Sv<RenderIntfList>(QZMP_FAILURE, {});
        }
        remaining = newRemaining;
    }
    QZ_LOGD << "Got mkis list entries number: " << static_cast<uint32_t>(got.size());
    for (const auto &[id, range] : got) {
        QZ_LOGD << "mkis ent: { " << static_cast<int32_t>(id) << ",  {" << range.first << ", " << range.second << "} }";
    }
    const auto marker = got.find(0);
    if (marker != got.end()) {
        for (const RenderMkisIntfName id : kRenderIntfIds) got.emplace(id, marker->second);
        specVersion_ = marker->second.first;
        got.erase(marker);
    }
    for (const auto &[id, range] : got) map.emplace(static_cast<RenderMkisIntfName>(id), range);
    return Sv<RenderIntfList>::ok(std::move(map));
}

// Loads the core table with the getter of the spec version, which stays 0 unless mkisList has set
// it. Version 0 chooses by architecture, so that must be right before this call.
Sv<int> RenderKernelAccessor::postInit() {
    Sv<VpuSpecResult> spec;
    switch (specVersion_) {
    case 0: spec = getVpuSpecV0(); break;
    case 1: spec = getVpuSpecV1(); break;
    case 2: spec = getVpuSpecV2(); break;
    default:
        QZ_LOGE << "RenderKernelAccessor::postInit(): unsupported vpu spec interface version: " << specVersion_;
        return Sv<int>(QZMP_FAILURE, 0);
    }
    // A failed read leaves the previous core table untouched.
    if (spec.state != QZMP_OK) return Sv<int>(QZMP_FAILURE, 0);
    cores_ = std::move(spec.value);
    QZ_LOGD << "RenderKernelAccessor::postInit(): arch = " << static_cast<int32_t>(arch_)
            << ", coreCount = " << getCoreCount();
    return Sv<int>(QZMP_OK, 0);
}

uint32_t RenderKernelAccessor::getCoreField(uint32_t core) const { return cores_.at(core).maxInstanceCount.value; }

// --- version maps ---------------------------------------------------------

#define QZ_RENDER_BIND(SIG, FN) qzsdk::Callable<SIG>([this] { return FN(); })
#define QZ_RENDER_BIND_P(SIG, FN) qzsdk::Callable<SIG>([this](const QueryVpuSsMetricsParam &p) { return FN(p); })

// Each map goes from interface version to a callable. The callables capture this accessor by
// pointer, so they must not be called after it is destroyed.
GetVpuUtilMap RenderKernelAccessor::getVpuUtilVersions() {
    return {{0, QZ_RENDER_BIND(GetVpuUtilSig, getVpuUtilV0)},
            {1, QZ_RENDER_BIND(GetVpuUtilSig, getVpuUtilV1)},
            {2, QZ_RENDER_BIND(GetVpuUtilSig, getVpuUtilV2)}};
}

GetVpuSsMetricsMap RenderKernelAccessor::getVpuSsMetricsVersions() {
    return {{0, QZ_RENDER_BIND_P(GetVpuSsMetricsSig, getVpuSsMetricsV0)},
            {1, QZ_RENDER_BIND_P(GetVpuSsMetricsSig, getVpuSsMetricsV1)},
            {2, QZ_RENDER_BIND_P(GetVpuSsMetricsSig, getVpuSsMetricsV2)}};
}

// Session states have four versions where the other queries have three, so the version here is not
// the number of the request tag.
GetVpuSsStatesMap RenderKernelAccessor::getVpuSsStatesVersions() {
    return {{0, QZ_RENDER_BIND(GetVpuSsStatesSig, getVpuSsStatesV0)},
            {1, QZ_RENDER_BIND(GetVpuSsStatesSig, getVpuSsStatesV1)},
            {2, QZ_RENDER_BIND(GetVpuSsStatesSig, getVpuSsStatesV2)},
            {3, QZ_RENDER_BIND(GetVpuSsStatesSig, getVpuSsStatesV3)}};
}

GetVpuClockMap RenderKernelAccessor::getVpuClockVersions() {
    return {{0, QZ_RENDER_BIND(GetVpuClockSig, getVpuClockV0)},
            {1, QZ_RENDER_BIND(GetVpuClockSig, getVpuClockV1)},
            {2, QZ_RENDER_BIND(GetVpuClockSig, getVpuClockV2)}};
}

GetVpuSpecMap RenderKernelAccessor::getVpuSpecVersions() {
    return {{0, QZ_RENDER_BIND(GetVpuSpecSig, getVpuSpecV0)},
            {1, QZ_RENDER_BIND(GetVpuSpecSig, getVpuSpecV1)},
            {2, QZ_RENDER_BIND(GetVpuSpecSig, getVpuSpecV2)}};
}

#undef QZ_RENDER_BIND
#undef QZ_RENDER_BIND_P

// --- queries --------------------------------------------------------------

// A core whose value the reply has no room for is answered as failed.
template <typename T>
Sv<VpuUtilResult> RenderKernelAccessor::utilOver(const char *func) {
    // Left empty because this query has no input; infoRequest gives it its size.
    std::vector<uint8_t> payload;
    const int rc = infoRequest<T>(VPU_INFO_UTIL, payload, kUtilBufferBytes, 0, func);
    // A refused ioctl has already been logged by access; the descriptor form adds a line naming
    // the query. A failure status from the driver is not logged here.
    if (rc == kInfoAccessFailed && kDescriptorForm<T>)
        QZ_RENDER_LOG(func, qzsdk::LOG_ERROR) << "failed to query vpu core utilization, access error is " << 1;
    if (rc != kInfoOk) return Sv<VpuUtilResult>(QZMP_FAILURE, {});
    // 152 / 4 = 38 values in the record form, 64 / 4 = 16 in the descriptor form.
    const size_t slots = payload.size() / 4;
    // Every core starts as failed, and the loop below overwrites those the reply has room for.
    VpuUtilResult out(getCoreCount(), Sv<float>(QZMP_FAILURE, 0.0f));
    // The driver counts in tenths: a raw 505 becomes 50.5.
    for (size_t i = 0; i < out.size() && i < slots; ++i)
        out[i].set(static_cast<float>(qzsdk::getU32(payload.data(), 4 * i)) / 10.0f);
    return Sv<VpuUtilResult>::ok(std::move(out));
}

// Works like utilOver, but passes the raw values on without scaling, and the descriptor form has
// room for 32 cores instead of 16.
template <typename T>
Sv<VpuClockResult> RenderKernelAccessor::clockOver(const char *func) {
    std::vector<uint8_t> payload;
    const int rc = infoRequest<T>(VPU_INFO_CLOCK, payload, kClockBufferBytes, 0, func);
    if (rc == kInfoAccessFailed && kDescriptorForm<T>)
        QZ_RENDER_LOG(func, qzsdk::LOG_ERROR) << "failed to query vpu core clock, access error is " << 1;
    if (rc != kInfoOk) return Sv<VpuClockResult>(QZMP_FAILURE, {});
    const size_t slots = payload.size() / 4;
    VpuClockResult out(getCoreCount(), Sv<uint32_t>(QZMP_FAILURE, 0));
    for (size_t i = 0; i < out.size() && i < slots; ++i) out[i].set(qzsdk::getU32(payload.data(), 4 * i));
    return Sv<VpuClockResult>::ok(std::move(out));
}

template <typename T>
Sv<VpuSsMetrics> RenderKernelAccessor::metricsOver(const QueryVpuSsMetricsParam &param, const char *func) {
    // Sized before infoRequest, unlike in the queries without input, because the core and instance
    // are written into it first.
    std::vector<uint8_t> payload(kDescriptorForm<T> ? kMetricsBufferBytes : kRecordPayloadBytes, 0);
    qzsdk::putU32(payload.data(), kMetricsCoreAt, param.coreIndex);
    qzsdk::putU32(payload.data(), kMetricsInstanceAt, param.instanceIndex);
    // The highest accepted status is 1 here, while the other queries accept only 0.
    const int rc = infoRequest<T>(VPU_INFO_SS_METRICS, payload, kMetricsBufferBytes, 1, func);
    if (rc == kInfoAccessFailed && kDescriptorForm<T>)
        QZ_RENDER_LOG(func, qzsdk::LOG_ERROR) << "failed to query vpu session metrics, access error is " << 1;
    if (rc != kInfoOk) return Sv<VpuSsMetrics>(QZMP_FAILURE, VpuSsMetrics{});

    const uint32_t owner = qzsdk::getU32(payload.data(), kMetricsOwnerAt);
    // For virtual GPU 5 the owner must be exactly 0xFF000005. With id 0, every owner below
    // 0xFF000000 matches, so sessions of virtual GPUs are left out.
    const bool ours = vgpuId_ != 0 ? owner == (kVgpuOwnerBase | vgpuId_) : owner < kVgpuOwnerBase;
    VpuSsMetrics m;
    // Pointers to the five fields, in wire order, let both branches below fill them in a loop.
    Sv<uint32_t> *const words[] = {&m.metric1, &m.metric2, &m.metric3, &m.metric4, &m.metric5};
    if (ours) {
        m.ownerId.set(owner);
        for (size_t k = 0; k < 5; ++k) words[k]->set(qzsdk::getU32(payload.data(), kMetricsWordsAt + 4 * k));
        m.codecFormat.set(static_cast<VpuCodecFormat>(qzsdk::getU32(payload.data(), kMetricsCodecAt)));
    } else {
        // Another node's session shows as an empty one.
        m.ownerId.set(0);
        for (auto *w : words) w->set(0);
        m.codecFormat.set(static_cast<VpuCodecFormat>(0));
    }
    return Sv<VpuSsMetrics>::ok(std::move(m));
}

// Asks for all cores in one request; the reply has one 64-bit mask per core, with bit j for
// instance j. It suits the record tags only, as it passes infoRequest no buffer size and no
// function name.
template <typename T>
Sv<VpuSsStatesResult> RenderKernelAccessor::statesAllCores() {
    std::vector<uint8_t> payload(kRecordPayloadBytes, 0);
    // Flag and id together tell the driver whether the query is for a virtual GPU; both are 0 when
    // it is not.
    qzsdk::putU32(payload.data(), kStatesVgpuFlagAt, vgpuId_ != 0 ? 1 : 0);
    qzsdk::putU32(payload.data(), kStatesVgpuIdAt, vgpuId_);
    if (infoRequest<T>(VPU_INFO_SS_STATES, payload, 0, 0, "") != kInfoOk)
        return Sv<VpuSsStatesResult>(QZMP_FAILURE, {});
    // (152 - 24) / 8 = 16 cores have a mask; any core after them keeps its failed slots.
    const size_t masks = (payload.size() - kStatesMasksAt) / 8;
    VpuSsStatesResult out(getCoreCount());
    for (uint32_t i = 0; i < getCoreCount(); ++i) {
        const uint32_t n = getCoreField(i);
        // Slots the reply has no mask bit for are answered as failed.
        out[i].assign(n, Sv<VpuSsInstState>(QZMP_FAILURE, VPU_SS_INST_IDLE));
        if (i >= masks) continue;
        // A mask of 0x5 gives state 1 to instances 0 and 2 and state 0 to the others.
        const uint64_t mask = qzsdk::getU64(payload.data(), kStatesMasksAt + 8 * i);
        // The limit of 64 also keeps the shift defined, as shifting a 64-bit value by 64 or more
        // is not.
        for (uint32_t j = 0; j < n && j < 64; ++j) out[i][j].set(static_cast<VpuSsInstState>((mask >> j) & 1u));
    }
    return Sv<VpuSsStatesResult>::ok(std::move(out));
}

// Sends one request per core, which leaves room for 1024 instances of each instead of 64. The
// first core that fails ends the whole query.
template <typename T>
Sv<VpuSsStatesResult> RenderKernelAccessor::statesPerCore(const char *func) {
    VpuSsStatesResult out(getCoreCount());
    for (uint32_t i = 0; i < getCoreCount(); ++i) {
        // A new buffer for each core, since the reply of the previous one was written over its
        // request.
        std::vector<uint8_t> payload(kDescriptorForm<T> ? kStatesBufferBytes : kRecordPayloadBytes, 0);
        qzsdk::putU32(payload.data(), kStatesVgpuFlagAt, vgpuId_ != 0 ? 1 : 0);
        qzsdk::putU32(payload.data(), kStatesVgpuIdAt, vgpuId_);
        // The index is one byte wide on the wire. It fits, because the core table never has more
        // entries than a spec reply or a fixed table holds.
        payload[kStatesCoreAt] = static_cast<uint8_t>(i);
        const int rc = infoRequest<T>(VPU_INFO_SS_STATES, payload, kStatesBufferBytes, 0, func);
        if (rc == kInfoAccessFailed)
            QZ_RENDER_LOG(func, qzsdk::LOG_ERROR) << "failed to query vpu session states, access error is " << 1;
        // The failed result still carries the cores read so far; the remaining ones have empty
        // lists.
        if (rc != kInfoOk) return Sv<VpuSsStatesResult>(QZMP_FAILURE, std::move(out));
        const uint32_t n = getCoreField(i);
        const uint32_t words = static_cast<uint32_t>((payload.size() - kStatesMasksAt) / 8);
        // Both forms give 16 words and so 1024 slots; the smaller of the two numbers keeps the
        // reads inside the payload.
        const uint32_t slots = (words < kMaskWordsPerCore ? words : kMaskWordsPerCore) * 64;
        out[i].assign(n, Sv<VpuSsInstState>(QZMP_FAILURE, VPU_SS_INST_IDLE));
        for (uint32_t j = 0; j < n && j < slots; ++j) {
            // Instance 70 is bit 6 of word 1.
            const uint64_t word = qzsdk::getU64(payload.data(), kStatesMasksAt + 8 * (j / 64));
            out[i][j].set(static_cast<VpuSsInstState>((word >> (j % 64)) & 1u));
        }
    }
    return Sv<VpuSsStatesResult>::ok(std::move(out));
}

template <typename T>
Sv<VpuSpecResult> RenderKernelAccessor::specOver(const char *func) {
    std::vector<uint8_t> payload;
    const int rc = infoRequest<T>(VPU_INFO_SPEC, payload, kSpecBufferBytes, 0, func);
    if (rc == kInfoAccessFailed && kDescriptorForm<T>)
        QZ_RENDER_LOG(func, qzsdk::LOG_ERROR) << "failed to query vpu specification, access error is " << 1;
    if (rc != kInfoOk) return Sv<VpuSpecResult>(QZMP_FAILURE, {});
    const uint32_t announced = payload[0];
    // 18 entries fit the record form and 16 the descriptor form. The count comes from the driver
    // as a byte of up to 255, so it is held to this before any entry is read.
    const uint32_t room = static_cast<uint32_t>((payload.size() - kSpecEntriesAt) / kSpecEntryBytes);
    uint32_t n = announced;
    if (n > room) {
        // The reply has no entries beyond its room: the list is cut there.
        QZ_RENDER_LOG(func, qzsdk::LOG_ERROR)
            << "vpu core number " << announced << " is above the reply's room " << room;
        n = room;
    }
    VpuSpecResult out;
    out.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        // Entry 2 starts at 4 + 8 * 2 = 20. Type, threads and instances are single bytes, and the
        // clock is a 16-bit value at offset 6.
        const uint8_t *e = &payload[kSpecEntriesAt + kSpecEntryBytes * k];
        out.push_back(specOf(e[0], e[1], e[2], qzsdk::getU16(e, 6)));
    }
    return Sv<VpuSpecResult>::ok(std::move(out));
}

// __func__ is taken here, in the getter, because inside the template it would give the template's
// own name.
Sv<VpuUtilResult> RenderKernelAccessor::getVpuUtilV0() { return utilOver<RkiGetVpuInfoV0>(__func__); }
Sv<VpuUtilResult> RenderKernelAccessor::getVpuUtilV1() { return utilOver<RkiGetVpuInfoV1>(__func__); }
Sv<VpuUtilResult> RenderKernelAccessor::getVpuUtilV2() { return utilOver<RkiGetVpuInfoV2>(__func__); }
Sv<VpuClockResult> RenderKernelAccessor::getVpuClockV0() { return clockOver<RkiGetVpuInfoV0>(__func__); }
Sv<VpuClockResult> RenderKernelAccessor::getVpuClockV1() { return clockOver<RkiGetVpuInfoV1>(__func__); }
Sv<VpuClockResult> RenderKernelAccessor::getVpuClockV2() { return clockOver<RkiGetVpuInfoV2>(__func__); }
Sv<VpuSsMetrics> RenderKernelAccessor::getVpuSsMetricsV0(const QueryVpuSsMetricsParam &p) {
    return metricsOver<RkiGetVpuInfoV0>(p, __func__);
}
Sv<VpuSsMetrics> RenderKernelAccessor::getVpuSsMetricsV1(const QueryVpuSsMetricsParam &p) {
    return metricsOver<RkiGetVpuInfoV1>(p, __func__);
}
Sv<VpuSsMetrics> RenderKernelAccessor::getVpuSsMetricsV2(const QueryVpuSsMetricsParam &p) {
    return metricsOver<RkiGetVpuInfoV2>(p, __func__);
}
Sv<VpuSsStatesResult> RenderKernelAccessor::getVpuSsStatesV0() { return statesAllCores<RkiGetVpuInfoV0>(); }
Sv<VpuSsStatesResult> RenderKernelAccessor::getVpuSsStatesV1() { return statesAllCores<RkiGetVpuInfoV1>(); }
// From here the version runs one ahead of the tag: version 2 keeps the V1 record but asks core by
// core, and version 3 does the same through the V2 descriptor.
Sv<VpuSsStatesResult> RenderKernelAccessor::getVpuSsStatesV2() { return statesPerCore<RkiGetVpuInfoV1>(__func__); }
Sv<VpuSsStatesResult> RenderKernelAccessor::getVpuSsStatesV3() { return statesPerCore<RkiGetVpuInfoV2>(__func__); }
Sv<VpuSpecResult> RenderKernelAccessor::getVpuSpecV1() { return specOver<RkiGetVpuInfoV1>(__func__); }
Sv<VpuSpecResult> RenderKernelAccessor::getVpuSpecV2() { return specOver<RkiGetVpuInfoV2>(__func__); }

// Sends no request: the table is fixed per architecture. The position of an entry is the core
// index used by the per-core queries, so the order matters. An architecture without a table fails,
// and postInit with it when the spec version is 0.
Sv<VpuSpecResult> RenderKernelAccessor::getVpuSpecV0() {
    switch (arch_) {
    case DEV_ARCH_LORM:
        return Sv<VpuSpecResult>::ok({specOf(0, 1, 32, 850), specOf(0, 2, 32, 850), specOf(1, 1, 32, 850)});
    case DEV_ARCH_WB1:
        return Sv<VpuSpecResult>::ok({specOf(0, 1, 32, 1100), specOf(0, 2, 32, 770), specOf(0, 2, 32, 770),
                                      specOf(1, 1, 32, 1300), specOf(1, 1, 32, 1300), specOf(1, 1, 32, 1300)});
    default:
        QZ_LOGE << ": unsupported arch " << static_cast<int32_t>(arch_);
        return Sv<VpuSpecResult>(QZMP_FAILURE, {});
    }
}

}  // namespace qzmp::linux_
