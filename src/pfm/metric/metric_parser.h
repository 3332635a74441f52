// The metric parser of one chip: which (wrapper, instance, group) places can count a
// counter, how the counters of a metric are spread over measurement passes, and, from the
// sampled dumps of the instance cells, the series of metric values per interval.
//
// The chip classes answer the hooks (regions of a counter, the blocks of a region, extra
// MPE regions, memory-subsystem use, the clock of a wrapper). A chip class that overrides
// the per-pass containsMssCounter hides the overload over a list of passes; bring it back
// with `using MetricParser::containsMssCounter;`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "src/pfm/common/pfm_types.h"
#include "src/pfm/metric/scalable_metric_arrays.h"
#include "src/pfm/parser/pfm_counter_buffer_parser.h"

namespace pfm {

// One cell's dump as the metric parser takes it: a 24-byte header directly followed by
// dataBytes bytes of whole samples of the cell's stride.
struct MetricSourceData {
    PfmInstanceCell cell;
    uint64_t dataBytes;

    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
};
static_assert(sizeof(MetricSourceData) == 24);

class PFM_API MetricParser {
public:
    // One sample interval of one counter, in cycles.
    struct CounterPoint {
        double start;
        double end;
        double value;
        double accumulated;  // running sum of value; only for the catalogue's accumulated counters
    };
    using PointList = std::vector<CounterPoint>;

    struct AddMetricDataIn {
        const MetricSourceData *source;
        const std::vector<PerfCounterDesc> *counters;
        uint32_t sampleCount;
        uint32_t expectedSamples;
        uint32_t strideBytes;
    };

    // The sample period is period << 8 cycles.
    MetricParser(PfmArchType arch, uint32_t period);
    virtual ~MetricParser();

    // Whether one pass uses a memory-subsystem block.
    virtual bool containsMssCounter(const std::vector<PfmCounterConfig> &pass) const = 0;
    virtual std::vector<PerfCounterRegion> getCounterRegions(uint32_t counterId) = 0;
    virtual bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                               std::vector<uint32_t> &instances) = 0;
    // Adds regions that must be sampled with the chosen ones; the base adds none.
    virtual void appendMpeRegions(std::vector<PerfCounterRegion> &regions) const;
    // The clock that drives the wrapper's cycle counts; 0 when none applies.
    virtual uint64_t getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const = 0;

    void setMetricArrays(std::shared_ptr<ScalableMetricArrays> arrays);
    std::shared_ptr<ScalableMetricArrays> metricArrays();
    void setHardwareFreqencyGroup(const HardwareFreqGroup &freq);

    // cycles × (target ÷ the wrapper's clock); the cycles unchanged without a clock.
    double toUnifiedCycle(uint32_t wrapper, uint32_t cycles, uint64_t targetFreq) const;
    double toUnifiedGpuCycle(uint32_t wrapper, uint32_t cycles) const;

    // Every wrapper (outer) with every instance (inner) of the region, at its group.
    std::vector<PfmCounterConfig> getCounterConfigsByRegion(const PerfCounterRegion &region);
    std::vector<PfmCounterConfig> getCounterConfigs(PerfCounterRegion region, uint32_t unused);
    // The places of every region of the counter, in table order.
    std::vector<PfmCounterConfig> getCounterConfigByCounterType(uint32_t counterId);
    // Pass p samples the p-th group of every enclosure type the chosen regions need.
    std::vector<std::vector<PfmCounterConfig>> getPassCounterConfigs(std::vector<uint32_t> &counterIds);
    std::vector<std::vector<PfmCounterConfig>> getPassCounterConfigs(uint16_t category, uint16_t type);
    // The metric's passes, concatenated.
    std::vector<PfmCounterConfig> getCounterConfigs(uint16_t category, uint16_t type);
    bool containsMssCounter(const std::vector<std::vector<PfmCounterConfig>> &passes) const;

    // The points of a counter in a cell (the group plays no part); one shared empty list
    // for a cell without data. The id must be below the chip's counter count.
    const PointList &getCounterPointList(uint32_t core, uint32_t wrapper, uint32_t instance, uint32_t group,
                                         uint32_t counterId) const;
    // Point-wise mean of the values over the lists, on the first list's intervals.
    PointList getAverageOfCounterPointList(const std::vector<PointList> &lists) const;

    // Feeds one cell's dump; see the .cpp for what the result tells.
    bool addMetricData(const MetricSourceData &source, uint32_t expectedSamples, bool strict);
    bool addMetricData(const MetricSourceData &source);
    uint32_t addMetricDataInternal(const AddMetricDataIn &in);
    // Pads every series to the longest and fills the running totals.
    void finishAddMetricData();

    MetricEventRow getMetricEventRow(uint32_t core, uint16_t category, uint16_t type);
    // The metric's series averaged over the cores.
    MetricEventRow getMetricEventRow(uint16_t category, uint16_t type);
    std::vector<MetricEventRow> getMetricEventRows(uint16_t category);
    std::vector<MetricEventRow> getAllMetricEventRows();
    MetricEventRow getAverageOfEventRows(std::vector<MetricEventRow> &rows) const;

    // Reads of the catalogue; a catalogue must be set.
    PfmMetric getMetric(uint16_t category, uint16_t type);
    const std::vector<PfmMetric> &getMetricList(uint16_t category);
    std::vector<uint16_t> getMetricCategries();
    std::vector<uint16_t> getMetricTypes(uint16_t category);

protected:
    uint32_t samplePeriod;
    std::unique_ptr<PfmCounterBufferParser> bufferParser;
    // Cell key (core & 0xFF) << 16 | (wrapper & 0xFF) << 8 | (instance & 0xFF) -> one point
    // series per chip counter id.
    std::map<uint32_t, std::vector<PointList>> counterPoints;
    std::shared_ptr<ScalableMetricArrays> arrays;
    bool unifyCycles;
    HardwareFreqGroup freqGroup;
};

// The metric parser of a chip whose counter table answers the regions of a counter
// (`Regions`) and the blocks that carry a region (`Blocks`).
template <std::vector<PerfCounterRegion> (*Regions)(unsigned int counterId),
          bool (*Blocks)(const PerfCounterRegion &region, std::vector<unsigned int> &wrappers,
                         std::vector<unsigned int> &instances)>
class PFM_API CounterTableMetricParser : public MetricParser {
public:
    using MetricParser::MetricParser;
    std::vector<PerfCounterRegion> getCounterRegions(uint32_t counterId) override { return Regions(counterId); }
    bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                       std::vector<uint32_t> &instances) override {
        return Blocks(region, wrappers, instances);
    }
};

// A new parser of the chip with the given catalogue: wb2 for 3, jd1 for 4, empty otherwise.
PFM_API std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period,
                                                       std::shared_ptr<ScalableMetricArrays> arrays);
// The same with a new catalogue of the chip.
PFM_API std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period);

}  // namespace pfm
