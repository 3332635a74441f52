#include "sdk/call_epoch.h"

#include <thread>
#include <utility>
#include <vector>

#include "sdk/shared_slot.h"

namespace qzsdk {

constinit std::atomic<uint32_t> CallEpoch::phase_{0};
constinit CallEpoch::Count CallEpoch::sections_[2];
constinit thread_local uint32_t CallEpoch::tDepth_ = 0;
constinit thread_local uint32_t CallEpoch::tCounted_ = 0;
constinit thread_local bool CallEpoch::tDeferred_ = false;

namespace {

// Taken by one synchronize() at a time.
constinit SpinFlag gEpochWriter;

// What this thread released inside its section.
std::vector<std::shared_ptr<const void>> &deferredObjects() {
    thread_local std::vector<std::shared_ptr<const void>> objects;
    return objects;
}

void waitForNoSection(const std::atomic<uint64_t> &count) {
    while (count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

}  // namespace

void CallEpoch::synchronize() noexcept {
    gEpochWriter.lock();
    // Sections count under the phase they read on entry.  One that read the
    // other phase before the last flip may have counted there late: those
    // end first, then the phase flips and the sections under the current one
    // end; sections that begin after the flip are not waited for.
    const uint32_t phase = phase_.load(std::memory_order_relaxed) & 1u;
    waitForNoSection(sections_[phase ^ 1u].count);
    phase_.store(phase ^ 1u, std::memory_order_seq_cst);
    waitForNoSection(sections_[phase].count);
    gEpochWriter.unlock();
}

void CallEpoch::release(std::shared_ptr<const void> object) {
    if (!object) return;
    if (tDepth_ != 0) {
        deferredObjects().push_back(std::move(object));
        tDeferred_ = true;
        return;
    }
    synchronize();
    object.reset();
}

void CallEpoch::dropDeferred() noexcept {
    auto objects = std::move(deferredObjects());
    deferredObjects().clear();
    tDeferred_ = false;
    synchronize();
    objects.clear();
}

}  // namespace qzsdk
