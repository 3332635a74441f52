// Counts what the library asks of the host while it is installed: every path
// handed to the file-system view (one per open, stat, directory listing or link
// read), by path and use, and every kernel I/O call that is a system call
// (device opens, closes, ioctls, mappings, sleeps, polls).  It wraps the parts
// installed when it is made and puts them back when it goes.
//
//   qzsim::CountingHost counted;
//   qzmlLibraryInit(&library);
//   counted.fsCalls(), counted.kernelCalls(), counted.paths()
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/cml/linux/host.h"
#include "sim/wrapped_kernel.h"

namespace qzsim {

class CountingHost {
public:
    CountingHost();
    ~CountingHost();
    CountingHost(const CountingHost &) = delete;
    CountingHost &operator=(const CountingHost &) = delete;

    using PathUse = std::pair<std::string, qzmp::linux_::FsUse>;
    // How often each path was handed to the view for each use.
    std::map<PathUse, uint64_t> paths() const;
    uint64_t fsCalls() const;
    uint64_t kernelCalls() const;

    class View;
    struct CountCall;

private:
    qzmp::linux_::detail::HostParts plain_;
    std::shared_ptr<View> view_;
    std::shared_ptr<WrappedKernel<CountCall>> kernel_;
};

}  // namespace qzsim
