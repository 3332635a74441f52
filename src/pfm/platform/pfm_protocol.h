// The engine's conversation with one GPU's performance-monitor firmware: the GPU is opened
// by its position among the family's render nodes, the PFM memory (samples and status) and
// the job buffer are GPU buffers, the two configuration blocks describe what to sample,
// and start, stop and dump-once travel to the firmware as synchronous jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "src/pfm/dumper/pfm_config_buffer.h"
#include "src/pfm/perf_counter.h"
#include "src/pfm/platform/platform.h"

namespace pfm::proto {

struct ProtoPfmInitParam {
    uint8_t domainFlag = 0;  // non-zero: memory domain 0, zero: memory domain 2
    uint64_t size = 0;
};

struct ProtoStatusConfig {
    uint64_t offset = 0;
    uint64_t size = 0;
};

class PFM_API PfmProtocol {
public:
    struct PfmMemDesc {
        void *cpuAddress = nullptr;
        uint64_t size = 0;
    };

    static constexpr uint32_t kJobHeaderBytes = 72;
    static constexpr uint32_t kJobRegionBytes = 24;
    static constexpr uint32_t kJobPrefixBytes = kJobHeaderBytes + kJobRegionBytes;  // 96
    static constexpr uint64_t kKickInfoBytes = 4096;

    explicit PfmProtocol(uint32_t gpuIndex);
    // One whose platform shares its start-up's render nodes (see SharedRenderNodes).
    PfmProtocol(uint32_t gpuIndex, std::shared_ptr<SharedRenderNodes> renderNodes);
    ~PfmProtocol();
    PfmProtocol(const PfmProtocol &) = delete;
    PfmProtocol &operator=(const PfmProtocol &) = delete;

    uint32_t init();
    static uint32_t getGpuNumber(uint32_t &count);

    uint32_t pfmInit(const ProtoPfmInitParam &param, PfmMemDesc &desc);
    uint32_t pfmDeinit();

    void setPfmGlobalConfig(const ProtoGlobalConfig &config);
    void setGPUInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs);
    void setMssInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs);

    uint32_t sendMssConfigs();
    uint32_t startPfm();
    uint32_t stopPfm();
    uint32_t triggerPfmDumpOnce();

    uint32_t fillHeader(IMemory *jobBuffer);
    uint32_t fillRegion(IMemory *jobBuffer, uint32_t offset, uint32_t length);

    uint32_t getGPUCoreNum(uint32_t &count);
    uint32_t gpuCoreGetMpxMask(uint32_t core, uint32_t &mask);
    uint32_t getArchType();
    uint32_t savePfmStatus(const ProtoStatusConfig &status);

    bool hasPfmMemory() const { return pfmMemory_ != nullptr; }

private:
    // Sends the GPU block again with the given command in the low 3 bits of its byte 8.
    uint32_t sendCommand(uint8_t command);
    void releasePlatform();

    uint32_t gpuIndex_;
    std::shared_ptr<SharedRenderNodes> renderNodes_;  // null: the platform scans on its own
    IPlatform *platform_ = nullptr;
    IDevice *device_ = nullptr;
    IMemory *pfmMemory_ = nullptr;
    IMemory *jobBuffer_ = nullptr;
    std::unique_ptr<GpuPfmConfigBuffer> gpuBlock_;
    std::unique_ptr<MssPfmConfigBuffer> mssBlock_;
};

}  // namespace pfm::proto
