// One fault armed at one call of the simulated node: the misc and render nodes
// and the protocol-0 driver behind them name every call they get (an open by
// its path, a request by its node and what it asks, as their logs name it
// through callName) and ask the plan, which counts the calls of each name,
// whether this one is to fail and how.
//
//   auto plan = std::make_shared<qzsim::FaultPlan>();
//   misc->plan = plan;
//   render->plan = plan;
//   plan->arm("qzgpu.0 cmd 52.1", 0, {.kind = qzsim::FaultKind::Status, .value = 2});
//
// The fault applies to `times` calls of that name in a row, from the given
// occurrence on (0: the first call of that name).
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qzsim {

enum class FaultKind {
    Errno,      // the call fails: -1 with `err` (an open fails with `err`)
    Positive,   // the ioctl returns `value` (> 0) and answers nothing
    Status,     // the reply carries the driver status `value`
    Untouched,  // the ioctl returns 0 and leaves the record as sent
    Short,      // the reply holds less than it should: fewer entries, fewer bytes
    Oversized,  // the reply says it is longer than the caller's buffer
    Overcount,  // the reply counts more entries than its record can hold
};

struct CallFault {
    FaultKind kind = FaultKind::Errno;
    int err = EIO;
    uint32_t value = 0;
    unsigned times = 1;
};

class FaultPlan {
public:
    void arm(const std::string &call, unsigned occurrence, CallFault fault) {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        from_ = occurrence;
        fault_ = fault;
        armed_ = true;
    }

    // Counts one call of `call`; the fault when it applies to this one.
    std::optional<CallFault> take(const std::string &call) {
        std::lock_guard<std::mutex> lock(mutex_);
        const unsigned n = seen_[call]++;
        if (!armed_ || call != call_ || n < from_ || n - from_ >= fault_.times) return std::nullopt;
        ++applied_;
        return fault_;
    }

    // Calls the armed fault was applied to.
    unsigned applied() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return applied_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, unsigned> seen_;
    std::string call_;
    unsigned from_ = 0;
    CallFault fault_;
    bool armed_ = false;
    unsigned applied_ = 0;
};

}  // namespace qzsim
