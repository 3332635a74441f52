// The device performance monitor's samples: the dumps of the running group's cells, the
// totals of its counters and its cycles.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "sdk/log.h"
#include "src/engine_pauses.h"
#include "src/perf_monitor.h"

namespace qzml {

namespace {

constexpr uint32_t kDumpAttempts = 5;
constexpr uint32_t kEmptyCellPauseUs = 5000;
constexpr size_t kReservedInfos = 10000;

}  // namespace

PerfMonitor::Dump PerfMonitor::getDataFromController(std::vector<uint32_t> *values, QzmlReturn *code,
                                                     const PfmEngine::Pauses &pauses) {
    static constexpr size_t kBufferBytes = 4 + size_t{kBytesPerInstance};
    const size_t perSample = counterIds_.size() + 1;
    values->clear();
    // The monitor of an ended library reads nothing more: it samples as one that
    // does not run.
    if (ended_) {
        QZ_LOGE << "dump instance result is empty";
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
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
    PfmEngine::CellStop stop = engine_->sampleCells(sample, 0, pauses);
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
        stop = engine_->sampleCells(sample, stop.cell + 1, pauses);
    }
    if (values->empty()) {
        QZ_LOGE << "dump instance result is empty";
        *code = QZML_ERROR_UNKNOWN;
        return {};
    }
    *code = QZML_SUCCESS;
    return {static_cast<uint32_t>(cells.size()), sample.samplesPerCell};
}

std::shared_ptr<PfmCounterMap> PerfMonitor::initPfmSampleValue(QzmlReturn *code) {
    if (arch_ != kArchWb2 && arch_ != kArchJd1) {
        QZ_LOGE << "arch type " << arch_ << " not support";
        *code = QZML_ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    auto map = std::make_shared<PfmCounterMap>();
    if (arch_ == kArchWb2) {
        (*map)[kWb2Group1Counter] = {};
        (*map)[kWb2Group0Counter] = {};
    } else {
        (*map)[kJd1Group1Counter] = {};
        (*map)[kJd1Group0Counter] = {};
    }
    *code = QZML_SUCCESS;
    return map;
}

void PerfMonitor::getPfmSample(PfmSample *sample, QzmlReturn *code) {
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
    std::lock_guard<std::mutex> lock(mutex_);
    // Every pause of the sample and its clock through the host's kernel I/O, taken once.
    const EnginePauses pauses;
    std::vector<uint32_t> &values = values_;
    const Dump dump = getDataFromController(&values, code, pauses);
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

    const uint64_t timestamp = engine_->nowMs(pauses);
    const uint32_t firstCycles = values[perSample - 1];
    const uint64_t cycles = totalCycles_ + uint64_t{dump.samplesPerCell} * firstCycles;

    if (totalCounters_) {
        for (const auto &[id, total] : *totalCounters_) (*counters)[id].value += total.value;
    }

    sample->valid = true;
    sample->timestamp = timestamp;
    sample->deviceId = gpuIndex_;
    sample->cycles = cycles;
    sample->counters = counters;
    totalCycles_ = cycles;
    totalCounters_ = std::move(counters);

    QZ_LOGI << "sample time stamp " << timestamp << "cycle is" << firstCycles;
    *code = QZML_SUCCESS;
}

}  // namespace qzml
