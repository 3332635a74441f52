/*
 * Wraps the installed file-system view and kernel in counting layers and installs them in their
 * place, leaving the programs part as it was. Path translations are tallied by path and use under
 * a mutex, kernel calls in one relaxed atomic. The destructor reinstalls the saved parts.
 */
#include "sim/counting_host.h"

#include "sim/sim_view.h"

#include <atomic>
#include <mutex>

namespace qzsim {

using qzmp::linux_::FsUse;
using qzmp::linux_::FsView;

class CountingHost::View final : public FsView {
public:
    explicit View(std::shared_ptr<FsView> inner) : inner_(std::move(inner)) {}
    std::string toHost(const std::string &logical, FsUse use) const override {
        {
            // Held for the tally only and released before the inner view runs, so translations do
            // not wait on each other here.
            std::lock_guard<std::mutex> lock(mutex_);
            // A path counted before is found without a copy of its text.
            const auto at = counts_.find(std::pair<const std::string &, FsUse>(logical, use));
            if (at != counts_.end())
                ++at->second;
            else
                ++counts_[{logical, use}];
        }
        return inner_->toHost(logical, use);
    }
    std::string toLogical(const std::string &host) const override { return inner_->toLogical(host); }
    int access(const std::string &logical, int mode) const override { return inner_->access(logical, mode); }

    std::map<PathUse, uint64_t> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {counts_.begin(), counts_.end()};
    }

private:
    std::shared_ptr<FsView> inner_;
    mutable std::mutex mutex_;
    // The comparator must accept a pair of references, or the lookup in toHost would need a copied
    // key.
    mutable std::map<PathUse, uint64_t, PathUseBefore> counts_;
};

// Every kernel I/O call but the clock, which is read from user space, not by
// a system call.
struct CountingHost::CountCall {
    using State = std::atomic<uint64_t>;
    CountCall(State &calls, KernelCall call) {
        if (call != KernelCall::NowMs) calls.fetch_add(1, std::memory_order_relaxed);
    }
};

// The view and kernel wrap parts of plain_, so plain_ must stay declared before them.
CountingHost::CountingHost()
    : plain_(qzmp::linux_::detail::currentHost()),
      view_(std::make_shared<View>(plain_.fs)),
      kernel_(std::make_shared<WrappedKernel<CountCall>>(plain_.kernel)) {
    qzmp::linux_::detail::installHost({view_, kernel_, plain_.programs});
}

// Nested counters must end in reverse order, or a stale host is reinstalled.
CountingHost::~CountingHost() { qzmp::linux_::detail::installHost(plain_); }

std::map<CountingHost::PathUse, uint64_t> CountingHost::paths() const { return view_->counts(); }

uint64_t CountingHost::fsCalls() const {
    uint64_t n = 0;
    // One path counted twice for one use and once for another adds 2 + 1 = 3.
    for (const auto &[what, count] : view_->counts()) n += count;
    return n;
}

uint64_t CountingHost::kernelCalls() const { return kernel_->state.load(std::memory_order_relaxed); }

}  // namespace qzsim
