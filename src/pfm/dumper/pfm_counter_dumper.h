// The collection side of the performance-monitor engine, one object per GPU: the caller
// says which counter instances to sample per GPU core and per memory-subsystem wrapper,
// sets the global sampling parameters, starts and stops the firmware's sampling and reads
// the raw samples of each instance cell. Operations return a result code, 0 for success
// unless an operation says otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/perf_counter.h"

namespace pfm {

namespace host {
class Pauses;
}  // namespace host

struct PfmGlobalConfig {
    uint8_t mssEnable = 0;
    uint32_t bytesPerInstance = 0;  // a power of two
    uint32_t instanceCount = 0;     // instances the PFM memory is sized for
    uint8_t domainFlag = 0;         // non-zero: memory domain 0, zero: domain 2
    uint32_t triggerMode = 0;       // 1: the firmware dumps by itself
    uint32_t firmwareParamA = 0;
    uint32_t firmwareParamB = 0;
    uint32_t flagBits = 0;  // bits 0-2 reach the firmware
};

struct PFM_API PfmCoreConfig {
    uint32_t coreId = 0;
    std::vector<PfmWrapperConfig> wrappers;
    void print() const {}
};

struct PfmMssConfig {
    uint32_t coreId = 255;
    std::vector<PfmWrapperConfig> wrappers;
};

struct PfmInstanceStatus {
    uint32_t state = 0;
    uint32_t errorCode = 0;
    uint64_t sampleCount = 0;
    uint64_t lostCount = 0;
};

class PFM_API PfmCounterDumper {
public:
    class PfmCounterDumpImpl;

    explicit PfmCounterDumper(uint32_t gpuIndex);
    ~PfmCounterDumper();
    PfmCounterDumper(PfmCounterDumper &&other) noexcept;
    PfmCounterDumper &operator=(PfmCounterDumper &&other) noexcept;
    PfmCounterDumper(const PfmCounterDumper &) = delete;
    PfmCounterDumper &operator=(const PfmCounterDumper &) = delete;

    uint32_t init();
    static uint32_t getGpuNumber(uint32_t &count);
    PfmArchType archType();
    uint32_t gpuId() const;

    uint32_t getGpuCoreNum(uint32_t &count) const;
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t &mask) const;
    uint32_t gpuCoreGetAvailableWrappers(uint32_t core, std::vector<uint32_t> &out) const;

    uint32_t setPfmGlobalConfig(const PfmGlobalConfig &config);
    // 1 when added, 0 when the core already has a configuration.
    uint32_t addPfmCoreConfig(const PfmCoreConfig &config);
    uint32_t removePfmCoreConfig(uint32_t coreId);  // 1
    const std::vector<PfmCoreConfig> &pfmCoreConfigs() const;
    uint32_t setPfmMssConfig(const PfmMssConfig &config);  // 1
    const PfmMssConfig &pfmMssConfig() const;

    uint32_t sendMssConfigs();
    uint32_t startPfm();
    uint32_t stopPfm();
    uint32_t triggerPfmDumpOnce();
    uint32_t updatePfmStatus();

    std::vector<PfmInstanceCell> getAllInstanceCells() const;
    uint32_t getInstanceNumber() const;

    // Bytes copied; the read's pause is the engine's hooks' (host::hookPauses()).
    uint32_t dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full, bool &overrun);
    uint32_t dumpInstance(uint32_t core, uint32_t wrapper, uint32_t instance, void *out, uint32_t length, bool &full,
                          bool &overrun);
    // The same, the read's pause made through `pauses`.
    uint32_t dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full, bool &overrun,
                          const host::Pauses &pauses);
    // Dumps cells[from], cells[from + 1], ... of the `count` cells in turn, each once as
    // dumpInstance dumps it, into outs[i] (at most `length` bytes), with lengths[i] the
    // bytes copied, until one copies nothing or overruns (`overrun` as dumpInstance sets
    // it); returns that cell's position, or `count` when every cell copied some bytes.
    // Every read pauses through `pauses`.
    size_t dumpInstances(const PfmInstanceCell *cells, size_t count, size_t from, char *const *outs, uint32_t length,
                         uint32_t *lengths, bool &overrun, const host::Pauses &pauses);

    PfmInstanceStatus getInstanceStatus(const PfmInstanceCell &cell) const;
    uint32_t getCMSStatus() const;
    uint32_t getMMUStatus() const;

    uint32_t clearPfmConfig();

private:
    PfmCounterDumpImpl *impl_;
};

}  // namespace pfm
