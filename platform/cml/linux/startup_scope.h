// The replies of one start-up.
//
// A start-up asks some things more than once: every GPU reads the same module
// parameters, the access point checks the firmware versions that the device
// object reads again with the information ROM, the memory feature reads the
// ROM for its vendor, and the GPU, memory and video objects each ask for the
// board name and read the parameter file.  While a StartUpScope is open on a
// thread, the first successful answer of each such request (per device for
// the driver's replies, per path for whole-file reads) is kept and answers the
// same request again on that thread; a failed or empty one keeps nothing, so
// the next request asks again, logging as before.  The host-wide facts that
// every GPU asks for are the exception: the node's parameter file found absent
// stays absent (the read answers and logs again as the failed open did), and
// the stat of the mediated-device bus and of the video driver's directory is
// asked once.  Nothing outlives the scope and no other thread sees it: outside
// a start-up every request reaches the driver or the file.
//
//   {
//       qzmp::linux_::StartUpScope scope;   // the library's start-up
//       ... enumerate and build the devices ...
//   }
#pragma once

#include <sys/stat.h>

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"
#include "platform/cml/linux/thread_scope.h"

namespace qzmp::linux_ {

class StartUpScope : public ThreadScope<StartUpScope> {
public:
    // Opens a scope on this thread; inside an open one it adds nothing and the
    // outer scope keeps the answers.
    StartUpScope() = default;

    // The reply to request Cmd of the device: the kept one, or `ask()` (run
    // with no scope open, so what it asks is never answered from the scope),
    // kept when its state is 0.
    template <typename Cmd, typename Reply, typename Ask>
    Reply answer(const DevCuid &cuid, Ask &&ask) {
        auto &device = replies_[cuid];
        const std::type_index request(typeid(Cmd));
        if (const auto it = device.find(request); it != device.end()) return std::any_cast<const Reply &>(it->second);
        Reply reply = withoutScope(ask);
        if (reply.state == QZMP_OK) device.emplace(request, reply);
        return reply;
    }

    // A whole-file read of a logical path kept by this scope: rc > 0 with its
    // text, or -1 for a host-wide file whose open failed with ENOENT.
    struct File {
        std::string text;
        int64_t rc;
    };
    const File *file(const std::string &path) const;
    // Keeps a read that returned more than 0 bytes.
    void keepFile(const std::string &path, const std::string &text, int64_t rc);
    // Keeps a host-wide file as absent (its open failed with ENOENT); any other
    // path keeps nothing, nor does a lack of memory.  errno is kept.
    void keepAbsent(const std::string &path) noexcept;

    // Host::stat of a logical path.  Inside this thread's scope, the host-wide
    // directories are asked once and answered again with the same return
    // value, errno and record; any other path, or no scope, asks every time.
    static int stat(const std::string &path, struct stat *st);

private:
    template <typename Ask>
    auto withoutScope(Ask &&ask) {
        Suspend suspended;
        return ask();
    }
    std::unordered_map<DevCuid, std::map<std::type_index, std::any>> replies_;  // per device, per request
    struct Stat {
        int rc;
        int err;
        struct stat st;
    };
    std::unordered_map<std::string, File> files_;  // per logical path
    std::unordered_map<std::string, Stat> stats_;  // per host-wide path
};

}  // namespace qzmp::linux_
