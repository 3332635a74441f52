// The metric catalogue of one chip: metrics grouped by category (a metric's index in its
// category's list is its type), the category names, and the counters whose running totals
// the formulas read. Read-only once filled.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/pfm/common/pfm_types.h"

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
    PfmMetric getMetric(uint16_t category, uint16_t type) const;
    // The category's records; one shared empty list for an absent category.
    const std::vector<PfmMetric> &getMetricList(uint16_t category) const;
    // Size of the category's list, empty slots included; 0 when absent.
    uint16_t getMaxMetricType(uint16_t category) const;
    std::vector<uint16_t> getMetricTypes(uint16_t category) const;
    std::vector<uint16_t> getMetricCategries() const;
    uint32_t getMaxMetricCategory() const;
    // Throws std::out_of_range for an id past the name list.
    const std::string &getCategoryStr(uint16_t id) const;
    // The first category of that name, or 0xFFFFFFFF.
    uint32_t getCategory(const std::string &name) const;
    // Name -> type over the category's records; a later record of the same name wins.
    std::map<std::string, uint16_t> getMetricMap(uint16_t category) const;
    std::vector<uint32_t> &accCounterList();

protected:
    std::map<uint16_t, std::vector<PfmMetric>> metricMap;
    std::vector<std::string> categoryNames;
    std::vector<uint32_t> accCounters;  // insertion order, duplicates allowed
};

}  // namespace pfm
