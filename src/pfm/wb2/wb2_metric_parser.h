// The metric parser of chip wb2: the wb2 counter tables answer which regions hold a counter
// and which blocks carry a region; wb2 has no memory-subsystem counters and counts every
// wrapper's cycles in the GPU clock.
#pragma once

#include <cstdint>
#include <vector>

#include "src/pfm/counter_tables.h"
#include "src/pfm/metric/metric_parser.h"

namespace pfm::wb2 {

class PFM_API WB2PfmMetricParser : public CounterTableMetricParser<&getCounterRegions, &getWrapperInstanceByEnclosure> {
public:
    WB2PfmMetricParser(PfmArchType arch, uint32_t period);
    ~WB2PfmMetricParser() override;

    using MetricParser::containsMssCounter;
    // False for every list.
    bool containsMssCounter(const std::vector<PfmCounterConfig> &pass) const override;
    // gpuFreq whatever the wrapper.
    uint64_t getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const override;
};

}  // namespace pfm::wb2
