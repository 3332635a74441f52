// The per-device performance monitor: samples one counter group at a time
// through the performance-monitor engine and computes the C interface's
// metrics from two samples.
//
//   PerfMonitor monitor(intId);           // nothing reaches the driver yet
//   monitor.startPfm(&code, 1);           // configures and starts the dumper
//   monitor.getPfmSample(sample, &code);  // cumulative counters and cycles
//   monitor.getPfmMetrics(&entry, s1, s2);
//   monitor.stopPfm(&code);               // stops and clears the dumper
//
// Calls on one monitor are serialised by its own lock: a device's operations
// may come from several threads at once, and the dumper and the running totals
// are used by one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "include/qzml.h"
#include "src/pfm_sample.h"

namespace pfm {
class PfmCounterBufferParser;
struct PerfCounterDesc;
}  // namespace pfm

namespace qzml {

// What the monitor uses of the engine for one GPU: its counter dumper, the
// chip's counter-buffer parser and the chip's metric parser.  Results are the
// engine's u32 codes (0 success) unless said otherwise.
class PfmEngine {
public:
    struct Cell {
        uint32_t core = 0;
        uint32_t wrapper = 0;
        uint32_t instance = 0;
        uint32_t group = 0;
    };
    // A place that can count a counter.
    struct Place {
        uint32_t wrapper = 0;
        uint32_t instance = 0;
        uint32_t group = 0;
        friend bool operator==(const Place &, const Place &) = default;
    };
    struct InstanceConfig {
        uint32_t instance = 0;
        uint8_t group = 0;
    };
    struct WrapperConfig {
        uint32_t wrapper = 0;
        std::vector<InstanceConfig> instances;
    };
    struct GlobalConfig {
        uint8_t mssEnable = 0;
        uint32_t bytesPerInstance = 0;
        uint32_t instanceCount = 0;
        uint8_t domainFlag = 0;
        uint32_t triggerMode = 0;
        uint32_t firmwareParamA = 0;
        uint32_t firmwareParamB = 0;
        uint32_t flagBits = 0;
    };
    // One parsed sample of one cell: its cycle count and the values of the
    // counters kept.
    struct Parsed {
        uint32_t cycles = 0;
        std::map<uint32_t, uint32_t> values;
    };

    virtual ~PfmEngine() = default;

    // The dumper.
    virtual uint32_t init() = 0;
    virtual uint32_t archType() = 0;  // 0 when unknown
    virtual uint32_t getGpuCoreNum(uint32_t *count) = 0;
    virtual uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) = 0;
    virtual uint32_t addPfmCoreConfig(uint32_t core, const std::vector<WrapperConfig> &wrappers) = 0;
    virtual uint32_t getInstanceNumber() = 0;
    virtual uint32_t setPfmGlobalConfig(const GlobalConfig &config) = 0;
    virtual uint32_t startPfm() = 0;
    virtual uint32_t stopPfm() = 0;
    virtual uint32_t clearPfmConfig() = 0;
    virtual std::vector<Cell> getAllInstanceCells() = 0;
    // Bytes copied into `out`.
    virtual uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun) = 0;

    // The chip side, by default the engine's own parsers.  The chip's metric
    // parser: every place that can count the counter, in table order.
    virtual std::vector<Place> counterPlaces(uint32_t arch, uint32_t counterId);
    // Replaces the counter-buffer parser by the chip's; false when the chip
    // has none.
    virtual bool makeParser(uint32_t arch);
    // Appends one record per sample of the cell's dump, keeping the counters
    // of `ids`; false when the dump does not parse or there is no parser.
    virtual bool parse(const Cell &cell, const char *data, uint32_t length, std::vector<Parsed> *out,
                       const std::unordered_set<uint32_t> &ids);

    // The pause between two reads of an empty cell and the system clock in
    // milliseconds since the epoch, through the host seam by default.
    virtual void sleepMicroseconds(uint32_t microseconds);
    virtual uint64_t nowMs();

private:
    // The descriptors of `ids` in the cell's descriptor list, in its order.
    const std::vector<const pfm::PerfCounterDesc *> &chosen(const Cell &cell, const std::unordered_set<uint32_t> &ids);

    std::shared_ptr<pfm::PfmCounterBufferParser> parser_;
    // The descriptors kept for `chosenIds_`, by the cell's wrapper, instance and group
    // (all a chip's descriptor list depends on; its tables live as long as the library);
    // emptied when the parser or the ids change.
    std::unordered_set<uint32_t> chosenIds_;
    std::map<std::array<uint32_t, 3>, std::vector<const pfm::PerfCounterDesc *>> chosen_;
    std::vector<uint32_t> values_;  // the values of the last parse, reused
};

// The engine of GPU `gpuIndex`; the test harness may replace the factory.
using PfmEngineFactory = std::function<std::unique_ptr<PfmEngine>(uint32_t gpuIndex)>;
std::unique_ptr<PfmEngine> makePfmEngine(uint32_t gpuIndex);
// Installs `factory` for the monitors made from now on (empty: the engine of
// the library); returns the one it replaces.
PfmEngineFactory setPfmEngineFactory(PfmEngineFactory factory);

class PerfMonitor {
public:
    // `gpuIndex` is the device's internal id, used unchanged as the engine's
    // GPU index: the driver numbers misc nodes and render nodes alike.
    explicit PerfMonitor(uint32_t gpuIndex);
    PerfMonitor(uint32_t gpuIndex, std::unique_ptr<PfmEngine> engine);
    ~PerfMonitor();
    PerfMonitor(const PerfMonitor &) = delete;
    PerfMonitor &operator=(const PerfMonitor &) = delete;

    bool isStarted() const;
    int32_t group() const;

    // 0 when the group already runs, 12 when another one does; otherwise the
    // whole configuration from scratch.  A failed start leaves the dumper
    // cleared.
    void startPfm(QzmlReturn *code, uint32_t group);
    // Stops the firmware and clears the dumper; 0 also when nothing runs.
    void stopPfm(QzmlReturn *code);
    // Fills `sample` with the counters of the running group, accumulated since
    // the monitor was made; the sample and the totals stay as they were after
    // a failure.
    void getPfmSample(PfmSample *sample, QzmlReturn *code);
    // Fills the entry's status and, when computed, its value.
    void getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2);

private:
    struct Dump {
        uint32_t cells = 0;
        uint32_t samplesPerCell = 0;
    };

    void init(QzmlReturn *code);
    std::vector<PfmEngine::Place> getCounterConfigs(QzmlReturn *code, uint32_t group);
    void addPfmCoreConfig(QzmlReturn *code, const std::vector<PfmEngine::Place> &configs);
    void setGlobalConfig(QzmlReturn *code);
    Dump getDataFromController(std::vector<PfmEngine::Parsed> *infos, QzmlReturn *code);
    void releaseSampleBuffers();
    std::shared_ptr<PfmCounterMap> initPfmSampleValue(QzmlReturn *code);
    double computeBusyMetric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const;
    double computeGroup0Metric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const;
    double counterRate(const PfmSample &sample1, const PfmSample &sample2, uint32_t counter, uint64_t units,
                       uint32_t *status) const;

    mutable std::mutex mutex_;  // held by every public operation
    const uint32_t gpuIndex_;
    int32_t group_ = -1;
    bool started_ = false;
    uint64_t totalCycles_ = 0;
    // The totals of the last sample; none before the first one.
    std::shared_ptr<PfmCounterMap> totalCounters_;
    uint32_t arch_ = 0;
    std::unique_ptr<PfmEngine> engine_;
    bool parserReady_ = false;
    std::unordered_set<uint32_t> counterIds_;
    // Kept from sample to sample until the dumper is cleared: one dump buffer per cell of
    // the last sample, never cleared (a parse reads only the bytes its dump wrote), the
    // lengths of the last dumps and the parsed samples.
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<uint32_t> lengths_;
    std::vector<PfmEngine::Parsed> infos_;
};

}  // namespace qzml
