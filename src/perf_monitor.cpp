// The device performance monitor: its engine, its state, and the start and stop of its
// sampling (the samples are in perf_monitor_sample.cpp, the metrics in
// perf_monitor_metrics.cpp).
#include "src/perf_monitor.h"

#include <algorithm>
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
    stopPfm(code, lock);
}

void PerfMonitor::stopPfm(QzmlReturn *code, const std::lock_guard<std::mutex> &) {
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

void PerfMonitor::end() noexcept {
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return;
    ended_ = true;
    try {
        QzmlReturn ignored = QZML_SUCCESS;
        stopPfm(&ignored, lock);
    } catch (...) {
        // A line that could not be built: the stop itself allocates nothing.
    }
    // A dumper that could not be stopped stays as it is, its memory with it, until
    // the engine goes: its destruction stops a dumper still running first.
    started_ = false;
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
