// The library's performance samples and the sample operations of the library.
#include "src/pfm_sample.h"

#include <mutex>
#include <new>

#include "src/library.h"

namespace qzml {

QzmlPfmSample *PfmSampleSet::alloc() {
    try {
        auto sample = std::make_shared<QzmlPfmSample>();
        QzmlPfmSample *address = sample.get();
        samples_.emplace(address, std::move(sample));
        return address;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::shared_ptr<QzmlPfmSample> PfmSampleSet::find(const QzmlPfmSample *sample) const {
    const auto it = samples_.find(sample);
    return it == samples_.end() ? nullptr : it->second;
}

std::shared_ptr<QzmlPfmSample> PfmSampleSet::take(const QzmlPfmSample *sample) {
    const auto it = samples_.find(sample);
    if (it == samples_.end()) return nullptr;
    std::shared_ptr<QzmlPfmSample> taken = std::move(it->second);
    samples_.erase(it);
    return taken;
}

QzmlPfmSample *Library::allocPfmSample(QzmlReturn *code) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    if (ended_) {
        *code = QZML_ERROR_UNKNOWN;
        return nullptr;
    }
    QzmlPfmSample *sample = samples_.alloc();
    *code = sample != nullptr ? QZML_SUCCESS : QZML_ERROR_INSUFFICIENT_MEMORY;
    return sample;
}

bool Library::hasPfmSample(const QzmlPfmSample *sample) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    return samples_.find(sample) != nullptr;
}

std::shared_ptr<QzmlPfmSample> Library::findPfmSample(const QzmlPfmSample *sample) {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    return samples_.find(sample);
}

void Library::freePfmSample(const QzmlPfmSample *sample, QzmlReturn *code) {
    std::shared_ptr<QzmlPfmSample> taken;  // let go after the lock, or by a sampling that still holds it
    {
        const std::lock_guard<std::mutex> lock(objectsMutex_);
        taken = samples_.take(sample);
    }
    *code = taken ? QZML_SUCCESS : QZML_ERROR_INVALID_ARGUMENT;
}

}  // namespace qzml
