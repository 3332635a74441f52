// The two configuration blocks that tell the performance-monitor firmware what to sample:
// the GPU block, carried inside every job buffer, and the memory-subsystem (MSS) block,
// handed to the driver once. Both are fixed little-endian byte layouts; addresses inside
// them are GPU addresses in the PFM memory, built from the offsets of the buffer manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/pfm/perf_counter.h"

namespace pfm::proto {

struct ProtoGlobalConfig {
    uint64_t bytesPerInstance = 0;
    uint32_t triggerMode = 0;  // only bit 0 reaches the blocks
    uint32_t firmwareParamA = 0;
    uint32_t firmwareParamB = 0;
    uint8_t mssEnable = 0;
    uint8_t flagBit0 = 0;
    uint8_t flagBit1 = 0;
    uint8_t flagBit2 = 0;
};

struct ProtoInstanceConfig {
    uint32_t coreId = 0;
    uint32_t driverWrapper = 0;
    uint32_t driverInstance = 0;
    uint32_t groupWord = 0;
    uint64_t bufferOffset = 0;
    uint64_t descriptorOffset = 0;
    uint16_t reservedHalf = 0;
    uint16_t strideUnits = 0;  // sample stride / 128
};

class PFM_API PfmConfigBuffer {
public:
    explicit PfmConfigBuffer(uint64_t baseAddress) : baseAddress_(baseAddress) {}
    virtual ~PfmConfigBuffer() = default;

    virtual uint32_t getConfigSizeBytes() const = 0;
    virtual void setPfmGlobalConfig(const ProtoGlobalConfig &config);
    virtual ProtoGlobalConfig getPfmGlobalConfig() const;
    virtual void setPfmInstanceConfigs(const std::vector<ProtoInstanceConfig> &configs);
    virtual std::vector<ProtoInstanceConfig> getPfmInstanceConfigs() const;
    // Writes the whole block into out, which holds getConfigSizeBytes() bytes.
    virtual void saveConfigsIntoBuffer(unsigned char *out) const = 0;

    // The serialised block; empty while no instance is configured.
    std::string getConfigData() const;
    // The same bytes written into out, which holds getConfigSizeBytes() bytes;
    // nothing is written while no instance is configured.  Allocates nothing.
    void writeConfigData(unsigned char *out) const;
    void setKickinfoOffset(uint64_t offset) { kickinfoOffset_ = offset; }

protected:
    uint64_t baseAddress_;
    ProtoGlobalConfig global_{};
    std::vector<ProtoInstanceConfig> instances_;
    uint64_t kickinfoOffset_ = 0;
};

class PFM_API GpuPfmConfigBuffer : public PfmConfigBuffer {
public:
    using PfmConfigBuffer::PfmConfigBuffer;
    static constexpr uint32_t kHeaderBytes = 104;
    static constexpr uint32_t kRecordBytes = 232;

    uint32_t getConfigSizeBytes() const override;
    void saveConfigsIntoBuffer(unsigned char *out) const override;
};

class PFM_API MssPfmConfigBuffer : public PfmConfigBuffer {
public:
    using PfmConfigBuffer::PfmConfigBuffer;
    static constexpr uint32_t kHeaderBytes = 36;
    static constexpr uint32_t kRecordBytes = 36;

    uint32_t getConfigSizeBytes() const override;
    // The MSS block never triggers by itself while MSS sampling is enabled.
    void setPfmGlobalConfig(const ProtoGlobalConfig &config) override;
    void saveConfigsIntoBuffer(unsigned char *out) const override;
};

}  // namespace pfm::proto
