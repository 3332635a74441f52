// The device performance monitor: its engine, its state, and the start and stop of its
// sampling (the samples are in perf_monitor_sample.cpp, the metrics in
// perf_monitor_metrics.cpp).
#include "src/perf_monitor.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "sdk/log.h"

namespace qzml {

namespace {

PfmEngineFactory &engineFactory() {
    static PfmEngineFactory factory;
    return factory;
}

std::mutex &engineFactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<PfmEngine> engineFor(uint32_t gpuIndex, std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes) {
    PfmEngineFactory factory;
    {
        std::lock_guard<std::mutex> lock(engineFactoryMutex());
        factory = engineFactory();
    }
    return factory ? factory(gpuIndex) : makePfmEngine(gpuIndex, std::move(renderNodes));
}

}  // namespace

PfmEngineFactory setPfmEngineFactory(PfmEngineFactory factory) {
    std::lock_guard<std::mutex> lock(engineFactoryMutex());
    std::swap(engineFactory(), factory);
    return factory;
}

PerfMonitor::PerfMonitor(uint32_t gpuIndex, std::shared_ptr<pfm::proto::SharedRenderNodes> renderNodes)
    : PerfMonitor(gpuIndex, engineFor(gpuIndex, std::move(renderNodes))) {}

PerfMonitor::PerfMonitor(uint32_t gpuIndex, std::unique_ptr<PfmEngine> engine)
    : gpuIndex_(gpuIndex), engine_(std::move(engine)), handedOver_(1) {}

PerfMonitor::~PerfMonitor() = default;

// Never destroyed: an engine whose stop is still owed is never let go, at the process's
// exit neither, since that would release memory its firmware may write into.
struct PerfMonitor::EndedList {
    std::mutex mutex;
    EndedEngines engines;
};

PerfMonitor::EndedList &PerfMonitor::endedList() noexcept {
    static EndedList *const list = new EndedList;
    return *list;
}

void PerfMonitor::handOver(EndedEngines &engines) noexcept {
    EndedList &list = endedList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    list.engines.splice(list.engines.end(), engines);
}

PerfMonitor::EndedEngines PerfMonitor::takeEnded(uint32_t gpuIndex) noexcept {
    EndedEngines taken;
    EndedList &list = endedList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    for (auto it = list.engines.begin(); it != list.engines.end();) {
        const auto next = std::next(it);
        if (it->gpuIndex == gpuIndex) taken.splice(taken.end(), list.engines, it);
        it = next;
    }
    return taken;
}

// The ended engines of a GPU for the length of one start of its monitor, handed back
// when the start returns unless a command of it was seen to finish: the firmware takes
// its commands in order, so by then it has taken their stops too and writes into their
// memory no more.
class PerfMonitor::PendingEnded {
public:
    explicit PendingEnded(uint32_t gpuIndex) noexcept : engines_(takeEnded(gpuIndex)) {}
    ~PendingEnded() { handOver(engines_); }
    PendingEnded(const PendingEnded &) = delete;
    PendingEnded &operator=(const PendingEnded &) = delete;

    // Sends each stop still owed, in the order the monitors ended; false when the driver
    // refuses one again (it stays owed, and nothing after it is sent).  A stop seen to
    // finish lets go of its engine and of those before it.
    bool sendOwedStops() {
        for (auto it = engines_.begin(); it != engines_.end();) {
            if (!it->stopSent) {
                const uint32_t rc = it->engine->stopPfm();
                if (rc != 0 && rc != PfmEngine::kNotSeenToFinish) return false;
                it->stopSent = true;
                if (rc == 0) {
                    it = engines_.erase(engines_.begin(), std::next(it));
                    continue;
                }
            }
            ++it;
        }
        return true;
    }
    // A command of the start was seen to finish.
    void finished() noexcept { engines_.clear(); }

private:
    EndedEngines engines_;
};

bool PerfMonitor::isStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

int32_t PerfMonitor::group() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return group_;
}

void PerfMonitor::startPfm(QzmlReturn *code, uint32_t group) {
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) {
        *code = QZML_ERROR_UNKNOWN;
        return;
    }
    if (started_) {
        *code = static_cast<int32_t>(group) == group_ ? QZML_SUCCESS : QZML_ERROR_IN_USE;
        return;
    }
    group_ = static_cast<int32_t>(group);
    *code = QZML_SUCCESS;
    // The cells are the dumper's again once this start has configured it (or failed to).
    cells_.clear();
    cellsKnown_ = false;

    // An ended library's monitor of this GPU whose stop the firmware has not been seen to
    // take: the stop it owes goes first, or this start's command would stop that sampling
    // in place of starting this one's.
    PendingEnded ended(gpuIndex_);
    if (!ended.sendOwedStops()) {
        QZ_LOGE << "start pfm failed: the sampling of an ended library could not be stopped";
        *code = QZML_ERROR_UNKNOWN;
        return;
    }

    init(code);
    if (*code != QZML_SUCCESS) {
        QZ_LOGE << "error code is" << static_cast<uint32_t>(*code);
        return;
    }
    // From here on the dumper may hold configuration and PFM memory: a start
    // that fails clears it again, so the next start begins from nothing.
    // A throw (memory ran out) clears it as well: a later start, of another
    // group too, finds no core configured by this one.  A start command that
    // went out but was not seen to finish leaves the dumper running (the
    // firmware takes its jobs in order, so it will have started): it is
    // stopped first, so that no firmware samples for a start that failed and
    // its memory goes only once it is stopped.
    auto clear = [this] {
        engine_->stopPfm();
        engine_->clearPfmConfig();
    };
    auto fail = [&clear](QzmlReturn failure, QzmlReturn *out) {
        clear();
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
        clear();
        throw;
    }
    ended.finished();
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
    // The counter of each group, by chip.
    static const std::multimap<uint16_t, uint32_t> wb2Counters{{0, kWb2Group0Counter}, {1, kWb2Group1Counter}};
    static const std::multimap<uint16_t, uint32_t> jd1Counters{{0, kJd1Group0Counter}, {1, kJd1Group1Counter}};
    const std::multimap<uint16_t, uint32_t> *table = nullptr;
    const char *chip = nullptr;
    if (arch_ == kArchWb2) {
        QZ_LOGI << "WB2 get group id" << group << "counter configs";
        table = &wb2Counters;
        chip = "arch WB2 group id";
    } else if (arch_ == kArchJd1) {
        QZ_LOGI << "JD1 get group id" << group << "counter configs";
        table = &jd1Counters;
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
        PfmEngine::CoreConfig config;
        config.coreId = core;
        for (const auto &[wrapper, instances] : byWrapper) {
            if (wrapper >= 32 || (mask & (1u << wrapper)) == 0) {
                QZ_LOGW << "core index " << core << " wrapper " << wrapper << " is disable";
                continue;
            }
            PfmEngine::WrapperConfig w;
            w.wrapperId = wrapper;
            for (const auto &[instance, group] : instances) {
                // One configuration per instance: the first group seen wins.
                const bool seen = std::any_of(w.instances.begin(), w.instances.end(),
                                              [id = instance](const auto &i) { return i.instanceId == id; });
                if (!seen) w.instances.push_back({instance, static_cast<uint8_t>(group)});
            }
            config.wrappers.push_back(std::move(w));
        }
        engine_->addPfmCoreConfig(config);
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
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) {
        *code = QZML_SUCCESS;
        return;
    }
    if (stopUnseen_) {
        // The last stop went out but was not seen to finish: the dumper counts it as
        // taken, and its clear would release memory that the firmware may write into
        // until it takes that stop.  The engine goes, with that memory, to the GPU's
        // next start (as an ended monitor's does), and a new one serves the monitor.
        EndedEngines entry(1);
        std::unique_ptr<PfmEngine> fresh = engineFor(gpuIndex_, nullptr);
        entry.front().gpuIndex = gpuIndex_;
        entry.front().stopSent = true;
        entry.front().engine = std::exchange(engine_, std::move(fresh));
        handOver(entry);
        stopUnseen_ = false;
        started_ = false;
        releaseSampleBuffers();
        *code = QZML_SUCCESS;
        return;
    }
    uint32_t stopped = 0;
    stopPfm(code, lock, &stopped);
}

void PerfMonitor::stopPfm(QzmlReturn *code, const std::lock_guard<std::mutex> &, uint32_t *stopped) {
    *stopped = engine_->stopPfm();
    stopUnseen_ = *stopped == PfmEngine::kNotSeenToFinish;
    if (*stopped != 0) {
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

void PerfMonitor::end() noexcept {
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    started_ = false;
    // A stop the driver refused reached no firmware, and no newer library starts before
    // the shut-down returns: it is sent once more.
    // A stop of the live monitor that went out but was not seen to finish is owed no
    // more, and its memory is kept as that of such a stop here.
    uint32_t stopped = PfmEngine::kNotSeenToFinish;
    for (int attempt = 0; attempt < 2 && !stopUnseen_; ++attempt) {
        stopped = ~0u;  // as refused, should the engine throw before it answers
        try {
            QzmlReturn ignored = QZML_SUCCESS;
            stopPfm(&ignored, lock, &stopped);
        } catch (...) {
            // A line that could not be built: the stop itself allocates nothing.
        }
        if (stopped == 0 || stopped == PfmEngine::kNotSeenToFinish) break;
    }
    releaseSampleBuffers();
    if (stopped == 0) return;
    // The firmware may go on writing into the engine's memory: the engine, and the stop
    // it still owes when the driver refused it again, go to the GPU's next start.  The
    // engine of this monitor is gone, and sends nothing, its destruction neither.
    EndedEngine &ended = handedOver_.front();
    ended.gpuIndex = gpuIndex_;
    ended.stopSent = stopped == PfmEngine::kNotSeenToFinish;
    ended.engine = std::move(engine_);
    handOver(handedOver_);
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
}

}  // namespace qzml
