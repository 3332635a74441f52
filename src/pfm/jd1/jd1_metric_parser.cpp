/*
 * Supplies the chip-specific answers the shared metric parser asks for on jd1: where a counter is
 * measured, which wrappers and instances a region covers, which regions a pass plan gains, and
 * which clock drives a wrapper. Region lookups go straight to the chip's tables, while wrapper
 * numbers decide the rest.
 */
#include "src/pfm/jd1/jd1_metric_parser.h"

#include "src/pfm/counter_tables.h"

namespace pfm::jd1 {

JD1PfmMetricParser::JD1PfmMetricParser(PfmArchType arch, uint32_t period) : MetricParser(arch, period) {}

JD1PfmMetricParser::~JD1PfmMetricParser() = default;

std::vector<PerfCounterRegion> JD1PfmMetricParser::getCounterRegions(uint32_t counterId) {
    return jd1::getCounterRegions(counterId);
}

bool JD1PfmMetricParser::getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                                       std::vector<uint32_t> &instances) {
    return jd1::getWrapperInstanceByEnclosure(region, wrappers, instances);
}

bool JD1PfmMetricParser::containsMssCounter(const std::vector<PfmCounterConfig> &pass) const {
    for (const PfmCounterConfig &config : pass) {
        // Wrappers 0 to 4 run on the GPU clock, as getHardwareFreqValue shows; from 5 on they have
        // memory-side clocks.
        if (config.wrapper >= 5) {
            return true;
        }
    }
    return false;
}

void JD1PfmMetricParser::appendMpeRegions(std::vector<PerfCounterRegion> &regions) const {
    // Bits 3-4 of a type-3 group choose the MPE; the table lists MPE 0 only.
    std::vector<PerfCounterRegion> added;
    for (const PerfCounterRegion &region : regions) {
        if (region.enclosureType == 3) {
            // Group 1 gains groups 9, 17 and 25; repeats are dropped later by the planner.
            for (uint32_t mpe : {8u, 16u, 24u}) {
                added.push_back(PerfCounterRegion{3, region.group | mpe});
            }
        }
    }
    // Inserting inside the loop would invalidate its iterators.
    regions.insert(regions.end(), added.begin(), added.end());
}

uint64_t JD1PfmMetricParser::getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const {
    switch (wrapper) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: return freq.gpuFreq;
    case 5: return freq.ddrcFreq;
    case 6: return freq.d2dFreq;
    case 7: return freq.llcFreq;
    // Zero makes toUnifiedCycle leave the cycles unscaled.
    default: return 0;
    }
}

}  // namespace pfm::jd1
