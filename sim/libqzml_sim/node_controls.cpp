/*
 * Stands between the library and the kernel I/O, where it can refuse the command frames of a GPU
 * or keep a device reset from returning. open and close maintain the map from descriptor to node
 * number, by which ioctl tells whose frame it has. The thread that arms a hold and the thread
 * whose reset it catches meet through the shared Hold record and changed_, under one mutex.
 */
#include "sim/libqzml_sim/node_controls.h"

#include <cerrno>
#include <cstring>

#include "sim/misc/command_codes.h"
#include "sim/misc/misc_node.h"

namespace qzdemo {

namespace {

const char kMiscPrefix[] = "/dev/qzgpu.";
// A frame's status word and kind, a command frame's interface id.
constexpr size_t kStatusAt = 4, kKindAt = 8, kInterfaceAt = 24;
constexpr uint32_t kCommandKind = 2;
// The driver's status for a request it cannot carry to the device.
constexpr uint32_t kAccessFailedStatus = 10;

uint32_t read32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// insert and erase report whether the set changed, which gives the false for a repeated request.
bool NodeControls::takeAccess(unsigned gpu, bool taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.store(true);
    return taken ? taken_.insert(gpu).second : taken_.erase(gpu) != 0;
}

void NodeControls::holdNextReset(unsigned gpu, std::thread::id from) {
    auto hold = std::make_shared<Hold>(Hold{gpu, from});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        active_.store(true);
        // A hold not yet taken is given up; one taken keeps its record.
        if (hold_ && !hold_->taken) hold_->released = true;
        hold_ = std::move(hold);
    }
    changed_.notify_all();
}

bool NodeControls::awaitHeldReset(const std::function<bool()> &gaveUp) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up the mutex, and hold_ may be replaced or cleared meanwhile. This copy keeps
    // the record alive, and the comparison below avoids disarming a newer hold.
    const std::shared_ptr<Hold> hold = hold_;
    if (!hold) return false;
    changed_.wait(lock, [&] { return hold->held || hold->released || gaveUp(); });
    if (hold->held && !hold->released) return true;
    hold->released = true;
    if (hold_ == hold) hold_.reset();
    return false;
}

// What gaveUp reads may change outside the mutex. Passing through the lock means a waiter has
// either yet to check its condition or is already waiting, so the wake-up cannot fall between the
// two and be lost.
void NodeControls::resetNotify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

void NodeControls::releaseReset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hold_) hold_->released = true;
        hold_.reset();
    }
    changed_.notify_all();
}

int NodeControls::open(const std::string &path, int flags) {
    const int fd = inner_->open(path, flags);
    if (fd >= 0 && path.rfind(kMiscPrefix, 0) == 0) {
        const std::string number = path.substr(sizeof kMiscPrefix - 1);
        // At most five digits keep stoul in range: "/dev/qzgpu.12" is recorded as 12, while a
        // suffix that is not a number is left out.
        if (!number.empty() && number.size() < 6 && number.find_first_not_of("0123456789") == std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            nodes_[fd] = static_cast<unsigned>(std::stoul(number));
        }
    }
    return fd;
}

int NodeControls::close(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Forgotten before the real close: afterwards another thread's open could get the same
        // descriptor, and its new entry would be erased.
        nodes_.erase(fd);
    }
    return inner_->close(fd);
}

int NodeControls::ioctl(int fd, unsigned long request, void *arg) {
    if (!active_.load() || request != qzsim::kFrameCode || arg == nullptr) return inner_->ioctl(fd, request, arg);
    auto *frame = static_cast<uint8_t *>(arg);
    if (read32(frame + kKindAt) != kCommandKind) return inner_->ioctl(fd, request, arg);
    // Low byte first: 0x34 then 0x12 reads as 0x1234.
    const uint16_t interface = static_cast<uint16_t>(frame[kInterfaceAt] | frame[kInterfaceAt + 1] << 8);
    std::shared_ptr<Hold> hold;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto node = nodes_.find(fd);
        if (node == nodes_.end()) return inner_->ioctl(fd, request, arg);
        if (taken_.count(node->second) != 0) {
            // The refusal travels in the reply's status word while the ioctl itself returns 0, and
            // the rest of the frame stays as sent.
            const uint8_t status[4] = {kAccessFailedStatus, 0, 0, 0};
            std::memcpy(frame + kStatusAt, status, sizeof status);
            return 0;
        }
        if (interface == qzsim::intf::kResetDevice && hold_ && !hold_->taken && !hold_->released &&
            hold_->gpu == node->second &&
            (hold_->from == std::thread::id{} || hold_->from == std::this_thread::get_id())) {
            hold = hold_;
            // Claimed under the lock, so a second matching reset cannot take the same hold.
            hold->taken = true;
        }
    }
    const int ret = inner_->ioctl(fd, request, arg);
    if (hold) {
        // The wait may change errno, and the caller must see the value the inner ioctl left.
        const int saved = errno;
        std::unique_lock<std::mutex> lock(mutex_);
        hold->held = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return hold->released; });
        errno = saved;
    }
    return ret;
}

}  // namespace qzdemo
