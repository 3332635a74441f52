// The library's performance samples and the sample operations of the library.
#include "src/pfm_sample.h"

#include <mutex>
#include <new>

#include "src/handles.h"
#include "src/library.h"

namespace qzml {

bool PfmSampleSet::add(const std::shared_ptr<QzmlPfmSample> &sample) {
    try {
        samples_.emplace(sample.get(), sample);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

std::shared_ptr<QzmlPfmSample> PfmSampleSet::take(const QzmlPfmSample *sample) {
    const auto it = samples_.find(sample);
    if (it == samples_.end()) return nullptr;
    std::shared_ptr<QzmlPfmSample> taken = std::move(it->second);
    samples_.erase(it);
    return taken;
}

QzmlReturn Library::allocPfmSample(QzmlPfmSample **out) {
    std::shared_ptr<QzmlPfmSample> sample;
    try {
        sample = std::make_shared<QzmlPfmSample>();
    } catch (const std::bad_alloc &) {
        return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    {
        const std::lock_guard<std::mutex> lock(objectsMutex_);
        if (ended_) return QZML_ERROR_UNKNOWN;
        if (!samples_.add(sample)) return QZML_ERROR_INSUFFICIENT_MEMORY;
    }
    // Registered in this library's era: a library that ended meanwhile gets
    // no handle (999), and its sample goes with the end, or here.
    QzmlPfmSample *handle = nullptr;
    const QzmlReturn code = pfmSampleHandleRegistry().getOrCreate(sample, era_, &handle);
    if (code != QZML_SUCCESS) {
        std::shared_ptr<QzmlPfmSample> back;  // let go after the lock
        const std::lock_guard<std::mutex> lock(objectsMutex_);
        back = samples_.take(sample.get());
        return code;
    }
    *out = handle;
    return QZML_SUCCESS;
}

std::shared_ptr<QzmlPfmSample> Library::findPfmSample(const QzmlPfmSample *sample) const {
    // The registry holds the live samples of the live library alone: every
    // other value answers from the value, and a sample of an ended library
    // that a call still holds is not this library's.
    Resolved<QzmlPfmSample> found = resolve(sample);
    if (!found || !sameLibraryEra(found.era, era_)) return nullptr;
    return found;
}

QzmlReturn Library::freePfmSample(const QzmlPfmSample *sample) {
    // The handle is taken out first, so no later call finds the sample; the
    // sample itself goes after the lock, or with a call that still holds it.
    const std::shared_ptr<QzmlPfmSample> taken = pfmSampleHandleRegistry().take(sample, era_);
    if (!taken) return QZML_ERROR_INVALID_ARGUMENT;
    std::shared_ptr<QzmlPfmSample> owned;
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    owned = samples_.take(taken.get());
    return QZML_SUCCESS;
}

}  // namespace qzml
