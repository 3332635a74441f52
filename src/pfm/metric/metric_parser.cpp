// The metric parser's configuration side: members, counter places and pass planning.
#include "src/pfm/metric/metric_parser.h"

#include <algorithm>
#include <utility>

#include "src/pfm/common/pfm_arch.h"
#include "src/pfm/metric/one_element_choose.h"

namespace pfm {

namespace {

// Pairs every wrapper with every instance: wrappers 0, 1 and instances 4, 5 give (0,4), (0,5),
// (1,4), (1,5), all with the same group.
void appendConfigs(std::vector<PfmCounterConfig> &out, const std::vector<uint32_t> &wrappers,
                   const std::vector<uint32_t> &instances, uint32_t group) {
    for (uint32_t wrapper : wrappers) {
        for (uint32_t instance : instances) {
            out.push_back(PfmCounterConfig{wrapper, instance, group});
        }
    }
}

}  // namespace

// The period is kept multiplied by 256, so 4 is stored as 1024. The frequencies start at 0, which
// leaves cycle counts unscaled until they are set.
MetricParser::MetricParser(PfmArchType arch, uint32_t period)
    : samplePeriod(period << 8),
      bufferParser(makePfmCounterBufferParser(arch)),
      unifyCycles(false),
      freqGroup{0, 0, 0, 0} {}

MetricParser::~MetricParser() = default;

// Adds nothing by default; a chip whose table lists only one of several MPEs overrides it.
void MetricParser::appendMpeRegions(std::vector<PerfCounterRegion> &) const {}

void MetricParser::setMetricArrays(std::shared_ptr<ScalableMetricArrays> newArrays) { arrays = std::move(newArrays); }

std::shared_ptr<ScalableMetricArrays> MetricParser::metricArrays() { return arrays; }

void MetricParser::setHardwareFreqencyGroup(const HardwareFreqGroup &freq) { freqGroup = freq; }

// Converts cycles of a wrapper's clock to the target clock: 1000 cycles at frequency 500 become
// 2000 at a target of 1000. An unknown frequency of 0 returns the count as it is, which also
// avoids dividing by zero.
double MetricParser::toUnifiedCycle(uint32_t wrapper, uint32_t cycles, uint64_t targetFreq) const {
    const uint64_t freq = getHardwareFreqValue(freqGroup, wrapper);
    if (freq == 0) {
        return static_cast<double>(cycles);
    }
    return cycles * (static_cast<double>(targetFreq) / static_cast<double>(freq));
}

double MetricParser::toUnifiedGpuCycle(uint32_t wrapper, uint32_t cycles) const {
    return toUnifiedCycle(wrapper, cycles, freqGroup.gpuFreq);
}

// Starts with fresh lists on each call, because some lookups append to them. A region the chip
// does not know gives an empty result.
std::vector<PfmCounterConfig> MetricParser::getCounterConfigsByRegion(const PerfCounterRegion &region) {
    std::vector<uint32_t> wrappers;
    std::vector<uint32_t> instances;
    std::vector<PfmCounterConfig> out;
    if (getWrapperInstanceByEnclosure(region, wrappers, instances)) {
        appendConfigs(out, wrappers, instances, region.group);
    }
    return out;
}

std::vector<PfmCounterConfig> MetricParser::getCounterConfigs(PerfCounterRegion region, uint32_t) {
    return getCounterConfigsByRegion(region);
}

std::vector<PfmCounterConfig> MetricParser::getCounterConfigByCounterType(uint32_t counterId) {
    // The two lists live across the regions: the memory-subsystem lookups append their
    // instances, and such a region only ever comes first in a counter's list.
    std::vector<uint32_t> wrappers;
    std::vector<uint32_t> instances;
    std::vector<PfmCounterConfig> out;
    for (const PerfCounterRegion &region : getCounterRegions(counterId)) {
        // The first region that fails the lookup ends the walk, and the places found before it are
        // kept.
        if (!getWrapperInstanceByEnclosure(region, wrappers, instances)) {
            break;
        }
        appendConfigs(out, wrappers, instances, region.group);
    }
    return out;
}

// Plans the passes that measure all the given counters. It picks the combination with the fewest
// regions, lets the chip add its MPE regions, and collects the distinct groups per enclosure type.
// An enclosure type gets one group per pass, so the type with the most groups sets the number of
// passes.
std::vector<std::vector<PfmCounterConfig>> MetricParser::getPassCounterConfigs(std::vector<uint32_t> &counterIds) {
    std::vector<std::vector<PerfCounterRegion>> candidates;
    candidates.reserve(counterIds.size());
    for (uint32_t id : counterIds) {
        candidates.push_back(getCounterRegions(id));
    }
    std::vector<std::vector<PerfCounterRegion>> combinations;
    OneElementChoose(candidates, combinations, 0);
    // No counters, or a counter no region holds: nothing to plan.
    if (combinations.empty()) {
        return {};
    }
    size_t best = 0;
    size_t min = 9999;
    for (size_t i = 0; i < combinations.size(); ++i) {
        // The strict comparison keeps the first of several equally small combinations, so the
        // order of a counter's regions decides ties.
        if (combinations[i].size() < min) {
            min = combinations[i].size();
            best = i;
        }
    }
    std::vector<PerfCounterRegion> chosen = combinations[best];
    appendMpeRegions(chosen);

    std::map<uint32_t, std::vector<uint32_t>> groupsByType;
    for (const PerfCounterRegion &region : chosen) {
        std::vector<uint32_t> &groups = groupsByType[region.enclosureType];
        // The chip may have added a region twice, and a repeated group would cost an extra pass.
        if (std::find(groups.begin(), groups.end(), region.group) == groups.end()) {
            groups.push_back(region.group);
        }
    }
    std::vector<std::vector<PfmCounterConfig>> passes;
    for (size_t p = 0;; ++p) {
        std::vector<PfmCounterConfig> pass;
        for (const auto &[type, groups] : groupsByType) {
            // Pass p takes the p-th group of each type. With groups 1 and 9 for type 3 and group 2
            // for type 0, pass 0 measures both types and pass 1 only group 9.
            if (groups.size() > p) {
                std::vector<PfmCounterConfig> configs = getCounterConfigsByRegion(PerfCounterRegion{type, groups[p]});
                pass.insert(pass.end(), configs.begin(), configs.end());
            }
        }
        // Past the longest group list no type contributes, which ends the otherwise endless loop.
        if (pass.empty()) {
            break;
        }
        passes.push_back(std::move(pass));
    }
    return passes;
}

std::vector<std::vector<PfmCounterConfig>> MetricParser::getPassCounterConfigs(uint16_t category, uint16_t type) {
    // The metric is held in a local because the other overload takes its ids by non-const
    // reference.
    PfmMetric metric = getMetric(category, type);
    return getPassCounterConfigs(metric.counterIds);
}

// Joins the passes in order; the result no longer shows where one pass ends.
std::vector<PfmCounterConfig> MetricParser::getCounterConfigs(uint16_t category, uint16_t type) {
    std::vector<PfmCounterConfig> out;
    for (const std::vector<PfmCounterConfig> &pass : getPassCounterConfigs(category, type)) {
        out.insert(out.end(), pass.begin(), pass.end());
    }
    return out;
}

// True as soon as one pass meets the chip's own single-pass test.
bool MetricParser::containsMssCounter(const std::vector<std::vector<PfmCounterConfig>> &passes) {
    return std::any_of(passes.begin(), passes.end(),
                       [this](const std::vector<PfmCounterConfig> &pass) { return containsMssCounter(pass); });
}

// Without metric arrays a default metric is returned, so callers must check it before use.
PfmMetric MetricParser::getMetric(uint16_t category, uint16_t type) {
    return arrays ? arrays->getMetric(category, type) : PfmMetric{};
}

const std::vector<PfmMetric> &MetricParser::getMetricList(uint16_t category) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<PfmMetric> empty;
    return arrays ? arrays->getMetricList(category) : empty;
}

std::vector<uint16_t> MetricParser::getMetricCategries() {
    return arrays ? arrays->getMetricCategries() : std::vector<uint16_t>{};
}

std::vector<uint16_t> MetricParser::getMetricTypes(uint16_t category) {
    return arrays ? arrays->getMetricTypes(category) : std::vector<uint16_t>{};
}

}  // namespace pfm
