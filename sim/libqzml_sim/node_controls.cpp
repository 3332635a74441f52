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

bool NodeControls::takeAccess(unsigned gpu, bool taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.store(true);
    return taken ? taken_.insert(gpu).second : taken_.erase(gpu) != 0;
}

void NodeControls::holdNextReset(unsigned gpu) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.store(true);
    holdGpu_ = gpu;
    held_ = false;
    released_ = false;
}

bool NodeControls::awaitHeldReset(const std::function<bool()> &gaveUp) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_ || gaveUp(); });
    if (held_) return true;
    holdGpu_.reset();
    return false;
}

void NodeControls::resetNotify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

void NodeControls::releaseReset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdGpu_.reset();
        if (held_) released_ = true;
    }
    changed_.notify_all();
}

int NodeControls::open(const std::string &path, int flags) {
    const int fd = inner_->open(path, flags);
    if (fd >= 0 && path.rfind(kMiscPrefix, 0) == 0) {
        const std::string number = path.substr(sizeof kMiscPrefix - 1);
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
        nodes_.erase(fd);
    }
    return inner_->close(fd);
}

int NodeControls::ioctl(int fd, unsigned long request, void *arg) {
    if (!active_.load() || request != qzsim::kFrameCode || arg == nullptr) return inner_->ioctl(fd, request, arg);
    auto *frame = static_cast<uint8_t *>(arg);
    if (read32(frame + kKindAt) != kCommandKind) return inner_->ioctl(fd, request, arg);
    const uint16_t interface = static_cast<uint16_t>(frame[kInterfaceAt] | frame[kInterfaceAt + 1] << 8);
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto node = nodes_.find(fd);
        if (node == nodes_.end()) return inner_->ioctl(fd, request, arg);
        if (taken_.count(node->second) != 0) {
            const uint8_t status[4] = {kAccessFailedStatus, 0, 0, 0};
            std::memcpy(frame + kStatusAt, status, sizeof status);
            return 0;
        }
        hold = interface == qzsim::intf::kResetDevice && holdGpu_ == node->second;
        if (hold) holdGpu_.reset();
    }
    const int ret = inner_->ioctl(fd, request, arg);
    if (hold) {
        const int saved = errno;
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        held_ = false;
        released_ = false;
        errno = saved;
    }
    return ret;
}

}  // namespace qzdemo
