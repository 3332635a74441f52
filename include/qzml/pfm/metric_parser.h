// The metric parser of one chip: which (wrapper, instance, group) places can count a
// counter, how the counters of a metric are spread over measurement passes, and, from the
// sampled dumps of the instance cells, the series of metric values per interval. Made by
// pfm::makeMetricParser, owned by the caller alone; one thread uses a parser at a time.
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

#include "counter_buffer_parser.h"
#include "metric_arrays.h"
#include "types.h"

namespace pfm {

// One cell's dump as the metric parser takes it: a 24-byte header directly followed by
// dataBytes bytes of whole samples of the cell's stride.
struct MetricSourceData {
    PfmInstanceCell cell;
    uint64_t dataBytes;

    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
};
static_assert(sizeof(MetricSourceData) == 24, "the header before the samples");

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
    bool containsMssCounter(const std::vector<std::vector<PfmCounterConfig>> &passes);

    // The points of a counter in a cell (the group plays no part); one shared empty list
    // for a cell without data. The id must be below the chip's counter count.
    const PointList &getCounterPointList(uint32_t core, uint32_t wrapper, uint32_t instance, uint32_t group,
                                         uint32_t counterId);
    // Point-wise mean of the values over the lists, on the first list's intervals.
    PointList getAverageOfCounterPointList(const std::vector<PointList> &lists);

    // Feeds one cell's dump: its samples are merged unless the chip has no parser, the cell
    // no counters, the length is no whole number of samples or (strict, with an expected
    // count) the dump holds that many samples or more. The result is true exactly when the
    // number of samples merged equals `expectedSamples`, so it does not tell a merge: the
    // one-argument form (0 expected, not strict) is true only for a dump without samples.
    bool addMetricData(const MetricSourceData &source, uint32_t expectedSamples, bool strict);
    bool addMetricData(const MetricSourceData &source);
    uint32_t addMetricDataInternal(const AddMetricDataIn &in);
    // Pads every series to the longest and fills the running totals; once all data is in.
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

namespace jd1 {
// The metric parser of chip jd1: the jd1 counter tables answer which regions hold a counter
// and which blocks carry a region; type-3 regions bring their other three MPEs along; the
// memory-subsystem wrappers 5 ddrc, 6 d2d and 7 llc count in clocks of their own.
class PFM_API JD1PfmMetricParser : public MetricParser {
public:
    JD1PfmMetricParser(PfmArchType arch, uint32_t period);
    ~JD1PfmMetricParser() override;

    using MetricParser::containsMssCounter;
    // True at the first configuration of a wrapper 5 or above.
    bool containsMssCounter(const std::vector<PfmCounterConfig> &pass) const override;
    // pfm::jd1::getCounterRegions.
    std::vector<PerfCounterRegion> getCounterRegions(uint32_t counterId) override;
    // pfm::jd1::getWrapperInstanceByEnclosure.
    bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                       std::vector<uint32_t> &instances) override;
    // Appends {3, group | 8}, {3, group | 16}, {3, group | 24} for every type-3 region that
    // was in the list on entry, in list order; nothing is removed or merged.
    void appendMpeRegions(std::vector<PerfCounterRegion> &regions) const override;
    // gpuFreq for wrappers 0-4, ddrcFreq for 5, d2dFreq for 6, llcFreq for 7, else 0.
    uint64_t getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const override;
};
}  // namespace jd1

namespace wb2 {
// The metric parser of chip wb2: the wb2 counter tables answer which regions hold a counter
// and which blocks carry a region; wb2 has no memory-subsystem counters and counts every
// wrapper's cycles in the GPU clock.
class PFM_API WB2PfmMetricParser : public MetricParser {
public:
    WB2PfmMetricParser(PfmArchType arch, uint32_t period);
    ~WB2PfmMetricParser() override;

    using MetricParser::containsMssCounter;
    // False for every list.
    bool containsMssCounter(const std::vector<PfmCounterConfig> &pass) const override;
    // pfm::wb2::getCounterRegions.
    std::vector<PerfCounterRegion> getCounterRegions(uint32_t counterId) override;
    // pfm::wb2::getWrapperInstanceByEnclosure.
    bool getWrapperInstanceByEnclosure(const PerfCounterRegion &region, std::vector<uint32_t> &wrappers,
                                       std::vector<uint32_t> &instances) override;
    // gpuFreq whatever the wrapper.
    uint64_t getHardwareFreqValue(const HardwareFreqGroup &freq, uint32_t wrapper) const override;
};
}  // namespace wb2

// A new parser of the chip with the given catalogue: wb2 for 3, jd1 for 4, empty otherwise
// (and the catalogue untouched).
PFM_API std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period,
                                                       std::shared_ptr<ScalableMetricArrays> arrays);
// The same with a new catalogue of the chip.
PFM_API std::unique_ptr<MetricParser> makeMetricParser(PfmArchType arch, uint32_t period);

}  // namespace pfm
