// The metric catalogue of a chip: metrics grouped by category (a metric's index in its
// category's list is its type), the category names, and the counters whose running totals
// the formulas read. Made by pfm::makeMetricArrays (arch.h) in shared ownership; a user may
// add metrics of its own and hand the catalogue to a metric parser. No locking: a filled
// catalogue may be read from several threads, filling must not overlap any other use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "types.h"

namespace pfm {

// Computes one metric value over one interval.
using MetricFormula = double (*)(const CalcInput &input);

// One metric. The texts are not owned: they point at text that lives as long as the
// program. The default record is an empty slot (type 0xFFFF).
struct PfmMetric {
    uint16_t category = 0;
    uint16_t type = 0xFFFF;
    const char *name = nullptr;
    const char *description = nullptr;
    const char *expression = nullptr;  // the formula over counter names; documentation only
    const char *unit = nullptr;
    uint64_t extra[2] = {0, 0};  // carried into the metric's event rows
    MetricFormula formula = nullptr;
    std::vector<uint32_t> counterIds;  // entry i feeds the formula's input value i
    bool sumOverInstances = false;     // sum over the counting instances, else their average
    uint64_t formulaArg = 0;
};

class PFM_API ScalableMetricArrays {
public:
    ScalableMetricArrays();
    virtual ~ScalableMetricArrays();

    // Grows the name list to id + 1 (and gives a new id an empty metric list), then names it.
    void addCategory(uint16_t id, std::string name);
    // Puts a copy at its type, growing the category with empty slots; an empty slot is ignored.
    void addMetric(const PfmMetric &metric);
    void addAccCounter(uint32_t counterId);
    void addAccCounterList(const std::vector<uint32_t> &counterIds);

    // The record at the type; the default record for an absent category; throws
    // std::out_of_range for a type past a present category.
    PfmMetric getMetric(uint16_t category, uint16_t type);
    // The category's records; one shared empty list for an absent category.
    const std::vector<PfmMetric> &getMetricList(uint16_t category);
    // Size of the category's list, empty slots included; 0 when absent.
    uint16_t getMaxMetricType(uint16_t category);
    std::vector<uint16_t> getMetricTypes(uint16_t category);
    std::vector<uint16_t> getMetricCategries();
    // The number of categories of the metric map.
    uint32_t getMaxMetricCategory();
    // Throws std::out_of_range for an id past the name list.
    const std::string &getCategoryStr(uint16_t id);
    // The first category of that name, or 0xFFFFFFFF.
    uint32_t getCategory(std::string name);
    // Name -> type over the category's records; a later record of the same name wins.
    std::map<std::string, uint16_t> getMetricMap(uint16_t category);
    std::vector<uint32_t> &accCounterList();

protected:
    std::map<uint16_t, std::vector<PfmMetric>> metricMap;
    std::vector<std::string> categoryNames;
    std::vector<uint32_t> accCounters;  // insertion order, duplicates allowed
};

// The catalogue of chip jd1 (also handed to chips without a catalogue of their own): 305
// metrics in the categories "fe", "pds", "shader", "l1_l2", "d2d" and "ddr_llc", and the
// kernel start and end counters of the four compute queues as accumulated counters.
namespace jd1 {
class PFM_API MetricArrays : public ScalableMetricArrays {
public:
    // Builds a complete new catalogue; nothing is shared between catalogues but the texts.
    MetricArrays();
    ~MetricArrays() override;
};
}  // namespace jd1

// The catalogue of chip wb2: 213 metrics in the categories "fe_geom", "rast_backend",
// "shader", "pds", "tex" and "mem"; no accumulated counters.
namespace wb2 {
class PFM_API MetricArrays : public ScalableMetricArrays {
public:
    MetricArrays();
    ~MetricArrays() override;
};
}  // namespace wb2

// The formula of every single-counter metric: x0 when the input holds exactly one value,
// else 0.0.
PFM_API double calOneCounterValue(const CalcInput &input);

}  // namespace pfm
