// Builds a catalogue's category lists from its chip's constant rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "src/pfm/metric/scalable_metric_arrays.h"

namespace pfm {

// One list per category, each record at its type's position (the rows come in
// category and type order) with its own copy of its counter ids.  `Row` is a
// chip's constant row; `formulaOf` gives the formula of the row's family.
template <typename Row, typename FormulaOf>
std::map<uint16_t, std::vector<PfmMetric>> metricTableFromRows(const Row *rows, size_t count, FormulaOf formulaOf) {
    std::map<uint16_t, std::vector<PfmMetric>> table;
    for (size_t i = 0; i < count; ++i) {
        const Row &row = rows[i];
        PfmMetric metric;
        metric.category = row.category;
        metric.type = row.type;
        metric.name = row.name;
        metric.description = row.description;
        metric.expression = row.expression;
        metric.unit = "";
        metric.formula = formulaOf(row.family);
        metric.counterIds.assign(row.ids, row.ids + row.idCount);
        metric.sumOverInstances = row.sumOverInstances;
        table[row.category].push_back(std::move(metric));
    }
    return table;
}

}  // namespace pfm
