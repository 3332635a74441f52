// The replies of one start-up.
//
// A start-up asks some things more than once: every GPU reads the same module
// parameters, the access point checks the firmware versions that the device
// object reads again with the information ROM, the memory feature reads the
// ROM for its vendor, and the GPU, memory and video objects each ask for the
// board name and read the parameter file.  The start-up owns one
// StartUpAnswers (the model manager holds it from the start-up's beginning to
// its end) and hands it to what reads through it: the enumerator, the access
// points and the device objects built meanwhile.
//
// What it keeps, and for how long: the first successful answer of each such
// request, per device for the driver's replies and per logical path for
// whole-file reads, answers the same request again until the start-up ends
// and the object goes; a failed or empty one keeps nothing, so the next
// request asks again, logging as before.  The host-wide facts that every GPU
// asks for are the exception: the node's parameter file found absent stays
// absent (the read answers and logs again as the failed open did), and the
// stat of the mediated-device bus and of the video driver's directory is
// asked once.  A reader handed no answers (null) asks every time: outside a
// start-up every request reaches the driver or the file.
//
// One start-up runs on one thread, under the library's lock: the object is
// not shared between threads.
#pragma once

#include <sys/stat.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "platform/cml/common/dev_cuid.h"
#include "platform/cml/common/mkis/mkis_records.h"
#include "platform/cml/common/state.h"

namespace qzmp {
struct QueryFwVersionsCmd;
struct QueryDeviceInfoRomCmd;
struct QueryDeviceNameCmd;
}  // namespace qzmp

namespace qzmp::linux_ {

class StartUpAnswers {
public:
    StartUpAnswers() = default;
    StartUpAnswers(const StartUpAnswers &) = delete;
    StartUpAnswers &operator=(const StartUpAnswers &) = delete;

    // The reply to request Cmd of the device: the kept one, or `ask()`, kept
    // when its state is 0.  While `ask()` runs, nothing is answered from here
    // (what it asks in turn reaches the driver and the files).
    template <typename Cmd, typename Reply, typename Ask>
    Reply answer(const DevCuid &cuid, Ask &&ask) {
        if (asking_) return ask();
        Replies &device = replies_[cuid];
        if constexpr (kSlot<Cmd> != nullptr) {
            std::optional<Reply> &kept = device.*kSlot<Cmd>;
            if (kept) return *kept;
            Reply reply = asking(ask);
            if (reply.state == QZMP_OK) kept = reply;
            return reply;
        } else {
            const std::type_index request(typeid(Cmd));
            if (const auto it = device.other.find(request); it != device.other.end())
                return std::any_cast<const Reply &>(it->second);
            Reply reply = asking(ask);
            if (reply.state == QZMP_OK) device.other.emplace(request, reply);
            return reply;
        }
    }

    // A whole-file read of a logical path kept here: rc > 0 with its text, or
    // -1 for a host-wide file whose open failed with ENOENT.  Null while a
    // request is being asked.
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

    // Host::stat of a logical path: the host-wide directories are asked once
    // and answered again with the same return value, errno and record; any
    // other path asks every time.
    int stat(const std::string &path, struct stat *st);

private:
    template <typename Ask>
    auto asking(Ask &&ask) {
        struct Done {
            bool &flag;
            ~Done() { flag = false; }
        };
        asking_ = true;
        const Done done{asking_};
        return ask();
    }
    // The replies of one device: the requests that every start-up asks again
    // in their own places, any other request by its type.
    struct Replies {
        std::optional<Sv<FwVersionMap>> fwVersions;
        std::optional<Sv<DeviceInfoRom>> infoRom;
        std::optional<Sv<std::string>> name;
        std::map<std::type_index, std::any> other;
    };
    template <typename Cmd>
    static constexpr auto kSlot = [] {
        if constexpr (std::is_same_v<Cmd, QueryFwVersionsCmd>)
            return &Replies::fwVersions;
        else if constexpr (std::is_same_v<Cmd, QueryDeviceInfoRomCmd>)
            return &Replies::infoRom;
        else if constexpr (std::is_same_v<Cmd, QueryDeviceNameCmd>)
            return &Replies::name;
        else
            return nullptr;
    }();
    bool asking_ = false;                           // a request of `answer` is being asked
    std::unordered_map<DevCuid, Replies> replies_;  // per device
    struct Stat {
        int rc;
        int err;
        struct stat st;
    };
    std::unordered_map<std::string, File> files_;  // per logical path
    std::unordered_map<std::string, Stat> stats_;  // per host-wide path
};

// Where what one model manager builds finds the start-up's answers: the
// manager sets it when its start-up begins and clears it when it ends; a
// reader takes what it holds when it reads (null outside a start-up).
class StartUpSlot {
public:
    StartUpAnswers *get() const noexcept { return answers_.load(std::memory_order_acquire); }
    void set(StartUpAnswers *answers) noexcept { answers_.store(answers, std::memory_order_release); }

private:
    std::atomic<StartUpAnswers *> answers_{nullptr};
};

// Host::stat through `answers`, or straight to the host without any.
int statThrough(StartUpAnswers *answers, const std::string &path, struct stat *st);

}  // namespace qzmp::linux_
