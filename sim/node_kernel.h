// What the simulated misc and render nodes keep alike behind their KernelIo:
// the GPUs by node number, the descriptors open on them, a log of the newest
// requests and one of the newest opens, and the fault plan they ask.
//
//   class RenderNodeKernel final : public NodeKernel<RenderGpu, RenderRequest> { ... };
//   int RenderNodeKernel::open(const std::string &path, int flags) {
//       return openNumbered(path, flags, "/dev/dri/renderD", 6);
//   }
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cml/linux/host.h"
#include "sim/bounded_log.h"
#include "sim/fault_plan.h"

namespace qzsim {

template <typename Gpu, typename Req>
class NodeKernel : public qzmp::linux_::KernelIo {
public:
    // The newest requests (at most the log's capacity), in order; every
    // request since the last clear, also those the log no longer holds.
    std::vector<Req> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.toVector();
    }
    uint64_t requestCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.total();
    }
    void clearLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }

    // The newest opens: path and flags; descriptors still open; closes so far.
    std::vector<std::pair<std::string, int>> opens() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return opens_.toVector();
    }
    size_t openCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fds_.size();
    }
    // Descriptors open on the GPU of node `node`.
    size_t openOn(unsigned node) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto &entry : fds_) n += entry.second == node;
        return n;
    }
    size_t closeCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closes_;
    }

    // Faults armed at single calls (opens by "open " and the path, requests
    // by the node's callName); null: none.
    std::shared_ptr<FaultPlan> plan;

protected:
    explicit NodeKernel(int firstFd) : nextFd_(firstFd) {}

    // Adds (or returns) the GPU of node `node`.
    Gpu &gpuOf(unsigned node) {
        std::lock_guard<std::mutex> lock(mutex_);
        return gpus_[node];
    }

    // Logs the open of `path`, then opens the GPU numbered by the digits after
    // `prefix` (at most `maxDigits` of them): a descriptor, or -1 with ENOENT
    // for another path or a GPU not added, with the GPU's open errno, or with
    // the fault the plan arms at "open " and the path.
    int openNumbered(const std::string &path, int flags, const std::string &prefix, size_t maxDigits) {
        std::lock_guard<std::mutex> lock(mutex_);
        opens_.emplace(path, flags);
        if (path.rfind(prefix, 0) != 0) {
            errno = ENOENT;
            return -1;
        }
        const std::string num = path.substr(prefix.size());
        if (num.empty() || num.size() > maxDigits || num.find_first_not_of("0123456789") != std::string::npos) {
            errno = ENOENT;
            return -1;
        }
        const auto it = gpus_.find(static_cast<unsigned>(std::stoul(num)));
        if (it == gpus_.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.openErrno != 0) {
            errno = it->second.openErrno;
            return -1;
        }
        if (plan) {
            if (const auto f = plan->take("open " + path)) {
                errno = f->err;
                return -1;
            }
        }
        const int fd = nextFd_++;
        fds_[fd] = it->first;
        return fd;
    }

    // The GPU `fd` is open on, with the request's node and code set in `r`;
    // null for a descriptor not of this node.  With the lock held.
    Gpu *requestOn(int fd, unsigned long code, Req &r) {
        const auto it = fds_.find(fd);
        if (it == fds_.end()) return nullptr;
        r.node = it->second;
        r.code = code;
        return &gpus_[it->second];
    }

    // Closes `fd` when it is one of this node's descriptors; false for any other.
    bool closeOwn(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds_.erase(fd) == 0) return false;
        ++closes_;
        return true;
    }

    mutable std::mutex mutex_;
    std::map<unsigned, Gpu> gpus_;
    std::map<int, unsigned> fds_;
    BoundedLog<Req> log_;
    BoundedLog<std::pair<std::string, int>> opens_;

private:
    int nextFd_;
    size_t closes_ = 0;
};

}  // namespace qzsim
