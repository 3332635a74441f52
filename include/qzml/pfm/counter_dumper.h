// The collection side of the performance-monitor engine, one object per GPU (by its
// position among the family's render nodes): the caller says which counter instances to
// sample per GPU core and per memory-subsystem wrapper, sets the global sampling
// parameters, starts and stops the firmware's sampling and reads the raw samples of each
// instance cell, which a counter-buffer parser turns into values. The dumper needs the
// driver's user-mode library (libdrm_qzgpu.so, loaded by name at the first init); one
// thread uses a dumper at a time.
//
// Operations return a result code, 0 for success unless an operation says otherwise (the
// add, remove and MSS set of the configurations answer 1 when done, the add 0 for a core
// it holds already). The dumper's own codes:
//   1   refused: a bytesPerInstance that is not a power of two (setPfmGlobalConfig); a
//       send or start before the global configuration, or of configurations the chip
//       cannot sample (MSS wrappers without mssEnable, instances not valid for their
//       wrapper, on jd1 and jd1s MSS instances without GPU ones); a dump on demand while
//       triggerMode is 1 (the firmware dumps by itself)
//   3   clearPfmConfig while the sampling runs: stop it first
//   5   triggerPfmDumpOnce while the sampling does not run
//   6   setPfmGlobalConfig: the driver gave PFM memory of another size than asked (it is
//       released again)
//   19  init: the GPU cannot be opened (the driver's library not found, no GPU at the
//       index, a chip without a performance monitor) or the chip has no type convertor
// Every other code is the driver access's, passed up unchanged: the operation failed.
//
// On the simulated node of the sim build (sim/libqzml_sim/sim_attach.h), a dumper made
// after qzsimAttach runs against the node's stand-in for the driver's library: its GPU
// index is the node's GPU number, init answers 0 for the wb2 and jd1 GPUs (0, 1, 3 and
// every fourth after them) and 19 for the others, and the stand-in's firmware samples as
// that header says: one sample per millisecond of the library's pauses (ten reads of
// dumpInstance are one), written at each triggerPfmDumpOnce with triggerMode 0, every
// ten milliseconds of them with triggerMode 1. Without
// an attach, as on a host without the driver's library, init answers 19.
#pragma once

#include <cstdint>
#include <vector>

#include "types.h"

namespace pfm {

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

// No operation of the engine fills one: every lookup gives the all-zero record.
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
    // A moved-from dumper holds no implementation: only destroying it or assigning to it
    // is allowed.
    PfmCounterDumper(PfmCounterDumper &&other) noexcept;
    PfmCounterDumper &operator=(PfmCounterDumper &&other) noexcept;
    PfmCounterDumper(const PfmCounterDumper &) = delete;
    PfmCounterDumper &operator=(const PfmCounterDumper &) = delete;

    uint32_t init();
    // The number of the family's GPUs.
    static uint32_t getGpuNumber(uint32_t &count);
    PfmArchType archType();  // 0 when unknown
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
    // Start and stop are one command to the firmware.  A command that went out but
    // whose completion was not seen (16) counts as taken all the same: after such a
    // start the dumper runs (stop it before clearing), after such a stop it is stopped.
    uint32_t startPfm();
    uint32_t stopPfm();
    uint32_t triggerPfmDumpOnce();
    uint32_t updatePfmStatus();  // 0, does nothing

    std::vector<PfmInstanceCell> getAllInstanceCells() const;
    uint32_t getInstanceNumber() const;

    // Copies the cell's samples that are new since its last read, whole samples of at most
    // `length` bytes, into `out`; the bytes copied (0 for a cell not configured). `full`
    // receives the ring's full bit; `overrun` is set, never cleared, when more samples
    // arrived than the cell's ring holds (clear it before the call). Each read pauses 100 us.
    uint32_t dumpInstance(const PfmInstanceCell &cell, void *out, uint32_t length, bool &full, bool &overrun);
    uint32_t dumpInstance(uint32_t core, uint32_t wrapper, uint32_t instance, void *out, uint32_t length, bool &full,
                          bool &overrun);

    PfmInstanceStatus getInstanceStatus(const PfmInstanceCell &cell);
    uint32_t getCMSStatus();
    uint32_t getMMUStatus();

    uint32_t clearPfmConfig();

private:
    PfmCounterDumpImpl *impl_;
};

}  // namespace pfm
