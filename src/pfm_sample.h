// Performance samples: the records behind QzmlPfmSample handles, and the set
// in which the library keeps the samples it handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "include/qzml.h"

namespace qzml {

// One counter in a sample: its value accumulated since the device's monitor
// was made, and the number of cells that were sampled for it.
struct PfmCounterTotal {
    uint64_t value = 0;
    uint32_t cells = 0;
};

using PfmCounterMap = std::unordered_map<uint32_t, PfmCounterTotal>;

// Written by the device's performance monitor, read by the metric
// computation; the caller only holds the address.
struct PfmSample {
    bool valid = false;      // set by the first successful sampling
    uint64_t timestamp = 0;  // system clock, milliseconds since the epoch
    uint32_t deviceId = 0;   // internal id of the sampled device
    uint64_t cycles = 0;     // cycles accumulated since the monitor was made
    std::shared_ptr<const PfmCounterMap> counters = std::make_shared<const PfmCounterMap>();
};

static_assert(sizeof(PfmSample) == 48, "a sample is a 48-byte record");

}  // namespace qzml

struct QzmlPfmSample_st : qzml::PfmSample {};

namespace qzml {

// The samples one library owns.  A sample that is looked up is handed out as a
// shared reference, so a sample freed while another call still works on it
// lives until that call returns, and the free waits for no such call: the
// last holder lets it go.  Not locked: the library guards it with its objects
// mutex, under which nothing of a sample is freed.
class PfmSampleSet {
public:
    // A new sample with every field zero; null when no memory is left.
    QzmlPfmSample *alloc();
    // The sample, or null when `sample` is not one of this set.
    std::shared_ptr<QzmlPfmSample> find(const QzmlPfmSample *sample) const;
    // The sample taken out of the set, for the caller to let go after the
    // lock; null when `sample` is not one of this set.
    std::shared_ptr<QzmlPfmSample> take(const QzmlPfmSample *sample);

private:
    std::unordered_map<const QzmlPfmSample *, std::shared_ptr<QzmlPfmSample>> samples_;
};

}  // namespace qzml
