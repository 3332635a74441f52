// The render kernel accessor: speaks render-node protocol 0 with the driver.
// Every request is one DRM ioctl on the node's descriptor (borrowed from the
// provider, never closed here); the engine's core table is read once
// by postInit and fixes the core count of every per-core query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cml/linux/ap/render/render_mkis_intf.h"
#include "platform/cml/linux/host.h"

namespace qzmp::linux_ {

// The request tags: each one DRM request of the render node.
struct RkiGetVpuInfoV0 {
    static constexpr unsigned long kRequest = 0xC0A0648Aul;
    static constexpr const char *kName = "N4qzmp6linux_15RkiGetVpuInfoV0E";
};
struct RkiGetVpuInfoV1 {
    static constexpr unsigned long kRequest = 0xC0A0648Aul;
    static constexpr const char *kName = "N4qzmp6linux_15RkiGetVpuInfoV1E";
};
struct RkiGetVpuInfoV2 {
    static constexpr unsigned long kRequest = 0xC028648Aul;
    static constexpr const char *kName = "N4qzmp6linux_15RkiGetVpuInfoV2E";
};
struct RkiMkisList {
    static constexpr unsigned long kRequest = 0xC148648Cul;
    static constexpr const char *kName = "N4qzmp6linux_11RkiMkisListE";
};

// Record sizes.
inline constexpr size_t kVpuInfoRecordBytes = 160;
inline constexpr size_t kVpuRequestDescBytes = 40;
inline constexpr size_t kMkisListPageBytes = 328;
inline constexpr uint32_t kMkisListPageSlots = 20;

// Info types of both record forms.
enum VpuInfoType : uint32_t {
    VPU_INFO_UTIL = 0,
    VPU_INFO_SS_METRICS = 1,
    VPU_INFO_SS_STATES = 2,
    VPU_INFO_CLOCK = 3,
    VPU_INFO_SPEC = 4,
};

// How often a request that the kernel answers with EAGAIN is sent again, and
// the pause before each new attempt.
inline constexpr unsigned kDrmEagainRetries = 100;
inline constexpr long kDrmEagainPauseNs = 1000000;

// ioctl through `io`, sent again while the kernel asks for a retry: at once
// after EINTR, after a short pause and a bounded number of times after EAGAIN.
// The last result, with errno as that call left it.
int drmIoctlRetry(KernelIo &io, int fd, unsigned long request, void *arg);

class RenderKernelAccessor final : public RenderKernelAccessorBase {
public:
    RenderKernelAccessor(int fd, uint32_t vgpuId, uint32_t arch, std::shared_ptr<KernelIo> io = Host::kernelIo());
    ~RenderKernelAccessor() override;

    Sv<int> postInit() override;
    void setArch(uint32_t arch) override { arch_ = arch; }
    uint32_t getArch() const override { return arch_; }
    Sv<RenderIntfList> mkisList(const MkisProbe &probe) override;

    GetVpuUtilMap getVpuUtilVersions() override;
    GetVpuSsMetricsMap getVpuSsMetricsVersions() override;
    GetVpuSsStatesMap getVpuSsStatesVersions() override;
    GetVpuClockMap getVpuClockVersions() override;
    GetVpuSpecMap getVpuSpecVersions() override;

    // The video-engine queries, one per interface version.
    Sv<VpuUtilResult> getVpuUtilV0();
    Sv<VpuUtilResult> getVpuUtilV1();
    Sv<VpuUtilResult> getVpuUtilV2();
    Sv<VpuClockResult> getVpuClockV0();
    Sv<VpuClockResult> getVpuClockV1();
    Sv<VpuClockResult> getVpuClockV2();
    Sv<VpuSsMetrics> getVpuSsMetricsV0(const QueryVpuSsMetricsParam &param);
    Sv<VpuSsMetrics> getVpuSsMetricsV1(const QueryVpuSsMetricsParam &param);
    Sv<VpuSsMetrics> getVpuSsMetricsV2(const QueryVpuSsMetricsParam &param);
    Sv<VpuSsStatesResult> getVpuSsStatesV0();
    Sv<VpuSsStatesResult> getVpuSsStatesV1();
    Sv<VpuSsStatesResult> getVpuSsStatesV2();
    Sv<VpuSsStatesResult> getVpuSsStatesV3();
    Sv<VpuSpecResult> getVpuSpecV0();
    Sv<VpuSpecResult> getVpuSpecV1();
    Sv<VpuSpecResult> getVpuSpecV2();

    // One request of tag T with its record (for RkiGetVpuInfoV2 the request
    // descriptor): 0 when the kernel took it, 1 when not.  The record's
    // status is the caller's to read.
    template <typename T>
    int access(uint8_t *record);
    // ioctl, sent again while the kernel asks for a retry; its last result.
    int drmIoctlRetry(int fd, unsigned long request, void *arg);

    uint32_t getCoreCount() const { return static_cast<uint32_t>(cores_.size()); }
    // Maximum instance count of cached core `core`; std::out_of_range beyond.
    uint32_t getCoreField(uint32_t core) const;

    uint32_t getSpecVersion() const { return specVersion_; }
    uint32_t getVgpuId() const { return vgpuId_; }

private:
    template <typename T>
    Sv<VpuUtilResult> utilOver(const char *func);
    template <typename T>
    Sv<VpuClockResult> clockOver(const char *func);
    template <typename T>
    Sv<VpuSsMetrics> metricsOver(const QueryVpuSsMetricsParam &param, const char *func);
    template <typename T>
    Sv<VpuSsStatesResult> statesAllCores();
    template <typename T>
    Sv<VpuSsStatesResult> statesPerCore(const char *func);
    template <typename T>
    Sv<VpuSpecResult> specOver(const char *func);
    // One info request: 0 with the reply's payload in `reply` (from offset 0 of
    // the payload of the 160-byte record, or the reply buffer of the
    // descriptor form), 1 when the request failed, 2 when the driver answered
    // with a failure status (`okStatus` is the highest status that counts as
    // success).
    template <typename T>
    int infoRequest(uint32_t infoType, std::vector<uint8_t> &payload, size_t bufferBytes, uint32_t okStatus,
                    const char *func);

    int fd_;
    uint32_t arch_;
    uint32_t vgpuId_;
    uint32_t specVersion_ = 0;
    std::vector<VpuCoreSpecData> cores_;
    std::shared_ptr<KernelIo> io_;
};

}  // namespace qzmp::linux_
