/*
 * Gives the shared metric parser its wb2 answers: region and wrapper queries go to the chip's
 * table lookups, the other two follow fixed rules.
 */
#include "src/pfm/wb2/wb2_metric_parser.h"

#include "src/pfm/counter_tables.h"

namespace pfm::wb2 {

WB2PfmMetricParser::WB2PfmMetricParser(PfmArchType arch, uint32_t period) : MetricParser(arch, period) {}

WB2PfmMetricParser::~WB2PfmMetricParser() = default;

std::vector<PerfCounterRegion> WB2PfmMetricParser::getCounterRegions(uint32_t counterId) {
    // The wb2 qualifier is needed: a bare name would find this member and recurse endlessly.
    return wb2::getCounterRegions(counterId);
}

bool WB2PfmMetricParser::getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                                       std::vector<uint32_t> &instances) {
    return wb2::getWrapperInstanceByEnclosure(region, wrappers, instances);
}

bool WB2PfmMetricParser::containsMssCounter(const std::vector<PfmCounterConfig> &) const { return false; }

// The second argument has no effect on the result.
uint64_t WB2PfmMetricParser::getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t) const {
    return freq.gpuFreq;
}

}  // namespace pfm::wb2
