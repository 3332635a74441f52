// Performance samples: the records behind QzmlPfmSample handles, and the set
// in which the library keeps the samples it handed out.
#pragma once

#include <atomic>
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
// lives until that call returns; or it is borrowed for a qzsdk::CallSection, and
// a sample freed meanwhile goes only once that section has ended (its owner
// hands the sample that free() takes to qzsdk::CallEpoch::release).  Not locked:
// the library guards it with its objects mutex, but borrow(), which takes no lock.
class PfmSampleSet {
public:
    PfmSampleSet();
    ~PfmSampleSet();
    PfmSampleSet(const PfmSampleSet &) = delete;
    PfmSampleSet &operator=(const PfmSampleSet &) = delete;

    // A new sample with every field zero; null when no memory is left.  An index
    // that the sample's entry replaced goes to *retired, for the owner to release
    // once every section that may still read it has ended.
    QzmlPfmSample *alloc(std::shared_ptr<const void> *retired);
    // The sample, or null when `sample` is not one of this set.
    std::shared_ptr<QzmlPfmSample> find(const QzmlPfmSample *sample) const;
    // Inside a qzsdk::CallSection, without the lock: the sample, or null when
    // `sample` is not one of this set.
    QzmlPfmSample *borrow(const QzmlPfmSample *sample) const noexcept;
    // The sample taken out of the set; null when `sample` is not one of it.
    std::shared_ptr<QzmlPfmSample> take(const QzmlPfmSample *sample);

private:
    // The addresses of the samples, for borrow(): open addressing, a slot that is
    // null ends a probe, one of kTaken was freed and may be used again.
    struct Index;
    // Under the lock: the address entered, in an index of twice its entries at
    // least (a larger one made when needed; the old one to *retired).
    void enter(const QzmlPfmSample *sample, std::shared_ptr<const void> *retired);

    std::unordered_map<const QzmlPfmSample *, std::shared_ptr<QzmlPfmSample>> samples_;
    std::shared_ptr<Index> index_;                   // changed under the lock
    std::atomic<const Index *> published_{nullptr};  // index_, for borrow()
};

}  // namespace qzml
