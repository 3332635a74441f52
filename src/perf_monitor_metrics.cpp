// The device performance monitor's metrics, from two of its samples.
#include <map>
#include <mutex>

#include "sdk/log.h"
#include "src/perf_monitor.h"

namespace qzml {

namespace {

// The counter group each metric needs.
const std::map<uint32_t, int32_t> &metricGroups() {
    static const std::map<uint32_t, int32_t> table{{QZML_PFM_METRIC_WAVE_OCCUPANCY, 1},
                                                   {QZML_PFM_METRIC_ALU_ACTIVE, 0}};
    return table;
}

}  // namespace

void PerfMonitor::getPfmMetrics(QzmlPfmMetric *entry, const PfmSample &sample1, const PfmSample &sample2) {
    // Its lines go to the log once the monitor is free again.
    const qzsdk::LogHold hold;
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
    entry->value = entry->id == QZML_PFM_METRIC_WAVE_OCCUPANCY ? computeBusyMetric(first, second, &status)
                                                               : computeGroup0Metric(first, second, &status);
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
