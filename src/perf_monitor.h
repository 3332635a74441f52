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
#include <memory>
#include <mutex>
#include <vector>

#include "include/qzml.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "src/pfm_sample.h"

namespace qzml {

// What the monitor uses of the engine for one GPU: its counter dumper, the
// chip's counter-buffer parser and the chip's metric parser.  Results are the
// engine's u32 codes (0 success) unless said otherwise.
class PfmEngine {
public:
    // An instance cell of the dumper: core, wrapper, instance and the group it counts.
    using Cell = pfm::PfmInstanceCell;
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
    // Appends one flat record per sample of the cell's dump: the value of each
    // of `ids` in their order (0 for one the cell does not count) and then the
    // sample's cycle count, ids.size() + 1 numbers; false when the dump does not
    // parse, the cell counts none of `ids` or there is no parser.
    virtual bool parse(const Cell &cell, const char *data, uint32_t length, const std::vector<uint32_t> &ids,
                       std::vector<uint32_t> *values);

    // The cells of one sample, dumped and parsed by sampleCells.
    struct CellSample {
        const std::vector<Cell> *cells = nullptr;
        char *const *buffers = nullptr;  // one per cell, `capacity` bytes each
        uint32_t capacity = 0;
        uint32_t *lengths = nullptr;  // one per cell: the bytes its dump wrote
        uint32_t attempts = 1;        // reads of a cell that stays empty, at least 1
        uint32_t emptyPauseUs = 0;    // the pause after each read that found nothing
        bool parse = true;            // false: no cell parses (the engine has no parser)
        const std::vector<uint32_t> *ids = nullptr;
        std::vector<uint32_t> *values = nullptr;  // the flat records parse() appends
        // Kept from call to call of one sample: whether every cell has been dumped, and
        // the most samples one cell parsed into.
        bool dumped = false;
        uint32_t samplesPerCell = 0;
    };
    // Where sampleCells stopped, and at which cell.
    struct CellStop {
        enum Reason : uint8_t {
            Done,      // every cell from the first asked for parsed; `cell` is the count
            Overrun,   // the cell's ring overran while it was dumped; nothing is parsed
            Empty,     // the cell's dump is empty after every attempt
            Unparsed,  // the cell's dump parsed into no sample
        };
        Reason reason = Done;
        size_t cell = 0;
    };
    // One pass of a sample over its cells, as dumpInstance, sleepMicroseconds and parse
    // make it one cell at a time (the default does just that).  Unless `sample.dumped`,
    // every cell is dumped first, in order, each read again after a pause of
    // `emptyPauseUs` while it reads nothing, `attempts` reads at most, and a ring that
    // overran stops the pass; then `dumped` is set.  Then the cells from `from` on are
    // parsed in order into `values`, and the pass stops at the first whose dump is empty
    // or adds no whole record (nothing is parsed when `parse` is false), so the caller can
    // report that cell and go on from the next one with another call.
    virtual CellStop sampleCells(CellSample &sample, size_t from);

    // The pause between two reads of an empty cell and the system clock in
    // milliseconds since the epoch, through the host seam by default.
    virtual void sleepMicroseconds(uint32_t microseconds);
    virtual uint64_t nowMs();

protected:
    // sampleCells for an engine whose parse() is this class's own: the kept counters of
    // the cells parsed without a call per cell, and the dumps made by `dumpFrom`: from
    // the cell at `at` on, each read once as dumpInstance reads it, until one reads
    // nothing or overruns; the position of that one, or the count when none did.
    using DumpFrom = size_t (*)(PfmEngine &engine, CellSample &sample, size_t at, bool *overrun);
    CellStop sampleOwnCells(CellSample &sample, size_t from, DumpFrom dumpFrom);

private:
    struct KeptCell {
        std::array<uint32_t, 3> key;  // wrapper, instance, group
        pfm::PfmCounterBufferParser::KeptCounters counters;
    };
    // Makes `ids` the kept ids; the counters kept for others are dropped.
    void keepIds(const std::vector<uint32_t> &ids);
    // The entry of kept_ with the counters of the kept ids that the cell's samples hold,
    // chosen at its first parse; kNotKept when it has none or its dumps cannot parse.
    // With a parser.  A new entry may move the others.
    static constexpr size_t kNotKept = SIZE_MAX;
    size_t keptAt(const Cell &cell);
    // The same, looked up past the entry after the last one found, or chosen anew.
    size_t keptElsewhere(const Cell &cell);

    std::shared_ptr<pfm::PfmCounterBufferParser> parser_;
    // The counters kept for `keptIds_`, by the cell's wrapper, instance and group (all
    // a chip's descriptor list and the cell's validity depend on), in the order the
    // cells were first parsed; emptied when the parser or the ids change.  A sample
    // parses its cells in the same order every time, so the entry after the last one
    // found is looked at first.
    std::vector<uint32_t> keptIds_;
    std::vector<KeptCell> kept_;
    size_t nextKept_ = 0;
    // By the cell's position in the pass of sampleOwnCells: the cell's key (wrapper,
    // instance, group) and the entry of kept_ found for it.  A pass whose cell at a
    // position has the key of the last one there takes its entry without a lookup; a
    // cell without an entry is looked up (and chosen) at each pass.  Emptied with kept_.
    struct PassCell {
        std::array<uint32_t, 3> key;
        size_t kept;  // kNotKept: none found yet for the key
    };
    std::vector<PassCell> passCells_;
    // The entry of kept_ for the cell at `at` of the pass, by passCells_ or else by keptAt.
    size_t passKept(size_t at, const Cell &cell);
    [[gnu::noinline]] size_t passKeptAnew(PassCell &pass, const Cell &cell);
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
    // Fills `values` with the flat records of every cell's samples (see
    // PfmEngine::parse, with the ids of `counterIds_`).
    Dump getDataFromController(std::vector<uint32_t> *values, QzmlReturn *code);
    void releaseSampleBuffers();
    std::shared_ptr<PfmCounterMap> initPfmSampleValue(QzmlReturn *code);
    // A counter map of no values: a spare that nothing else holds any more, or a new one.
    std::shared_ptr<PfmCounterMap> counterMap();
    void keepSpare(std::shared_ptr<PfmCounterMap> map);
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
    std::vector<uint32_t> counterIds_;  // ascending, each once
    // The dumper's cells, asked at the first sample after a start (only a start changes
    // them) and kept until the next start or stop.
    std::vector<PfmEngine::Cell> cells_;
    bool cellsKnown_ = false;
    // Kept from sample to sample until the dumper is cleared: one dump buffer per cell of
    // the last sample, never cleared (a parse reads only the bytes its dump wrote), the
    // lengths of the last dumps and the parsed samples.
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<char *> bufferAt_;  // the buffers' addresses, in the same order
    std::vector<uint32_t> lengths_;
    std::vector<uint32_t> values_;
    // Maps of earlier totals, made again into a sample's map once no sample holds them
    // any more (a map is never changed while a sample holds it): two, so that samples
    // taken into two records in turn reuse them as well as samples into one.
    std::array<std::shared_ptr<PfmCounterMap>, 2> spares_;
    size_t nextSpare_ = 0;  // the spare replaced when neither is free
};

}  // namespace qzml
