// Performance samples: the records behind QzmlPfmSample handles, and the set
// in which the library keeps the samples it handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "include/qzml.h"
#include "sdk/shared_slot.h"

namespace qzml {

// One counter in a sample: its value accumulated since the device's monitor
// was made, and the number of cells that were sampled for it.
struct PfmCounterTotal {
    uint64_t value = 0;
    uint32_t cells = 0;
};

using PfmCounterMap = std::unordered_map<uint32_t, PfmCounterTotal>;

// Written by the device's performance monitor, read by the metric
// computation; the caller only holds the address.  The record of a sample
// behind a handle is read and written whole under the sample's lock
// (QzmlPfmSample_st below); the counters it shares are never changed.
struct PfmSample {
    bool valid = false;      // set by the first successful sampling
    uint64_t timestamp = 0;  // system clock, milliseconds since the epoch
    uint32_t deviceId = 0;   // internal id of the sampled device
    uint64_t cycles = 0;     // cycles accumulated since the monitor was made
    std::shared_ptr<const PfmCounterMap> counters = std::make_shared<const PfmCounterMap>();
};

static_assert(sizeof(PfmSample) == 48, "a sample is a 48-byte record");

}  // namespace qzml

// A sample behind a handle.  The caller may pass one sample to calls on any
// threads at once, sampled by two devices and read by metrics: each copies the
// record in or out whole under the sample's own lock, a spin lock held for the
// copy alone (nothing is freed under it), so they race on nothing and no call
// waits for another's sampling.
struct QzmlPfmSample_st : qzml::PfmSample {
    QzmlPfmSample_st() = default;
    // A copy has a lock of its own; the record is copied under the other's.
    QzmlPfmSample_st(const QzmlPfmSample_st &other) : qzml::PfmSample(other.read()) {}
    QzmlPfmSample_st &operator=(const QzmlPfmSample_st &other) {
        if (this != &other) write(other.read());
        return *this;
    }
    ~QzmlPfmSample_st() = default;

    qzml::PfmSample read() const {
        const std::lock_guard<const qzsdk::SpinFlag> lock(busy);
        return *this;
    }
    // The record before, for the caller to let go of after the lock.
    qzml::PfmSample write(qzml::PfmSample record) {
        const std::lock_guard<const qzsdk::SpinFlag> lock(busy);
        std::swap(static_cast<qzml::PfmSample &>(*this), record);
        return record;
    }

    qzsdk::SpinFlag busy;
};

namespace qzml {

// The samples one library owns, by strong reference: the caller knows each by
// its handle (src/handles.h), and a sample found by its handle is held as a
// shared reference, so a sample freed while another call still works on it
// lives until that call returns, and the free waits for no such call: the
// last holder lets it go.  Not locked: the library guards it with its objects
// mutex, under which nothing of a sample is freed.
class PfmSampleSet {
public:
    // Keeps `sample`; false when no memory is left.
    bool add(const std::shared_ptr<QzmlPfmSample> &sample);
    // The sample taken out of the set, for the caller to let go after the
    // lock; null when it is not one of this set.
    std::shared_ptr<QzmlPfmSample> take(const QzmlPfmSample *sample);

private:
    std::unordered_map<const QzmlPfmSample *, std::shared_ptr<QzmlPfmSample>> samples_;
};

}  // namespace qzml
