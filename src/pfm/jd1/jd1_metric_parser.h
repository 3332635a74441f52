// The metric parser of chip jd1: the jd1 counter tables answer which regions hold a counter
// and which blocks carry a region; type-3 regions bring their other three MPEs along; the
// memory-subsystem wrappers 5 ddrc, 6 d2d and 7 llc count in clocks of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "src/pfm/counter_tables.h"
#include "src/pfm/metric/metric_parser.h"

namespace pfm::jd1 {

class PFM_API JD1PfmMetricParser : public CounterTableMetricParser<&getCounterRegions, &getWrapperInstanceByEnclosure> {
public:
    JD1PfmMetricParser(PfmArchType arch, uint32_t period);
    ~JD1PfmMetricParser() override;

    using MetricParser::containsMssCounter;
    // True at the first configuration of a wrapper 5 or above.
    bool containsMssCounter(const std::vector<PfmCounterConfig> &pass) const override;
    // Appends {3, group | 8}, {3, group | 16}, {3, group | 24} for every type-3 region that
    // was in the list on entry, in list order; nothing is removed or merged.
    void appendMpeRegions(std::vector<PerfCounterRegion> &regions) const override;
    // gpuFreq for wrappers 0-4, ddrcFreq for 5, d2dFreq for 6, llcFreq for 7, else 0.
    uint64_t getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const override;
};

}  // namespace pfm::jd1
