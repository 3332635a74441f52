// What the performance monitor uses of the performance-monitor engine for one GPU: its
// counter dumper, the chip's counter-buffer parser and the chip's metric parser, and the
// pass of one sample over the dumper's cells.
//
// A sample's pauses and clock are handed down its calls (a pfm::host::Pauses, the
// library's EnginePauses): every read pause, every pause after an empty read and the
// sample's clock go through the one the monitor took for the sample.
//
//   const EnginePauses pauses;                  // the host's kernel I/O, once
//   engine.sampleCells(sample, 0, pauses);      // dumps (each read pauses) and parses
//   engine.nowMs(pauses);                       // the sample's clock
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/dumper/pfm_counter_dumper.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"
#include "src/pfm/platform/pfm_host.h"

namespace pfm::proto {
class SharedRenderNodes;
}  // namespace pfm::proto

namespace qzml {

// Results are the engine's u32 codes (0 success) unless said otherwise.
class PfmEngine {
public:
    // An instance cell of the dumper: core, wrapper, instance and the group it counts.
    using Cell = pfm::PfmInstanceCell;
    using Pauses = pfm::host::Pauses;
    // The configuration records are the engine's own: a place that can count a counter,
    // the instances of a wrapper to sample (each with its counter group), the
    // configuration of one core and the global sampling parameters.
    using Place = pfm::PfmCounterConfig;
    using InstanceConfig = pfm::PfmInstanceConfig;
    using WrapperConfig = pfm::PfmWrapperConfig;
    using CoreConfig = pfm::PfmCoreConfig;
    using GlobalConfig = pfm::PfmGlobalConfig;
    virtual ~PfmEngine() = default;

    // What a start or stop answers when its command went out but was not seen to finish
    // (the dumper's 16): the firmware takes it all the same.  A stop that fails otherwise
    // sent nothing, and the dumper still runs.
    static constexpr uint32_t kNotSeenToFinish = 16;

    // The dumper.
    virtual uint32_t init() = 0;
    virtual uint32_t archType() = 0;  // 0 when unknown
    virtual uint32_t getGpuCoreNum(uint32_t *count) = 0;
    virtual uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) = 0;
    virtual uint32_t addPfmCoreConfig(const CoreConfig &config) = 0;
    virtual uint32_t getInstanceNumber() = 0;
    virtual uint32_t setPfmGlobalConfig(const GlobalConfig &config) = 0;
    virtual uint32_t startPfm() = 0;
    virtual uint32_t stopPfm() = 0;
    virtual uint32_t clearPfmConfig() = 0;
    virtual std::vector<Cell> getAllInstanceCells() = 0;
    // Bytes copied into `out`; the read pauses through `pauses`.
    virtual uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun,
                                  const Pauses &pauses) = 0;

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
    // make it one cell at a time (the default does just that), every pause through
    // `pauses`.  Unless `sample.dumped`,
    // every cell is dumped first, in order, each read again after a pause of
    // `emptyPauseUs` while it reads nothing, `attempts` reads at most, and a ring that
    // overran stops the pass; then `dumped` is set.  Then the cells from `from` on are
    // parsed in order into `values`, and the pass stops at the first whose dump is empty
    // or adds no whole record (nothing is parsed when `parse` is false), so the caller can
    // report that cell and go on from the next one with another call.
    virtual CellStop sampleCells(CellSample &sample, size_t from, const Pauses &pauses);

    // The pause between two reads of an empty cell and the system clock in
    // milliseconds since the epoch, by default those of `pauses`.
    virtual void sleepMicroseconds(uint32_t microseconds, const Pauses &pauses);
    virtual uint64_t nowMs(const Pauses &pauses);

protected:
    // sampleCells for an engine whose parse() is this class's own: the kept counters of
    // the cells parsed without a call per cell, and the dumps made by `dumpFrom`: from
    // the cell at `at` on, each read once as dumpInstance reads it, until one reads
    // nothing or overruns; the position of that one, or the count when none did.
    using DumpFrom = size_t (*)(PfmEngine &engine, CellSample &sample, size_t at, bool *overrun, const Pauses &pauses);
    CellStop sampleOwnCells(CellSample &sample, size_t from, const Pauses &pauses, DumpFrom dumpFrom);

private:
    // Makes `ids` the kept ids; the counters kept for others are dropped.
    void keepIds(const std::vector<uint32_t> &ids);
    // The counters of the kept ids that the cell's samples hold, chosen at the cell's
    // first parse and found again by its key; null when it has none or its dumps cannot
    // parse (chosen again at its next parse).  With a parser.
    const pfm::KeptCounters *keptFor(const Cell &cell);
    // The counters of a cell that has none kept yet, chosen and kept.
    const pfm::KeptCounters *keepCounters(const Cell &cell);

    std::shared_ptr<pfm::PfmCounterBufferParser> parser_;
    // The counters kept for `keptIds_`, by the cell's wrapper, instance and group (all
    // a chip's descriptor list and the cell's validity depend on); emptied when the
    // parser or the ids change.
    struct KeptCell {
        std::array<uint32_t, 3> key;  // wrapper, instance, group
        pfm::KeptCounters counters;
    };
    std::vector<uint32_t> keptIds_;
    std::vector<KeptCell> kept_;
};

// The library's engine of GPU `gpuIndex`: the counter dumper of the GPU and the engine's
// parsers.  With `renderNodes`, the dumper takes the render nodes its start-up's share
// holds in place of a scan of its own (see pfm::proto::SharedRenderNodes).
std::unique_ptr<PfmEngine> makePfmEngine(uint32_t gpuIndex,
                                         std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes = nullptr);

}  // namespace qzml
