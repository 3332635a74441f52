// The library's performance samples and the sample operations of the library.
#include "src/pfm_sample.h"

#include <mutex>
#include <new>

#include "sdk/call_epoch.h"
#include "src/library.h"

namespace qzml {

namespace {

// The mark of a freed slot of an index: no sample lies at this address.
const QzmlPfmSample *const kTaken = reinterpret_cast<const QzmlPfmSample *>(uintptr_t{1});

}  // namespace

struct PfmSampleSet::Index {
    explicit Index(size_t count)
        : mask(count - 1), slots(std::make_unique<std::atomic<const QzmlPfmSample *>[]>(count)) {}

    // Where the probe for `sample` starts: the address's bits above a record's
    // alignment, spread over the slots.
    size_t start(const QzmlPfmSample *sample) const {
        return static_cast<size_t>(((reinterpret_cast<uintptr_t>(sample) >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    size_t next(size_t at) const { return (at + 1) & mask; }

    const size_t mask;                                                  // the slots, a power of two, less one
    size_t used = 0;                                                    // slots that are not null; under the set's lock
    const std::unique_ptr<std::atomic<const QzmlPfmSample *>[]> slots;  // null from the start
};

PfmSampleSet::PfmSampleSet() = default;
PfmSampleSet::~PfmSampleSet() = default;

QzmlPfmSample *PfmSampleSet::alloc(std::shared_ptr<const void> *retired) {
    try {
        auto sample = std::make_shared<QzmlPfmSample>();
        QzmlPfmSample *address = sample.get();
        const auto it = samples_.emplace(address, std::move(sample)).first;
        try {
            enter(address, retired);
        } catch (const std::bad_alloc &) {
            samples_.erase(it);
            throw;
        }
        return address;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void PfmSampleSet::enter(const QzmlPfmSample *sample, std::shared_ptr<const void> *retired) {
    const auto place = [](Index &index, const QzmlPfmSample *entry) {
        for (size_t at = index.start(entry);; at = index.next(at)) {
            const QzmlPfmSample *const there = index.slots[at].load(std::memory_order_relaxed);
            if (there == nullptr) ++index.used;
            if (there == nullptr || there == kTaken) {
                index.slots[at].store(entry, std::memory_order_seq_cst);
                return;
            }
        }
    };
    // At most half the slots taken, so every probe meets a null one.
    if (index_ && (index_->used + 1) * 2 <= index_->mask + 1) {
        place(*index_, sample);
        return;
    }
    size_t count = 16;
    while (count < samples_.size() * 4) count *= 2;
    auto grown = std::make_shared<Index>(count);
    for (const auto &entry : samples_) place(*grown, entry.first);  // `sample` among them
    published_.store(grown.get(), std::memory_order_seq_cst);
    *retired = std::move(index_);
    index_ = std::move(grown);
}

std::shared_ptr<QzmlPfmSample> PfmSampleSet::find(const QzmlPfmSample *sample) const {
    const auto it = samples_.find(sample);
    return it == samples_.end() ? nullptr : it->second;
}

QzmlPfmSample *PfmSampleSet::borrow(const QzmlPfmSample *sample) const noexcept {
    const Index *const index = published_.load(std::memory_order_seq_cst);
    if (index == nullptr || sample == nullptr || sample == kTaken) return nullptr;
    for (size_t at = index->start(sample);; at = index->next(at)) {
        const QzmlPfmSample *const there = index->slots[at].load(std::memory_order_seq_cst);
        if (there == sample) return const_cast<QzmlPfmSample *>(sample);
        if (there == nullptr) return nullptr;
    }
}

std::shared_ptr<QzmlPfmSample> PfmSampleSet::take(const QzmlPfmSample *sample) {
    const auto it = samples_.find(sample);
    if (it == samples_.end()) return nullptr;
    std::shared_ptr<QzmlPfmSample> taken = std::move(it->second);
    samples_.erase(it);
    // Out of reach for new borrowers; those of before end before the owner lets it go.
    for (size_t at = index_->start(sample);; at = index_->next(at)) {
        const QzmlPfmSample *const there = index_->slots[at].load(std::memory_order_relaxed);
        if (there == sample) {
            index_->slots[at].store(kTaken, std::memory_order_seq_cst);
            break;
        }
        if (there == nullptr) break;
    }
    return taken;
}

QzmlPfmSample *Library::allocPfmSample(QzmlReturn *code) {
    std::shared_ptr<const void> retired;
    QzmlPfmSample *sample = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex());
        sample = samples_.alloc(&retired);
    }
    // A replaced index goes once no section may read it (after the lock: a section
    // may wait for it).
    qzsdk::CallEpoch::release(std::move(retired));
    *code = sample != nullptr ? QZML_SUCCESS : QZML_ERROR_INSUFFICIENT_MEMORY;
    return sample;
}

bool Library::hasPfmSample(const QzmlPfmSample *sample) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex());
    return samples_.find(sample) != nullptr;
}

std::shared_ptr<QzmlPfmSample> Library::findPfmSample(const QzmlPfmSample *sample) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex());
    return samples_.find(sample);
}

QzmlPfmSample *Library::borrowPfmSample(const QzmlPfmSample *sample) const noexcept { return samples_.borrow(sample); }

void Library::freePfmSample(const QzmlPfmSample *sample, QzmlReturn *code) {
    std::shared_ptr<QzmlPfmSample> freed;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex());
        freed = samples_.take(sample);
    }
    *code = freed ? QZML_SUCCESS : QZML_ERROR_INVALID_ARGUMENT;
    // A sampling that borrowed it ends before it goes (after the lock, as above).
    qzsdk::CallEpoch::release(std::move(freed));
}

}  // namespace qzml
