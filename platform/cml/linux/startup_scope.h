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
// the next request asks again, logging as before.  Nothing outlives the scope
// and no other thread sees it: outside a start-up every request reaches the
// driver or the file.
//
//   {
//       qzmp::linux_::StartUpScope scope;   // the library's start-up
//       ... enumerate and build the devices ...
//   }
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/state.h"

namespace qzmp::linux_ {

class StartUpScope {
public:
    // Opens a scope on this thread; inside an open one it adds nothing and the
    // outer scope keeps the answers.
    StartUpScope();
    ~StartUpScope();
    StartUpScope(const StartUpScope &) = delete;
    StartUpScope &operator=(const StartUpScope &) = delete;

    // The scope that keeps this thread's answers, or null outside a start-up.
    static StartUpScope *current();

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

    // A whole-file read of a logical path: the kept text, or `read(text)`,
    // kept when it returned more than 0 bytes.
    template <typename Read>
    int64_t readFile(const std::string &path, std::string &text, Read &&read) {
        if (const auto it = files_.find(path); it != files_.end()) {
            text = it->second.first;
            return it->second.second;
        }
        const int64_t rc = withoutScope([&] { return read(text); });
        if (rc > 0) files_.insert_or_assign(path, std::make_pair(text, rc));
        return rc;
    }

private:
    template <typename Ask>
    auto withoutScope(Ask &&ask) {
        Suspend suspended;
        return ask();
    }
    class Suspend {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend &) = delete;
        Suspend &operator=(const Suspend &) = delete;

    private:
        StartUpScope *saved_;
    };

    bool outer_;                                                                // this object opened the thread's scope
    std::unordered_map<DevCuid, std::map<std::type_index, std::any>> replies_;  // per device, per request
    std::unordered_map<std::string, std::pair<std::string, int64_t>> files_;    // text and byte count
};

}  // namespace qzmp::linux_
