// The device performance monitor: configuration, sampling and metrics.
#include "src/perf_monitor.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "platform/cml/linux/host.h"
#include "sdk/log.h"
#include "src/engine_pauses.h"
#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/dumper/pfm_counter_dumper.h"
#include "src/pfm/metric/metric_parser.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace qzml {

namespace {

constexpr uint32_t kArchWb2 = 3;
constexpr uint32_t kArchJd1 = 4;

constexpr uint32_t kBytesPerInstance = 1048576;  // 1 MiB of samples per cell
constexpr size_t kBufferBytes = 4 + size_t{kBytesPerInstance};
constexpr uint32_t kDumpAttempts = 5;
constexpr uint32_t kEmptyCellPauseUs = 5000;
constexpr size_t kReservedInfos = 10000;

// The counter of each group, by chip; the ids are those of the chips' counter
// tables.
constexpr uint32_t kWb2Group0Counter = 33;
constexpr uint32_t kWb2Group1Counter = 110;
constexpr uint32_t kJd1Group0Counter = 2010;
constexpr uint32_t kJd1Group1Counter = 1797;

const std::multimap<uint16_t, uint32_t> &wb2Counters() {
    static const std::multimap<uint16_t, uint32_t> table{{0, kWb2Group0Counter}, {1, kWb2Group1Counter}};
    return table;
}
const std::multimap<uint16_t, uint32_t> &jd1Counters() {
    static const std::multimap<uint16_t, uint32_t> table{{0, kJd1Group0Counter}, {1, kJd1Group1Counter}};
    return table;
}

// The counter group each metric needs.
const std::map<uint32_t, int32_t> &metricGroups() {
    static const std::map<uint32_t, int32_t> table{{3, 1}, {5, 0}};
    return table;
}

PfmEngineFactory &engineFactory() {
    static PfmEngineFactory factory;
    return factory;
}

std::mutex &engineFactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The engine's counter dumper of one GPU.
class DumperEngine final : public PfmEngine {
public:
    explicit DumperEngine(uint32_t gpuIndex) : dumper_(gpuIndex) {}

    uint32_t init() override { return dumper_.init(); }
    uint32_t archType() override { return static_cast<uint32_t>(dumper_.archType()); }
    uint32_t getGpuCoreNum(uint32_t *count) override { return dumper_.getGpuCoreNum(*count); }
    uint32_t gpuCoreGetAvailableWrapperMask(uint32_t core, uint32_t *mask) override {
        return dumper_.gpuCoreGetAvailableWrapperMask(core, *mask);
    }
    uint32_t addPfmCoreConfig(uint32_t core, const std::vector<WrapperConfig> &wrappers) override {
        pfm::PfmCoreConfig config;
        config.coreId = core;
        for (const WrapperConfig &w : wrappers) {
            pfm::PfmWrapperConfig wrapper;
            wrapper.wrapperId = w.wrapper;
            for (const InstanceConfig &i : w.instances) wrapper.instances.push_back({i.instance, i.group});
            config.wrappers.push_back(std::move(wrapper));
        }
        return dumper_.addPfmCoreConfig(config);
    }
    uint32_t getInstanceNumber() override { return dumper_.getInstanceNumber(); }
    uint32_t setPfmGlobalConfig(const GlobalConfig &c) override {
        pfm::PfmGlobalConfig config;
        config.mssEnable = c.mssEnable;
        config.bytesPerInstance = c.bytesPerInstance;
        config.instanceCount = c.instanceCount;
        config.domainFlag = c.domainFlag;
        config.triggerMode = c.triggerMode;
        config.firmwareParamA = c.firmwareParamA;
        config.firmwareParamB = c.firmwareParamB;
        config.flagBits = c.flagBits;
        return dumper_.setPfmGlobalConfig(config);
    }
    uint32_t startPfm() override { return dumper_.startPfm(); }
    uint32_t stopPfm() override { return dumper_.stopPfm(); }
    uint32_t clearPfmConfig() override { return dumper_.clearPfmConfig(); }
    std::vector<Cell> getAllInstanceCells() override { return dumper_.getAllInstanceCells(); }
    uint32_t dumpInstance(const Cell &cell, char *out, uint32_t length, bool *full, bool *overrun) override {
        return dumper_.dumpInstance(cell, out, length, *full, *overrun);
    }
    // The dumps in runs of the dumper's own, the parse of the kept counters without a
    // call per cell.
    CellStop sampleCells(CellSample &sample, size_t from) override { return sampleOwnCells(sample, from, &dumpFrom); }

private:
    static size_t dumpFrom(PfmEngine &engine, CellSample &sample, size_t at, bool *overrun) {
        return static_cast<DumperEngine &>(engine).dumper_.dumpInstances(
            sample.cells->data(), sample.cells->size(), at, sample.buffers, sample.capacity, sample.lengths, *overrun);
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

std::unique_ptr<PfmEngine> makePfmEngine(uint32_t gpuIndex) { return std::make_unique<DumperEngine>(gpuIndex); }

PfmEngine::CellStop PfmEngine::sampleCells(CellSample &sample, size_t from) {
    const std::vector<Cell> &cells = *sample.cells;
    auto dumpOne = [&](size_t at, bool *overrun) {
        bool full = false;
        return dumpInstance(cells[at], sample.buffers[at], sample.capacity, &full, overrun);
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
        sample, from, dumpFrom, dumpOne, [&] { sleepMicroseconds(sample.emptyPauseUs); },
        [&](size_t at) {
            const size_t before = sample.values->size();
            parse(cells[at], sample.buffers[at], sample.lengths[at], *sample.ids, sample.values);
            return (sample.values->size() - before) / perSample;
        });
}

PfmEngine::CellStop PfmEngine::sampleOwnCells(CellSample &sample, size_t from, DumpFrom dumpFrom) {
    const std::vector<Cell> &cells = *sample.cells;
    const std::vector<uint32_t> &ids = *sample.ids;
    auto dumpOne = [&](size_t at, bool *overrun) {
        bool full = false;
        return dumpInstance(cells[at], sample.buffers[at], sample.capacity, &full, overrun);
    };
    // Dumps only: the parse below is the engine's own.
    const CellStop dumped = passOverCells(
        sample, cells.size(), [&](size_t at, bool *overrun) { return dumpFrom(*this, sample, at, overrun); }, dumpOne,
        [&] { sleepMicroseconds(sample.emptyPauseUs); }, [](size_t) -> size_t { return 0; });
    if (dumped.reason == CellStop::Overrun) return dumped;

    // The cells up to the first to report, each with its kept counters and samples, then
    // their records in one piece of `values`.
    if (parser_) keepIds(ids);
    const size_t count = cells.size();
    if (passCells_.size() != count) passCells_.resize(count, PassCell{{}, kNotKept});
    const bool parse = sample.parse && parser_;
    const size_t entries = ids.size();
    // Room for one record per cell, each entry 0 until a slice gives it; a dump of more
    // samples makes more, and what no cell filled is given back at the end.
    std::vector<uint32_t> &values = *sample.values;
    size_t written = values.size();
    values.resize(written + (count - std::min(from, count)) * (entries + 1));
    CellStop stop{CellStop::Done, count};
    uint32_t most = sample.samplesPerCell;
    const uint32_t *const lengths = sample.lengths;
    char *const *const buffers = sample.buffers;
    for (size_t at = from; at < count; ++at) {
        const uint32_t length = lengths[at];
        if (length == 0) {
            stop = {CellStop::Empty, at};
            break;
        }
        const size_t kept = parse ? passKept(at, cells[at]) : kNotKept;
        const pfm::PfmCounterBufferParser::KeptCounters *counters = kept != kNotKept ? &kept_[kept].counters : nullptr;
        const uint32_t stride = counters != nullptr ? counters->stride : 0;
        if (stride != 0 && length == stride) {  // one sample per dump, the common case
            pfm::PfmCounterBufferParser::fillKeptOne(*counters, buffers[at], entries, values.data() + written);
            written += entries + 1;
            most = most != 0 ? most : 1;
            continue;
        }
        const uint32_t samples = stride != 0 && length % stride == 0 ? length / stride : 0;
        if (samples == 0) {
            stop = {CellStop::Unparsed, at};
            break;
        }
        // The room of this cell and of those after it.
        const size_t need = written + (samples + (count - at - 1)) * (entries + 1);
        if (values.size() < need) values.resize(need);
        pfm::PfmCounterBufferParser::fillKept(*counters, buffers[at], samples, entries, values.data() + written);
        written += samples * (entries + 1);
        most = std::max(most, samples);
    }
    values.resize(written);
    sample.samplesPerCell = most;
    return stop;
}

std::vector<PfmEngine::Place> PfmEngine::counterPlaces(uint32_t arch, uint32_t counterId) {
    std::vector<Place> places;
    auto parser = pfm::makeMetricParser(static_cast<pfm::PfmArchType>(arch), 1);
    if (!parser) return places;
    for (const pfm::PfmCounterConfig &c : parser->getCounterConfigByCounterType(counterId))
        places.push_back({c.wrapper, c.instance, c.group});
    return places;
}

bool PfmEngine::makeParser(uint32_t arch) {
    parser_ = pfm::makePfmCounterBufferParser(static_cast<pfm::PfmArchType>(arch));
    kept_.clear();
    passCells_.clear();
    nextKept_ = 0;
    return parser_ != nullptr;
}

namespace {

bool sameIds(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    // By hand: the library's comparisons of so few numbers are calls.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] != b[k]) return false;
    return true;
}

}  // namespace

void PfmEngine::keepIds(const std::vector<uint32_t> &ids) {
    if (sameIds(ids, keptIds_)) return;
    kept_.clear();
    passCells_.clear();
    nextKept_ = 0;
    keptIds_ = ids;
}

size_t PfmEngine::passKept(size_t at, const Cell &cell) {
    PassCell &pass = passCells_[at];
    if (pass.kept != kNotKept && pass.key[0] == cell.wrapper && pass.key[1] == cell.instance &&
        pass.key[2] == cell.group) [[likely]]
        return pass.kept;
    return passKeptAnew(pass, cell);
}

size_t PfmEngine::passKeptAnew(PassCell &pass, const Cell &cell) {
    pass.key = {cell.wrapper, cell.instance, cell.group};
    pass.kept = keptAt(cell);
    return pass.kept;
}

size_t PfmEngine::keptAt(const Cell &cell) {
    // The entry after the last one found first.
    const size_t at = nextKept_ < kept_.size() ? nextKept_ : 0;
    if (at < kept_.size()) {
        const KeptCell &next = kept_[at];
        if (next.key[0] == cell.wrapper && next.key[1] == cell.instance && next.key[2] == cell.group) {
            nextKept_ = at + 1;
            return at;
        }
    }
    return keptElsewhere(cell);
}

size_t PfmEngine::keptElsewhere(const Cell &cell) {
    const std::array<uint32_t, 3> key{cell.wrapper, cell.instance, cell.group};
    for (size_t at = 0; at < kept_.size(); ++at) {
        if (kept_[at].key == key) {
            nextKept_ = at + 1;
            return at;
        }
    }
    // Kept only once whole: memory that runs out while it is chosen leaves no entry short
    // of counters for the next parse.
    pfm::PfmCounterBufferParser::KeptCounters counters;
    if (!parser_->keepCounters(cell, keptIds_, counters)) return kNotKept;
    kept_.push_back({key, std::move(counters)});
    nextKept_ = kept_.size();
    return kept_.size() - 1;
}

// The parser's parse of the kept counters, without its records: the same values, a
// later descriptor of one id over an earlier one.
bool PfmEngine::parse(const Cell &cell, const char *data, uint32_t length, const std::vector<uint32_t> &ids,
                      std::vector<uint32_t> *values) {
    if (!parser_) return false;
    keepIds(ids);
    const size_t at = keptAt(cell);
    return at != kNotKept &&
           pfm::PfmCounterBufferParser::parseKept(kept_[at].counters, data, length, ids.size(), *values);
}

void PfmEngine::sleepMicroseconds(uint32_t microseconds) {
    timespec pause{};
    pause.tv_sec = microseconds / 1000000;
    pause.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    qzmp::linux_::Host::kernelIo()->nanosleep(&pause, nullptr);
}

uint64_t PfmEngine::nowMs() {
    // Within a run of the engine's pauses, the kernel I/O that its pauses go to.
    if (qzmp::linux_::KernelIo *io = EnginePauses::kernelIo(); io != nullptr) return io->nowMs();
    return qzmp::linux_::Host::kernelIo()->nowMs();
}

PfmEngineFactory setPfmEngineFactory(PfmEngineFactory factory) {
    std::lock_guard<std::mutex> lock(engineFactoryMutex());
    std::swap(engineFactory(), factory);
    return factory;
}

namespace {

std::unique_ptr<PfmEngine> engineFor(uint32_t gpuIndex) {
    PfmEngineFactory factory;
    {
        std::lock_guard<std::mutex> lock(engineFactoryMutex());
        factory = engineFactory();
    }
    return factory ? factory(gpuIndex) : makePfmEngine(gpuIndex);
}

}  // namespace

PerfMonitor::PerfMonitor(uint32_t gpuIndex) : PerfMonitor(gpuIndex, engineFor(gpuIndex)) {}

PerfMonitor::PerfMonitor(uint32_t gpuIndex, std::unique_ptr<PfmEngine> engine)
    : gpuIndex_(gpuIndex), engine_(std::move(engine)) {}

PerfMonitor::~PerfMonitor() = default;

bool PerfMonitor::isStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

int32_t PerfMonitor::group() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group_;
}

void PerfMonitor::startPfm(QzmlReturn *code, uint32_t group) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) {
        *code = static_cast<int32_t>(group) == group_ ? QZML_SUCCESS : QZML_ERROR_IN_USE;
        return;
    }
    group_ = static_cast<int32_t>(group);
    *code = QZML_SUCCESS;
    // The cells are the dumper's again once this start has configured it (or failed to).
    cells_.clear();
    cellsKnown_ = false;

    init(code);
    if (*code != QZML_SUCCESS) {
        QZ_LOGE << "error code is" << static_cast<uint32_t>(*code);
        return;
    }
    // From here on the dumper may hold configuration and PFM memory: a start
    // that fails clears it again, so the next start begins from nothing.
    // A throw (memory ran out) clears it as well: a later start, of another
    // group too, finds no core configured by this one.
    auto fail = [this](QzmlReturn failure, QzmlReturn *out) {
        engine_->clearPfmConfig();
        *out = failure;
    };
    try {
        const auto configs = getCounterConfigs(code, group);
        if (*code == QZML_SUCCESS) addPfmCoreConfig(code, configs);
        if (*code == QZML_SUCCESS) setGlobalConfig(code);
        if (*code != QZML_SUCCESS) {
            QZ_LOGE << "error code is" << static_cast<uint32_t>(*code);
            fail(*code, code);
            return;
        }
        if (engine_->startPfm() != 0) {
            QZ_LOGE << "start pfm failed.";
            fail(QZML_ERROR_UNKNOWN, code);
            return;
        }
    } catch (...) {
        engine_->clearPfmConfig();
        throw;
    }
    started_ = true;
    *code = QZML_SUCCESS;
}

void PerfMonitor::init(QzmlReturn *code) {
    if (engine_->init() != 0) {
        QZ_LOGE << "pfm-controller init failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    arch_ = engine_->archType();
    if (arch_ == 0) {
        QZ_LOGE << "pfm get device arch failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    parserReady_ = engine_->makeParser(arch_);
    *code = QZML_SUCCESS;
}

std::vector<PfmEngine::Place> PerfMonitor::getCounterConfigs(QzmlReturn *code, uint32_t group) {
    const std::multimap<uint16_t, uint32_t> *table = nullptr;
    const char *chip = nullptr;
    if (arch_ == kArchWb2) {
        QZ_LOGI << "WB2 get group id" << group << "counter configs";
        table = &wb2Counters();
        chip = "arch WB2 group id";
    } else if (arch_ == kArchJd1) {
        QZ_LOGI << "JD1 get group id" << group << "counter configs";
        table = &jd1Counters();
        chip = "arch JD1 group id";
    } else {
        QZ_LOGE << "arch" << arch_ << "not support";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return {};
    }
    const auto range = group <= 0xFFFFu ? table->equal_range(static_cast<uint16_t>(group))
                                        : std::make_pair(table->end(), table->end());
    if (range.first == range.second) {
        QZ_LOGE << chip << group << "not support";
        *code = QZML_ERROR_INVALID_ARGUMENT;
        return {};
    }

    std::vector<PfmEngine::Place> configs;
    for (auto it = range.first; it != range.second; ++it) {
        for (const PfmEngine::Place &place : engine_->counterPlaces(arch_, it->second)) {
            // On jd1 the group-0 counter is counted in the blocks' own group 0 only.
            if (arch_ == kArchJd1 && group == 0 && place.group != 0) continue;
            configs.push_back(place);
        }
        const auto at = std::lower_bound(counterIds_.begin(), counterIds_.end(), it->second);
        if (at == counterIds_.end() || *at != it->second) counterIds_.insert(at, it->second);
    }
    auto key = [](const PfmEngine::Place &p) { return std::make_tuple(p.wrapper, p.instance, p.group); };
    std::sort(configs.begin(), configs.end(),
              [&key](const PfmEngine::Place &a, const PfmEngine::Place &b) { return key(a) < key(b); });
    configs.erase(std::unique(configs.begin(), configs.end()), configs.end());
    *code = QZML_SUCCESS;
    return configs;
}

void PerfMonitor::addPfmCoreConfig(QzmlReturn *code, const std::vector<PfmEngine::Place> &configs) {
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> byWrapper;
    for (const auto &c : configs) byWrapper[c.wrapper].emplace_back(c.instance, c.group);

    uint32_t cores = 0;
    if (engine_->getGpuCoreNum(&cores) != 0) {
        QZ_LOGE << "pfm get device core count failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    for (uint32_t core = 0; core < cores; ++core) {
        uint32_t mask = 0;
        if (engine_->gpuCoreGetAvailableWrapperMask(core, &mask) != 0) {
            QZ_LOGE << "get core index " << core << " wrapper mask failed";
            *code = QZML_ERROR_UNKNOWN;
            return;
        }
        std::vector<PfmEngine::WrapperConfig> wrappers;
        for (const auto &[wrapper, instances] : byWrapper) {
            if (wrapper >= 32 || (mask & (1u << wrapper)) == 0) {
                QZ_LOGW << "core index " << core << " wrapper " << wrapper << " is disable";
                continue;
            }
            PfmEngine::WrapperConfig w;
            w.wrapper = wrapper;
            for (const auto &[instance, group] : instances) {
                // One configuration per instance: the first group seen wins.
                const bool seen = std::any_of(w.instances.begin(), w.instances.end(),
                                              [id = instance](const auto &i) { return i.instance == id; });
                if (!seen) w.instances.push_back({instance, static_cast<uint8_t>(group)});
            }
            wrappers.push_back(std::move(w));
        }
        engine_->addPfmCoreConfig(core, wrappers);
    }
    *code = QZML_SUCCESS;
}

void PerfMonitor::setGlobalConfig(QzmlReturn *code) {
    PfmEngine::GlobalConfig config;
    config.mssEnable = 0;
    config.bytesPerInstance = kBytesPerInstance;
    config.instanceCount = engine_->getInstanceNumber();
    config.domainFlag = 1;
    config.triggerMode = 1;
    config.firmwareParamA = 65535;
    config.firmwareParamB = 1;
    config.flagBits = 0;
    *code = engine_->setPfmGlobalConfig(config) != 0 ? QZML_ERROR_UNKNOWN : QZML_SUCCESS;
}

void PerfMonitor::stopPfm(QzmlReturn *code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engine_->stopPfm() != 0) {
        QZ_LOGE << "stop pfm failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    if (engine_->clearPfmConfig() != 0) {
        QZ_LOGE << "clear pfm config failed";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    started_ = false;
    releaseSampleBuffers();
    *code = QZML_SUCCESS;
}

// A cleared dumper has no cell to dump: the buffers of a monitor that sampled many
// cells (1 MiB each) go with the configuration, not with the monitor.
void PerfMonitor::releaseSampleBuffers() {
    decltype(cells_)().swap(cells_);
    cellsKnown_ = false;
    decltype(buffers_)().swap(buffers_);
    decltype(bufferAt_)().swap(bufferAt_);
    decltype(lengths_)().swap(lengths_);
    decltype(values_)().swap(values_);
    spares_ = {};
}

PerfMonitor::Dump PerfMonitor::getDataFromController(std::vector<uint32_t> *values, QzmlReturn *code) {
    const size_t perSample = counterIds_.size() + 1;
    values->clear();
    values->reserve(kReservedInfos * perSample);
    if (!cellsKnown_) {
        cells_ = engine_->getAllInstanceCells();
        cellsKnown_ = true;
    }
    const std::vector<PfmEngine::Cell> &cells = cells_;
    // The buffers of the last sample serve again, as they are: each dump overwrites the
    // start of its cell's buffer and only the bytes it reports are parsed.
    // Their addresses are listed once every cell has one: memory that runs out on the way
    // leaves the list short, and the next sample makes the rest.
    if (bufferAt_.size() != cells.size()) {
        bufferAt_.clear();
        buffers_.resize(cells.size());
        for (std::unique_ptr<char[]> &buffer : buffers_)
            if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        bufferAt_.resize(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) bufferAt_[i] = buffers_[i].get();
    }
    lengths_.assign(cells.size(), 0);

    PfmEngine::CellSample sample;
    sample.cells = &cells;
    sample.buffers = bufferAt_.data();
    sample.capacity = kBytesPerInstance;
    sample.lengths = lengths_.data();
    sample.attempts = kDumpAttempts;
    sample.emptyPauseUs = kEmptyCellPauseUs;
    sample.parse = parserReady_;
    sample.ids = &counterIds_;
    sample.values = values;
    PfmEngine::CellStop stop = engine_->sampleCells(sample, 0);
    // The cells are reported in order, between the dumps and the parses of the cells after.
    while (stop.reason != PfmEngine::CellStop::Done) {
        if (stop.reason == PfmEngine::CellStop::Overrun) {
            QZ_LOGE << "dump buffer full";
            *code = QZML_ERROR_UNKNOWN;
            return {};
        }
        if (stop.reason == PfmEngine::CellStop::Unparsed) {
            QZ_LOGE << "parse cell index " << static_cast<uint32_t>(stop.cell) << "failed";
            *code = QZML_ERROR_UNKNOWN;
            return {};
        }
        QZ_LOGW << "dump instance len is zero";
        stop = engine_->sampleCells(sample, stop.cell + 1);
    }
    if (values->empty()) {
        QZ_LOGE << "dump instance result is empty";
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
    *code = QZML_SUCCESS;
    return {static_cast<uint32_t>(cells.size()), sample.samplesPerCell};
}

#if defined(__SANITIZE_THREAD__)
#define QZ_FENCES_UNSEEN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_FENCES_UNSEEN 1
#endif
#endif

namespace {

// What the last other holders of a map did with it happens before what the caller does
// next: the count of one that the caller read was left by their releases of it.
void acquireFromLastHolders(const std::shared_ptr<PfmCounterMap> &map) {
#if defined(QZ_FENCES_UNSEEN)
    // The thread sanitizer takes no fence into account (and g++ refuses one under
    // it): an acquiring change of the count itself, which it follows.
    const std::shared_ptr<PfmCounterMap> probe = map;
#else
    (void)map;
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

}  // namespace

std::shared_ptr<PfmCounterMap> PerfMonitor::counterMap() {
    for (std::shared_ptr<PfmCounterMap> &spare : spares_) {
        // Held by the spare alone, the map can be held by no one else any more (copies
        // are only made of a holder), and what its last other holder did with it
        // happened before.
        if (spare && spare.use_count() == 1) {
            acquireFromLastHolders(spare);
            std::shared_ptr<PfmCounterMap> map = std::move(spare);
            for (auto &entry : *map) entry.second = {};
            return map;
        }
    }
    return std::make_shared<PfmCounterMap>();
}

void PerfMonitor::keepSpare(std::shared_ptr<PfmCounterMap> map) {
    if (!map) return;
    for (std::shared_ptr<PfmCounterMap> &spare : spares_)
        if (!spare) {
            spare = std::move(map);
            return;
        }
    spares_[nextSpare_] = std::move(map);
    nextSpare_ = (nextSpare_ + 1) % spares_.size();
}

namespace {

// The entry of `id` in a counter map, made (0) when it has none.  A monitor's maps hold
// a few counters: they are walked, which costs less than hashing the id and taking it
// modulo the buckets.
PfmCounterTotal &entryOf(PfmCounterMap &map, uint32_t id) {
    constexpr size_t kWalked = 8;
    if (map.size() <= kWalked)
        for (auto &entry : map)
            if (entry.first == id) return entry.second;
    return map[id];
}

}  // namespace

std::shared_ptr<PfmCounterMap> PerfMonitor::initPfmSampleValue(QzmlReturn *code) {
    if (arch_ != kArchWb2 && arch_ != kArchJd1) {
        QZ_LOGE << "arch type " << arch_ << " not support";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    auto map = counterMap();
    if (arch_ == kArchWb2) {
        entryOf(*map, kWb2Group1Counter) = {};
        entryOf(*map, kWb2Group0Counter) = {};
    } else {
        entryOf(*map, kJd1Group1Counter) = {};
        entryOf(*map, kJd1Group0Counter) = {};
    }
    *code = QZML_SUCCESS;
    return map;
}

void PerfMonitor::getPfmSample(PfmSample *sample, QzmlReturn *code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The engine's pauses of the sample's reads and its clock take the host's kernel I/O
    // once.
    const EnginePauses pauses;
    std::vector<uint32_t> &values = values_;
    const Dump dump = getDataFromController(&values, code);
    if (*code != QZML_SUCCESS) {
        QZ_LOGE << "error code is" << static_cast<uint32_t>(*code);
        return;
    }
    auto counters = initPfmSampleValue(code);
    if (!counters) return;

    const size_t perSample = counterIds_.size() + 1;
    for (auto &[id, total] : *counters) {
        uint64_t sum = 0;
        const auto kept = std::lower_bound(counterIds_.begin(), counterIds_.end(), id);
        if (kept != counterIds_.end() && *kept == id)
            for (size_t at = static_cast<size_t>(kept - counterIds_.begin()); at < values.size(); at += perSample)
                sum += values[at];
        total.value = sum;
        total.cells = dump.cells;
    }

    const uint64_t timestamp = engine_->nowMs();
    const uint32_t firstCycles = values[perSample - 1];
    const uint64_t cycles = totalCycles_ + uint64_t{dump.samplesPerCell} * firstCycles;

    if (totalCounters_) {
        for (const auto &[id, total] : *totalCounters_) entryOf(*counters, id).value += total.value;
    }

    sample->valid = true;
    sample->timestamp = timestamp;
    sample->deviceId = gpuIndex_;
    sample->cycles = cycles;
    sample->counters = counters;
    totalCycles_ = cycles;
    keepSpare(std::exchange(totalCounters_, std::move(counters)));

    QZ_LOGI << "sample time stamp " << timestamp << "cycle is" << firstCycles;
    *code = QZML_SUCCESS;
}

void PerfMonitor::getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto group = metricGroups().find(entry->id);
    if (group == metricGroups().end()) {
        QZ_LOGE << "no function match metrics id" << entry->id;
        entry->status = QZML_ERROR_NOT_SUPPORTED;
        return;
    }
    if (group->second != group_) {
        entry->status = QZML_ERROR_INVALID_ARGUMENT;
        return;
    }
    // The earlier sample is the start.  Two samples of one millisecond are
    // told apart by their cycles, which only grow.
    const bool swap = sample1.timestamp > sample2.timestamp ||
                      (sample1.timestamp == sample2.timestamp && sample1.cycles > sample2.cycles);
    const PfmSample &first = swap ? sample2 : sample1;
    const PfmSample &second = swap ? sample1 : sample2;
    uint32_t status = QZML_SUCCESS;
    entry->value =
        entry->id == 3 ? computeBusyMetric(first, second, &status) : computeGroup0Metric(first, second, &status);
    entry->status = status;
}

double PerfMonitor::computeBusyMetric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const {
    const bool wb2 = arch_ == kArchWb2;
    return counterRate(sample1, sample2, wb2 ? kWb2Group1Counter : kJd1Group1Counter, wb2 ? 48 : 24, status);
}

double PerfMonitor::computeGroup0Metric(const PfmSample &sample1, const PfmSample &sample2, uint32_t *status) const {
    return counterRate(sample1, sample2, arch_ == kArchWb2 ? kWb2Group0Counter : kJd1Group0Counter, 1, status);
}

// 100 times the counter's increase per elapsed cycle, averaged over the
// sampled cells and the `units` each cell counts.
double PerfMonitor::counterRate(const PfmSample &sample1, const PfmSample &sample2, uint32_t counter, uint64_t units,
                                uint32_t *status) const {
    if (!sample1.counters || !sample2.counters) {
        *status = QZML_ERROR_UNKNOWN;
        return 0.0;
    }
    const auto a = sample1.counters->find(counter);
    const auto b = sample2.counters->find(counter);
    if (a == sample1.counters->end() || b == sample2.counters->end()) {
        *status = QZML_ERROR_UNKNOWN;
        return 0.0;
    }
    const uint64_t deltaValue = b->second.value - a->second.value;
    const uint64_t deltaCycles = sample2.cycles - sample1.cycles;
    const uint64_t cells = b->second.cells;
    const uint64_t divisor = deltaCycles * cells * units;
    // No elapsed cycle or no cell: there is no rate to give.
    if (divisor == 0) {
        *status = QZML_ERROR_UNKNOWN;
        return 0.0;
    }
    *status = QZML_SUCCESS;
    return static_cast<double>(deltaValue * 100) / static_cast<double>(divisor);
}

}  // namespace qzml
