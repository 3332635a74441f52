// The constant row of a chip's metric catalogue: what a metric is called, how it
// reads over the counters, which counters feed it and which formula computes it.
// Each chip names its own formula families and its most inputs of a metric.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pfm {

template <typename FormulaFamily, size_t MaxInputs>
struct MetricRow {
    uint16_t category;
    uint16_t type;
    const char *name;
    const char *description;
    const char *expression;
    FormulaFamily family;
    bool sumOverInstances;
    uint8_t idCount;
    uint32_t ids[MaxInputs];  // the first idCount entries are the counter ids
};

// Every row of a catalogue, grouped by category in ascending order, each category
// in type order from 0 without gaps.
template <typename Row>
struct MetricRowList {
    const Row *rows;
    size_t count;
};

}  // namespace pfm
