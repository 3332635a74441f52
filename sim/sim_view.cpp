/*
 * Translates logical paths to host paths for a simulated file tree. A lookup tries refused reads
 * first, then an override for that use, then the mapped roots, and otherwise returns the path
 * unchanged. Setters and lookups share one mutex, so the view may be changed while it is in use.
 */
#include "sim/sim_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qzsim {

using qzmp::linux_::FsUse;

namespace {

// Matches whole path components: "/sys" covers "/sys/class" but not "/system".
bool under(const std::string &path, const std::string &prefix) {
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/');
}

}  // namespace

void SimView::mapRoot(const std::string &logical) {
    std::lock_guard<std::mutex> lock(mutex_);
    roots_.push_back(logical);
}

void SimView::override(const std::string &logical, FsUse use, const std::string &host) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[{logical, use}] = host;
    overriddenUses_ |= 1u << static_cast<unsigned>(use);
}

void SimView::refuseRead(const std::string &logical) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(logical);
}

std::string SimView::toHost(const std::string &logical, FsUse use) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((use == FsUse::Read || use == FsUse::Open) && !refused_.empty() && refused_.count(logical) != 0)
        return root_ + "/.sim/refused/" + std::to_string(refused_.size());
    if ((overriddenUses_ & (1u << static_cast<unsigned>(use))) != 0) {
        auto o = overrides_.find(std::pair<const std::string &, FsUse>(logical, use));
        if (o != overrides_.end()) return o->second;
    }
    // Overlapping roots need no ordering, since each match yields the same root_ + logical.
    for (const auto &r : roots_)
        if (under(logical, r)) {
            std::string host;
            host.reserve(root_.size() + logical.size());
            return host.append(root_).append(logical);
        }
    return logical;
}

std::string SimView::toLogical(const std::string &host) const {
    if (under(host, root_)) {
        std::string rest = host.substr(root_.size());
        return rest.empty() ? "/" : rest;
    }
    return host;
}

// The inner block must end before toHost(), which locks the same non-recursive mutex. A refused
// path gives EACCES only if it exists on the host or under the root; otherwise ENOENT, as for a
// missing file.
int SimView::access(const std::string &logical, int mode) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((mode & R_OK) != 0 && refused_.count(logical) != 0) {
            if (::access(logical.c_str(), F_OK) != 0 && ::access((root_ + logical).c_str(), F_OK) != 0) {
                errno = ENOENT;
                return -1;
            }
            errno = EACCES;
            return -1;
        }
    }
    return ::access(toHost(logical, FsUse::Access).c_str(), mode);
}

}  // namespace qzsim
