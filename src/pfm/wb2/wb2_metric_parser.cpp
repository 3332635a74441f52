#include "src/pfm/wb2/wb2_metric_parser.h"

namespace pfm::wb2 {

WB2PfmMetricParser::WB2PfmMetricParser(PfmArchType arch, uint32_t period) : CounterTableMetricParser(arch, period) {}

WB2PfmMetricParser::~WB2PfmMetricParser() = default;

bool WB2PfmMetricParser::containsMssCounter(const std::vector<PfmCounterConfig> &) const { return false; }

uint64_t WB2PfmMetricParser::getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t) const {
    return freq.gpuFreq;
}

}  // namespace pfm::wb2
