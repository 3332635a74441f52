/*
 * Keeps a catalogue of metrics as one list per category, in which a metric's type is its index,
 * and keeps the category names in a separate vector indexed by category id. The add methods grow
 * both on demand, so ids and types may leave gaps that hold default entries. Queries about a
 * category's types and names go through getMetricList and so treat an unknown category as an empty
 * one.
 */
#include "src/pfm/metric/scalable_metric_arrays.h"

#include <algorithm>

namespace pfm {

ScalableMetricArrays::ScalableMetricArrays() = default;

ScalableMetricArrays::~ScalableMetricArrays() = default;

void ScalableMetricArrays::addCategory(uint16_t id, std::string name) {
    if (id >= categoryNames.size()) {
        categoryNames.resize(size_t{id} + 1);
        metricMap.try_emplace(id);
    }
    categoryNames[id] = std::move(name);
}

void ScalableMetricArrays::addMetric(const PfmMetric &metric) {
    // getMetricMap takes type 0xFFFF as an empty slot, so no metric may use it. Refusing it also
    // caps a list at 0xFFFF entries, the largest size that getMaxMetricType can return in 16 bits.
    if (metric.type == 0xFFFF) {
        return;
    }
    std::vector<PfmMetric> &list = metricMap[metric.category];
    if (metric.type >= list.size()) {
        list.resize(size_t{metric.type} + 1);
    }
    list[metric.type] = metric;
}

void ScalableMetricArrays::addAccCounter(uint32_t counterId) { accCounters.push_back(counterId); }

void ScalableMetricArrays::addAccCounterList(const std::vector<uint32_t> &counterIds) {
    accCounters.insert(accCounters.end(), counterIds.begin(), counterIds.end());
}

PfmMetric ScalableMetricArrays::getMetric(uint16_t category, uint16_t type) {
    auto it = metricMap.find(category);
    if (it == metricMap.end()) {
        return PfmMetric{};
    }
    // Unlike an unknown category, a type past the end of a known category's list throws
    // std::out_of_range.
    return it->second.at(type);
}

const std::vector<PfmMetric> &ScalableMetricArrays::getMetricList(uint16_t category) {
    static const std::vector<PfmMetric> empty;
    auto it = metricMap.find(category);
    return it == metricMap.end() ? empty : it->second;
}

uint16_t ScalableMetricArrays::getMaxMetricType(uint16_t category) {
    // One past the highest type, gaps included: a category holding only types 0 and 4 gives 5.
    return static_cast<uint16_t>(getMetricList(category).size());
}

std::vector<uint16_t> ScalableMetricArrays::getMetricTypes(uint16_t category) {
    const size_t n = getMetricList(category).size();
    std::vector<uint16_t> types(n);
    for (size_t i = 0; i < n; ++i) {
        types[i] = static_cast<uint16_t>(i);
    }
    return types;
}

std::vector<uint16_t> ScalableMetricArrays::getMetricCategries() {
    std::vector<uint16_t> out;
    out.reserve(metricMap.size());
    for (const auto &entry : metricMap) {
        out.push_back(entry.first);
    }
    return out;
}

uint32_t ScalableMetricArrays::getMaxMetricCategory() { return static_cast<uint32_t>(metricMap.size()); }

const std::string &ScalableMetricArrays::getCategoryStr(uint16_t id) { return categoryNames.at(id); }

uint32_t ScalableMetricArrays::getCategory(std::string name) {
    auto it = std::find(categoryNames.begin(), categoryNames.end(), name);
    // Ids have 16 bits, so the not-found value 0xFFFFFFFF can never be one of them.
    return it == categoryNames.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it - categoryNames.begin());
}

std::map<std::string, uint16_t> ScalableMetricArrays::getMetricMap(uint16_t category) {
    std::map<std::string, uint16_t> out;
    for (const PfmMetric &metric : getMetricList(category)) {
        // Empty slots have no name and are left out.
        if (metric.type == 0xFFFF || metric.name == nullptr) {
            continue;
        }
        out[metric.name] = metric.type;
    }
    return out;
}

std::vector<uint32_t> &ScalableMetricArrays::accCounterList() { return accCounters; }

}  // namespace pfm
