// The file-system view of the simulated node: logical roots mapped under a
// temporary directory, per-use overrides of single paths and refused reads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cml/linux/host.h"

namespace qzsim {

// Orders (path, use) keys, and finds one by a borrowed path without a copy.
struct PathUseBefore {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const {
        const int c = std::string_view(a.first).compare(std::string_view(b.first));
        return c < 0 || (c == 0 && a.second < b.second);
    }
};

class SimView final : public qzmp::linux_::FsView {
public:
    explicit SimView(std::string root) : root_(std::move(root)) {}

    // Maps `logical` and everything below it to root + logical.
    void mapRoot(const std::string &logical);
    // Sends one use of one logical path to a host path of its own.
    void override(const std::string &logical, qzmp::linux_::FsUse use, const std::string &host);
    // access(R_OK) and reads of `logical` are refused (tests run as root).
    void refuseRead(const std::string &logical);

    std::string toHost(const std::string &logical, qzmp::linux_::FsUse use) const override;
    std::string toLogical(const std::string &host) const override;
    int access(const std::string &logical, int mode) const override;

private:
    std::string root_;
    mutable std::mutex mutex_;
    std::vector<std::string> roots_;
    std::map<std::pair<std::string, qzmp::linux_::FsUse>, std::string, PathUseBefore> overrides_;
    unsigned overriddenUses_ = 0;  // a bit per use that has an override: the others need no look-up
    std::set<std::string> refused_;
};

}  // namespace qzsim
