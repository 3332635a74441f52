// The performance-monitor engine as the monitor drives it: the library's engine over the
// counter dumper, the pass of one sample over its cells and the parse of the kept
// counters.
#include "src/pfm_engine.h"

#include <algorithm>
#include <utility>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/dumper/pfm_counter_dumper.h"
#include "src/pfm/metric/metric_parser.h"
#include "src/pfm/platform/platform.h"

namespace qzml {

static_assert(PfmEngine::kNotSeenToFinish == pfm::proto::kPlatWaitFailed, "the dumper's code, passed up unchanged");

namespace {

// The engine's counter dumper of one GPU.
class DumperEngine final : public PfmEngine {
public:
    DumperEngine(uint32_t gpuIndex, std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes) : dumper_(gpuIndex) {
        if (renderNodes) pfm::shareRenderNodes(dumper_, std::move(renderNodes));
    }

    uint32_t init() override { return dumper_.init(); }
    uint32_t archType() override { return static_cast<uint32_t>(dumper_.archType()); }
    uint32_t getGpuCoreNum(uint32_t *count) override { return dumper_.getGpuCoreNum(*count); }
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) override {
        return dumper_.gpuCoreGetAvailableWrapperMask(core, *mask);
    }
    uint32_t addPfmCoreConfig(const CoreConfig &config) override { return dumper_.addPfmCoreConfig(config); }
    uint32_t getInstanceNumber() override { return dumper_.getInstanceNumber(); }
    uint32_t setPfmGlobalConfig(const GlobalConfig &config) override { return dumper_.setPfmGlobalConfig(config); }
    uint32_t startPfm() override { return dumper_.startPfm(); }
    uint32_t stopPfm() override { return dumper_.stopPfm(); }
    uint32_t clearPfmConfig() override { return dumper_.clearPfmConfig(); }
    std::vector<Cell> getAllInstanceCells() override { return dumper_.getAllInstanceCells(); }
    uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun,
                          const Pauses &pauses) override {
        return pfm::dumpInstance(dumper_, cell, out, length, *full, *overrun, pauses);
    }
    // The dumps in runs of the dumper's own, the parse of the kept counters without a
    // call per cell.
    CellStop sampleCells(CellSample &sample, size_t from, const Pauses &pauses) override {
        return sampleOwnCells(sample, from, pauses, &dumpFrom);
    }

private:
    static size_t dumpFrom(PfmEngine &engine, CellSample &sample, size_t at, bool *overrun, const Pauses &pauses) {
        return pfm::dumpInstances(static_cast<DumperEngine &>(engine).dumper_, sample.cells->data(),
                                  sample.cells->size(), at, sample.buffers, sample.capacity, sample.lengths, *overrun,
                                  pauses);
    }

    pfm::PfmCounterDumper dumper_;
};

// One pass of a sample (see PfmEngine::sampleCells): `dumpFrom(at, &overrun)` reads the
// cells from `at` on once each until one reads nothing or overruns and gives its position,
// `dumpOne(at, &overrun)` reads one cell again, `pause()` pauses after an empty read and
// `parseOne(at)` appends the records of one cell and gives how many whole ones.
template <typename DumpFrom, typename DumpOne, typename Pause, typename ParseOne>
PfmEngine::CellStop passOverCells(PfmEngine::CellSample &sample, size_t from, DumpFrom dumpFrom, DumpOne dumpOne,
                                  Pause pause, ParseOne parseOne) {
    using Stop = PfmEngine::CellStop;
    const size_t count = sample.cells->size();
    if (!sample.dumped) {
        for (size_t at = 0; at < count; ++at) {
            bool overrun = false;
            at = dumpFrom(at, &overrun);
            if (overrun) return {Stop::Overrun, at};
            if (at == count) break;
            // The cell read nothing: it is read again after each pause, `attempts` in all.
            for (uint32_t attempt = 1;; ++attempt) {
                pause();
                if (attempt >= sample.attempts) break;
                sample.lengths[at] = dumpOne(at, &overrun);
                if (overrun) return {Stop::Overrun, at};
                if (sample.lengths[at] != 0) break;
            }
        }
        sample.dumped = true;
    }
    for (size_t at = from; at < count; ++at) {
        if (sample.lengths[at] == 0) return {Stop::Empty, at};
        const size_t added = sample.parse ? parseOne(at) : 0;
        if (added == 0) return {Stop::Unparsed, at};
        sample.samplesPerCell = std::max(sample.samplesPerCell, static_cast<uint32_t>(added));
    }
    return {Stop::Done, count};
}

}  // namespace

std::unique_ptr<PfmEngine> makePfmEngine(uint32_t gpuIndex,
                                         std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes) {
    return std::make_unique<DumperEngine>(gpuIndex, std::move(renderNodes));
}

PfmEngine::CellStop PfmEngine::sampleCells(CellSample &sample, size_t from, const Pauses &pauses) {
    const std::vector<Cell> &cells = *sample.cells;
    auto dumpOne = [&](size_t at, bool *overrun) {
        bool full = false;
        return dumpInstance(cells[at], sample.buffers[at], sample.capacity, &full, overrun, pauses);
    };
    auto dumpFrom = [&](size_t at, bool *overrun) {
        for (; at < cells.size(); ++at) {
            sample.lengths[at] = dumpOne(at, overrun);
            if (*overrun || sample.lengths[at] == 0) break;
        }
        return at;
    };
    const size_t perSample = sample.ids->size() + 1;
    return passOverCells(
        sample, from, dumpFrom, dumpOne, [&] { sleepMicroseconds(sample.emptyPauseUs, pauses); },
        [&](size_t at) {
            const size_t before = sample.values->size();
            parse(cells[at], sample.buffers[at], sample.lengths[at], *sample.ids, sample.values);
            return (sample.values->size() - before) / perSample;
        });
}

PfmEngine::CellStop PfmEngine::sampleOwnCells(CellSample &sample, size_t from, const Pauses &pauses,
                                              DumpFrom dumpFrom) {
    const std::vector<Cell> &cells = *sample.cells;
    const std::vector<uint32_t> &ids = *sample.ids;
    auto dumpOne = [&](size_t at, bool *overrun) {
        bool full = false;
        return dumpInstance(cells[at], sample.buffers[at], sample.capacity, &full, overrun, pauses);
    };
    // Dumps only: the parse below is the engine's own.
    const CellStop dumped = passOverCells(
        sample, cells.size(), [&](size_t at, bool *overrun) { return dumpFrom(*this, sample, at, overrun, pauses); },
        dumpOne, [&] { sleepMicroseconds(sample.emptyPauseUs, pauses); }, [](size_t) -> size_t { return 0; });
    if (dumped.reason == CellStop::Overrun) return dumped;

    // The cells up to the first to report, each with its kept counters and samples, then
    // their records in one piece of `values`.
    if (parser_) keepIds(ids);
    const size_t count = cells.size();
    const bool parse = sample.parse && parser_;
    const size_t entries = ids.size();
    // Room for one record per cell, each entry 0 until a slice gives it; a dump of more
    // samples makes more, and what no cell filled is given back at the end.
    std::vector<uint32_t> &values = *sample.values;
    size_t written = values.size();
    values.resize(written + (count - std::min(from, count)) * (entries + 1));
    CellStop stop{CellStop::Done, count};
    uint32_t most = sample.samplesPerCell;
    for (size_t at = from; at < count; ++at) {
        const uint32_t length = sample.lengths[at];
        if (length == 0) {
            stop = {CellStop::Empty, at};
            break;
        }
        const pfm::KeptCounters *counters = parse ? keptFor(cells[at]) : nullptr;
        const uint32_t stride = counters != nullptr ? counters->stride : 0;
        const uint32_t samples = stride != 0 && length % stride == 0 ? length / stride : 0;
        if (samples == 0) {
            stop = {CellStop::Unparsed, at};
            break;
        }
        if (samples > 1) values.resize(values.size() + (samples - 1) * (entries + 1));
        pfm::fillKept(*counters, sample.buffers[at], samples, entries, values.data() + written);
        written += samples * (entries + 1);
        most = std::max(most, samples);
    }
    values.resize(written);
    sample.samplesPerCell = most;
    return stop;
}

std::vector<PfmEngine::Place> PfmEngine::counterPlaces(uint32_t arch, uint32_t counterId) {
    // The places come from the chip's counter tables alone: the parser is made without
    // the metric catalogue, which only the metrics read.
    auto parser = pfm::makeMetricParser(static_cast<pfm::PfmArchType>(arch), 1, nullptr);
    if (!parser) return {};
    return parser->getCounterConfigByCounterType(counterId);
}

bool PfmEngine::makeParser(uint32_t arch) {
    parser_ = pfm::makePfmCounterBufferParser(static_cast<pfm::PfmArchType>(arch));
    kept_.clear();
    return parser_ != nullptr;
}

void PfmEngine::keepIds(const std::vector<uint32_t> &ids) {
    if (ids == keptIds_) return;
    kept_.clear();
    keptIds_ = ids;
}

const pfm::KeptCounters *PfmEngine::keptFor(const Cell &cell) {
    for (const KeptCell &kept : kept_)
        if (kept.key[0] == cell.wrapper && kept.key[1] == cell.instance && kept.key[2] == cell.group)
            return &kept.counters;
    return keepCounters(cell);
}

const pfm::KeptCounters *PfmEngine::keepCounters(const Cell &cell) {
    // Kept only once whole: memory that runs out while it is chosen leaves no entry short
    // of counters for the next parse.
    pfm::KeptCounters counters;
    if (!pfm::keepCounters(*parser_, cell, keptIds_, counters)) return nullptr;
    kept_.push_back({{cell.wrapper, cell.instance, cell.group}, std::move(counters)});
    return &kept_.back().counters;
}

// The parser's parse of the kept counters, without its records: the same values, a
// later descriptor of one id over an earlier one.
bool PfmEngine::parse(const Cell &cell, const char *data, uint32_t length, const std::vector<uint32_t> &ids,
                      std::vector<uint32_t> *values) {
    if (!parser_) return false;
    keepIds(ids);
    const pfm::KeptCounters *kept = keptFor(cell);
    return kept != nullptr && pfm::parseKept(*kept, data, length, ids.size(), *values);
}

void PfmEngine::sleepMicroseconds(uint32_t microseconds, const Pauses &pauses) {
    pauses.pause(uint64_t{microseconds} * 1000);
}

uint64_t PfmEngine::nowMs(const Pauses &pauses) { return pauses.nowMs(); }

}  // namespace qzml
